#include "chain/FaceDetectionHandler.h"

#include <limits>

#include "chain/AuthenticationContext.h"
#include "chain/FaceLimits.h"
#include "chain/ReportCodes.h"
#include "records/ConfigManager.h"

namespace {

constexpr double kMinFaceProbability = 0.65;  // compared in double precision
constexpr float kFarMargin = 0.1f;
constexpr float kNearMargin = 0.25f;
constexpr float kBorderMargin = 10.0f;  // pixels before the right and bottom edges
// The frame passes when this many good frames came right before it.
constexpr int32_t kFramesBeforePass = 3;

}  // namespace

bool FaceDetectionHandler::handleRequest(AuthenticationContext* context) {
  const ConfigManager* config = ConfigManager::getInstance();
  const FaceResult::DetectionResult& result = context->detectionResult;

  const FaceResult::Face* chosen = nullptr;
  int candidates = 0;
  for (const FaceResult::Face& face : result.face_list) {
    // A face counts only when its probability reaches the minimum: NaN never does.
    if (!(static_cast<double>(face.face_probability) >= kMinFaceProbability)) continue;
    ++candidates;
    // On equal ratios the earlier face stays.
    if (chosen == nullptr || face.face_ratio > chosen->face_ratio) chosen = &face;
  }

  // No face, or several: the hold counter neither resets nor advances.
  if (chosen == nullptr) {
    context->reportState(ReportCode::FACE_NONE, FaceResult::Face{});
    return false;
  }
  if (config->isNeedMultiFaceCheck && candidates >= 2) {
    FaceResult::Face empty;
    empty.faceCount = result.face_num;
    context->reportState(ReportCode::FACE_MULTIPLE, empty);
    return false;
  }

  const FaceResult::Face& face = *chosen;
  const auto refuse = [&](int code) {
    context->gateFrameCount = 0;
    context->reportState(code, face);
    return false;
  };

  // Single precision throughout, as the thresholds are floats.
  const float tooFar = config->minFarThreshold - kFarMargin;
  const float tooClose = config->maxNearThreshold + kNearMargin;
  if (face.face_ratio < tooFar) return refuse(ReportCode::FACE_TOO_FAR);
  if (face.face_ratio > tooClose) return refuse(ReportCode::FACE_TOO_CLOSE);

  const FaceResult::Location& box = face.location;
  const float right = static_cast<float>(context->image.width) - kBorderMargin;
  const float bottom = static_cast<float>(context->image.height) - kBorderMargin;
  if (box.left <= 0 || box.top <= 0 || box.left + box.width >= right ||
      box.top + box.height >= bottom) {
    return refuse(ReportCode::FACE_OUT_OF_FRAME);
  }

  // Single-turn actions need the head turned, so they lift the pose test.
  if (!config->isContainShakeHeadLiveness() && !FaceLimits::poseWithinLimits(face.pose)) {
    return refuse(ReportCode::FACE_POSE_BAD);
  }

  const int32_t held = context->gateFrameCount;
  // Saturates instead of overflowing on an endless run.
  if (held < std::numeric_limits<int32_t>::max()) context->gateFrameCount = held + 1;

  if (held >= kFramesBeforePass) {
    context->reportState(ReportCode::FACE_OK, face);
    context->strategyStarted = true;
    context->face = face;
    return true;
  }
  if (config->isOpenQualityCheck) {
    context->reportState(face.quality.occlusion > FaceLimits::kOcclusion ? ReportCode::FACE_OCCLUDED
                                                                         : ReportCode::FACE_HOLD,
                         face);
  }
  return false;
}
