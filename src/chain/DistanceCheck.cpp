#include "chain/DistanceCheck.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"
#include "records/ConfigManager.h"

namespace {

constexpr int32_t kNoDistanceState = -1;
// A phase completes on the frame that finds this many in-band frames
// before it.
constexpr int32_t kFarFramesBefore = 5;
constexpr int32_t kNearFramesBefore = 3;
// How far the far-then-near action lowers the near band, in double precision.
constexpr double kNearAllowance = 0.08;

// Refuses the frame's distance: the count starts again.
void steer(AuthenticationContext* context, int32_t code) {
  context->lastDistanceState = code;
  context->distanceFrameCount = 0;
  context->reportState(code);
}

// Counts one more in-band frame. True when enough came before this one;
// the count then starts again for the next phase. Otherwise says to hold.
bool heldLongEnough(AuthenticationContext* context, int32_t framesBefore) {
  const int32_t before = context->distanceFrameCount;
  if (before >= framesBefore) {
    context->distanceFrameCount = 0;
    return true;
  }
  context->distanceFrameCount = before + 1;
  context->reportState(ReportCode::DIST_HOLD);
  context->lastDistanceState = ReportCode::DIST_HOLD;
  return false;
}

// One frame of a far phase; true on the frame that completes it.
bool farPhaseCompletes(float ratio, AuthenticationContext* context) {
  const ConfigManager* config = ConfigManager::getInstance();
  if (ratio < config->minFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_FAR);
    return false;
  }
  if (ratio > config->maxFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_CLOSE);
    return false;
  }
  return heldLongEnough(context, kFarFramesBefore);
}

// One frame of a near phase whose band starts at lowerBound (a double, so
// that the relaxed bound keeps its precision); true on the completing frame.
bool nearPhaseCompletes(float ratio, double lowerBound, AuthenticationContext* context) {
  if (ratio > ConfigManager::getInstance()->maxNearThreshold) {
    steer(context, ReportCode::DIST_NEAR_TOO_CLOSE);
    return false;
  }
  if (static_cast<double>(ratio) < lowerBound) {
    steer(context, ReportCode::DIST_NEAR_TOO_FAR);
    return false;
  }
  return heldLongEnough(context, kNearFramesBefore);
}

void handOffFar(AuthenticationContext* context) {
  handOffFrame(context, ImageKind::FAR, &context->farImageSaved);
}

void handOffClose(AuthenticationContext* context) {
  handOffFrame(context, ImageKind::NEAR, &context->closeImageSaved);
}

}  // namespace

bool DistanceCheck::detect(AuthenticationContext* context) {
  if (context->distanceDone) return true;
  const float ratio = context->face.face_ratio;
  if (!context->farDone) {
    handleFarAction(ratio, context);
  } else if (!context->nearDone) {
    handleNearAction(ratio, context);
  }
  return false;
}

void DistanceCheck::handleFarAction(float ratio, AuthenticationContext* context) {
  if (context->farDone) return;
  if (context->lastDistanceState == kNoDistanceState) {
    context->reportEventAndState(ReportCode::DIST_FAR_START);
  }
  if (!farPhaseCompletes(ratio, context)) return;
  saveFaceImage(ratio, context);
  context->farDone = true;
  context->reportEventAndState(ReportCode::DIST_FAR_DONE);
  // The near phase opens with its prompt only after this state.
  context->lastDistanceState = ReportCode::DIST_FAR_DONE;
}

void DistanceCheck::handleNearAction(float ratio, AuthenticationContext* context) {
  if (context->nearDone) return;
  if (context->lastDistanceState == ReportCode::DIST_FAR_DONE) {
    context->reportEventAndState(ReportCode::DIST_NEAR_START);
    context->lastDistanceState = ReportCode::DIST_NEAR_START;
  }
  const double lowerBound =
      static_cast<double>(ConfigManager::getInstance()->minNearThreshold) - kNearAllowance;
  if (!nearPhaseCompletes(ratio, lowerBound, context)) return;
  saveFaceImage(ratio, context);
  context->nearDone = true;
  context->distanceDone = true;
  context->reportEventAndState(ReportCode::DIST_NEAR_DONE);
  context->lastDistanceState = ReportCode::DIST_NEAR_DONE;
  context->reportEvent(ReportCode::DIST_DONE);
}

void DistanceCheck::saveFaceImage(float ratio, AuthenticationContext* context) {
  const ConfigManager* config = ConfigManager::getInstance();
  if (ratio >= config->minFarThreshold && ratio <= config->maxFarThreshold) {
    saveFarImage(context);
  } else if (ratio >= config->minNearThreshold && ratio < config->maxNearThreshold) {
    saveCloseImage(context);
  }
}

void DistanceCheck::saveFarImage(AuthenticationContext* context) { handOffFar(context); }

void DistanceCheck::saveCloseImage(AuthenticationContext* context) { handOffClose(context); }

bool FarAwayCheck::detect(AuthenticationContext* context) {
  if (context->farDone) return true;
  if (context->lastDistanceState == kNoDistanceState) {
    context->lastDistanceState = ReportCode::DIST_FAR_START;
    context->reportEventAndState(ReportCode::DIST_FAR_START);
  }
  if (farPhaseCompletes(context->face.face_ratio, context)) {
    saveFarImage(context);
    context->farDone = true;
    context->reportEventAndState(ReportCode::DIST_FAR_DONE);
    // A following single-phase action starts with its own prompt.
    context->lastDistanceState = kNoDistanceState;
  }
  return false;
}

void FarAwayCheck::saveFarImage(AuthenticationContext* context) { handOffFar(context); }

bool CloseAwayCheck::detect(AuthenticationContext* context) {
  if (context->nearDone) return true;
  if (context->lastDistanceState == kNoDistanceState) {
    context->reportEventAndState(ReportCode::DIST_NEAR_START);
    context->lastDistanceState = ReportCode::DIST_NEAR_START;
  }
  // No relaxed bound here; a float widened to double compares the same.
  const double lowerBound = ConfigManager::getInstance()->minNearThreshold;
  if (nearPhaseCompletes(context->face.face_ratio, lowerBound, context)) {
    saveCloseImage(context);
    context->nearDone = true;
    context->distanceDone = true;
    // Completion is an event alone.
    context->reportEvent(ReportCode::DIST_NEAR_DONE);
    context->lastDistanceState = kNoDistanceState;
  }
  return false;
}

void CloseAwayCheck::saveCloseImage(AuthenticationContext* context) { handOffClose(context); }
