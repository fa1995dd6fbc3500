/*
 * Estimates head angles from the 98 landmarks stored on each face and writes them back as that
 * face's "pose". The stage rebuilds the points from JSON, calculateFacePose hands six of them and
 * a camera derived from the face to the solver, and poseFromRotationVector turns the result into
 * degrees. A solver exception leads to the geometric estimate instead. The landmark stage has to
 * run first, since faces without "landmark72" are skipped.
 */
#include <cmath>
#include <iostream>

#include "core/BaseCoreImpl.h"
#include "core/FacePose.h"

namespace {

// The six model points in model units, paired in order with landmarks
// 54 (nose), 16 (chin), 60 and 72 (eye corners), 76 and 82 (mouth corners).
constexpr int kPoseLandmarks[6] = {54, 16, 60, 72, 76, 82};
// The nose is the origin. Here y grows upward (chin -330, eye corners 170) while image rows grow
// downward, so a frontal face comes out near a half turn about x.
constexpr float kModelPoints[6][3] = {{0.f, 0.f, 0.f},          {0.f, -330.f, -65.f},
                                      {-225.f, 170.f, -135.f},  {225.f, 170.f, -135.f},
                                      {-150.f, -150.f, -125.f}, {150.f, -150.f, -125.f}};

}  // namespace

HeadPose calculateFacePose(const PointList& points, int, int) {
  if (!facecore::facePoseInputValid(points)) return HeadPose{};

  float imagePoints[6][2];
  for (int k = 0; k < 6; ++k) {
    imagePoints[k][0] = static_cast<float>(points[kPoseLandmarks[k]].first);
    imagePoints[k][1] = static_cast<float>(points[kPoseLandmarks[k]].second);
  }
  // The camera depends on the face: focal length 2.2 x the eye-corner
  // distance, principal point between the corners.
  const double dx = static_cast<double>(points[72].first) - points[60].first;
  const double dy = static_cast<double>(points[72].second) - points[60].second;
  // Corners at (100, 200) and (160, 280) are 100 pixels apart, which gives a focal length of 220
  // and a principal point of (130, 240).
  const float focal = static_cast<float>(2.2 * std::sqrt(dx * dx + dy * dy));
  const float cx = (static_cast<float>(points[60].first) + static_cast<float>(points[72].first)) / 2.0f;
  const float cy = (static_cast<float>(points[60].second) + static_cast<float>(points[72].second)) / 2.0f;
  const float camera[9] = {focal, 0.f, cx, 0.f, focal, cy, 0.f, 0.f, 1.f};
  const float distortion[4] = {0.f, 0.f, 0.f, 0.f};

  try {
    using VYNTRX::Express::_Const;
    using VYNTRX::Express::NHWC;
    const auto solved = VYNTRX::CV::solvePnP(
        _Const(kModelPoints, {6, 3}, NHWC), _Const(imagePoints, {6, 2}, NHWC),
        _Const(camera, {3, 3}, NHWC), _Const(distortion, {4, 1}, NHWC), false);
    const VYNTRX::Express::VARP& rotation = solved.first;
    // Null and 0 stay in place when the solver returns no rotation, which sends
    // poseFromRotationVector to its fallback.
    const float* data = nullptr;
    size_t count = 0;
    if (rotation) {
      count = static_cast<size_t>(rotation->getInfo()->size);
      data = static_cast<const float*>(rotation->readInternal(false));
    }
    return facecore::poseFromRotationVector(data, count, points);
  } catch (const std::exception& e) {
    std::cout << "VYNTRX solvePnP failed: " << e.what() << std::endl;
    return facecore::fallbackFacePose(points, HeadPose{});
  }
}

bool BaseCore::BaseCoreImpl::InferPoseEstimation(CorvaneImageStruct image, nlohmann::json& document) {
  const int faceCount = document["face_num"].get<int>();
  if (faceCount < 1) return true;
  for (int i = 0; i < faceCount; ++i) {
    const nlohmann::json face = document.at("face_list").at(i);
    if (!face.is_object()) continue;
    const auto found = face.find("landmark72");
    // A face with too few points gets no "pose" at all, whereas 98 points with a required one out
    // of range still get (0, 0, 0).
    if (found == face.end() || found->size() < 98) continue;
    PointList points;
    points.reserve(found->size());
    for (const nlohmann::json& point : *found) {
      points.emplace_back(point.at(0).get<int>(), point.at(1).get<int>());
    }
    const HeadPose pose = calculateFacePose(points, image.width, image.height);
    nlohmann::json& out = document["face_list"][i]["pose"];
    out["pitch"] = static_cast<double>(pose.pitch);
    out["yaw"] = static_cast<double>(pose.yaw);
    out["roll"] = static_cast<double>(pose.roll);
  }
  return true;
}
