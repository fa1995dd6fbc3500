#pragma once
#include <cmath>

#include "records/FaceResult.h"

// Limits shared by the face gate and the quality handlers.
namespace FaceLimits {

// A face is occluded when its occlusion probability is above this.
constexpr float kOcclusion = 0.5f;
constexpr float kRoll = 15.0f;      // degrees
constexpr float kYawPitch = 20.0f;  // degrees

inline bool poseWithinLimits(const FaceResult::Pose& pose) {
  return !(std::fabs(pose.roll) > kRoll || std::fabs(pose.pitch) > kYawPitch ||
           std::fabs(pose.yaw) > kYawPitch);
}

}  // namespace FaceLimits
