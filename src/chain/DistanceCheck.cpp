#include "chain/DistanceCheck.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"
#include "face/ConfigManager.h"

namespace {

constexpr int32_t kNoDistanceState = -1;
// A phase completes on the frame that finds this many in-band frames
// before it.
constexpr int32_t kFarFramesBefore = 5;
constexpr int32_t kNearFramesBefore = 3;
// How far the far-then-near action lowers the near band, in double precision.
constexpr double kNearAllowance = 0.08;

// Counts one more in-band frame; true when enough came before this one.
bool heldLongEnough(AuthenticationContext* context, int32_t framesBefore) {
  const int32_t before = context->distanceFrameCount;
  context->distanceFrameCount = before + 1;
  return before >= framesBefore;
}

// Refuses the frame's distance: the count starts again.
void steer(AuthenticationContext* context, int32_t code) {
  context->lastDistanceState = code;
  context->distanceFrameCount = 0;
  context->reportState(code);
}

void hold(AuthenticationContext* context) {
  context->reportState(ReportCode::DIST_HOLD);
  context->lastDistanceState = ReportCode::DIST_HOLD;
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
  const ConfigManager* config = ConfigManager::getInstance();
  if (context->lastDistanceState == kNoDistanceState) {
    context->reportEventAndState(ReportCode::DIST_FAR_START);
  }
  if (ratio < config->minFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_FAR);
  } else if (ratio > config->maxFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_CLOSE);
  } else if (heldLongEnough(context, kFarFramesBefore)) {
    saveFaceImage(ratio, context);
    context->distanceFrameCount = 0;
    context->farDone = true;
    context->reportEventAndState(ReportCode::DIST_FAR_DONE);
    // The near phase opens with its prompt only after this state.
    context->lastDistanceState = ReportCode::DIST_FAR_DONE;
  } else {
    hold(context);
  }
}

void DistanceCheck::handleNearAction(float ratio, AuthenticationContext* context) {
  if (context->nearDone) return;
  const ConfigManager* config = ConfigManager::getInstance();
  if (context->lastDistanceState == ReportCode::DIST_FAR_DONE) {
    context->reportEventAndState(ReportCode::DIST_NEAR_START);
    context->lastDistanceState = ReportCode::DIST_NEAR_START;
  }
  if (ratio > config->maxNearThreshold) {
    context->distanceFrameCount = 0;
    context->reportState(ReportCode::DIST_NEAR_TOO_CLOSE);
    context->lastDistanceState = ReportCode::DIST_NEAR_TOO_CLOSE;
  } else if (static_cast<double>(ratio) <
             static_cast<double>(config->minNearThreshold) - kNearAllowance) {
    steer(context, ReportCode::DIST_NEAR_TOO_FAR);
  } else if (heldLongEnough(context, kNearFramesBefore)) {
    saveFaceImage(ratio, context);
    context->distanceFrameCount = 0;
    context->nearDone = true;
    context->distanceDone = true;
    context->reportEventAndState(ReportCode::DIST_NEAR_DONE);
    context->lastDistanceState = ReportCode::DIST_NEAR_DONE;
    context->reportEvent(ReportCode::DIST_DONE);
  } else {
    hold(context);
  }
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
  const ConfigManager* config = ConfigManager::getInstance();
  const float ratio = context->face.face_ratio;
  if (context->lastDistanceState == kNoDistanceState) {
    context->lastDistanceState = ReportCode::DIST_FAR_START;
    context->reportEventAndState(ReportCode::DIST_FAR_START);
  }
  if (ratio < config->minFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_FAR);
  } else if (ratio > config->maxFarThreshold) {
    steer(context, ReportCode::DIST_FAR_TOO_CLOSE);
  } else if (heldLongEnough(context, kFarFramesBefore)) {
    saveFarImage(context);
    context->distanceFrameCount = 0;
    context->farDone = true;
    context->reportEventAndState(ReportCode::DIST_FAR_DONE);
    // A following single-phase action starts with its own prompt.
    context->lastDistanceState = kNoDistanceState;
  } else {
    hold(context);
  }
  return false;
}

void FarAwayCheck::saveFarImage(AuthenticationContext* context) { handOffFar(context); }

bool CloseAwayCheck::detect(AuthenticationContext* context) {
  if (context->nearDone) return true;
  const ConfigManager* config = ConfigManager::getInstance();
  const float ratio = context->face.face_ratio;
  if (context->lastDistanceState == kNoDistanceState) {
    context->reportEventAndState(ReportCode::DIST_NEAR_START);
    context->lastDistanceState = ReportCode::DIST_NEAR_START;
  }
  if (ratio > config->maxNearThreshold) {
    context->distanceFrameCount = 0;
    context->reportState(ReportCode::DIST_NEAR_TOO_CLOSE);
    context->lastDistanceState = ReportCode::DIST_NEAR_TOO_CLOSE;
  } else if (ratio < config->minNearThreshold) {
    steer(context, ReportCode::DIST_NEAR_TOO_FAR);
  } else if (heldLongEnough(context, kNearFramesBefore)) {
    saveCloseImage(context);
    context->distanceFrameCount = 0;
    context->nearDone = true;
    context->distanceDone = true;
    // Completion is an event alone.
    context->reportEvent(ReportCode::DIST_NEAR_DONE);
    context->lastDistanceState = kNoDistanceState;
  } else {
    hold(context);
  }
  return false;
}

void CloseAwayCheck::saveCloseImage(AuthenticationContext* context) { handOffClose(context); }
