#include "chain/FaceScoreDetectionHandler.h"

#include <cmath>

#include "chain/AuthenticationContext.h"
#include "face/ConfigManager.h"

namespace {
constexpr float kRollLimit = 15.0f;      // degrees
constexpr float kYawPitchLimit = 20.0f;  // degrees
}  // namespace

bool FaceScoreDetectionHandler::handleRequest(AuthenticationContext* context) {
  if (context->colorLightRunning) return true;

  const FaceResult::Face& face = context->face;
  const FaceResult::Pose& pose = face.pose;
  const bool poseOk = !(std::fabs(pose.roll) > kRollLimit || std::fabs(pose.pitch) > kYawPitchLimit ||
                        std::fabs(pose.yaw) > kYawPitchLimit);
  if (!poseOk || !(face.quality.quality_score > context->bestScore)) return true;
  const bool eyesOk = (face.righteyeopen && face.lefteyeopen) ||
                      !ConfigManager::getInstance()->hasLivenessAction("faceBlinkLiveness");
  if (!eyesOk || context->image.frameData == nullptr) return true;

  context->bestScore = face.quality.quality_score;
  context->setDest(context->image.frameData,
                   nv21ByteCount(context->image.frameWidth, context->image.frameHeight));
  return true;
}
