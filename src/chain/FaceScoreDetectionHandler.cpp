/*
 * Stores the frame's NV21 bytes in the context when the accepted face beats the best score so far,
 * and lets the frame go on either way.
 */
#include "chain/FaceScoreDetectionHandler.h"

#include "chain/AuthenticationContext.h"
#include "chain/FaceLimits.h"
#include "records/ConfigManager.h"

bool FaceScoreDetectionHandler::handleRequest(AuthenticationContext* context) {
  if (context->colorLightRunning) return true;

  const FaceResult::Face& face = context->face;
  if (!FaceLimits::poseWithinLimits(face.pose)) return true;
  // Written as a negation so that a NaN score is refused; on equal scores the earlier frame stays.
  if (!(face.quality.quality_score > context->bestScore)) return true;
  const bool eyesOk = (face.righteyeopen && face.lefteyeopen) ||
                      !ConfigManager::getInstance()->hasLivenessAction("faceBlinkLiveness");
  if (!eyesOk || context->image.frameData == nullptr) return true;

  context->bestScore = face.quality.quality_score;
  context->setDest(context->image.frameData,
                   nv21ByteCount(context->image.frameWidth, context->image.frameHeight));
  return true;
}
