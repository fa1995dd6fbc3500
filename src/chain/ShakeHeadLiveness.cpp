/*
 * Prompts for head turns and completes a phase on the first frame whose shake_head holds the
 * wanted value, handing that frame over as a still image. The combined action takes left first,
 * then right, while each single-turn action runs one phase. They share the phase flags in the
 * context, so a turn already made for one action is not asked for again by another.
 */
#include "chain/ShakeHeadLiveness.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"

namespace {

constexpr int32_t kTurnedRight = 1;
constexpr int32_t kTurnedLeft = 2;

void handOffTurnLeft(AuthenticationContext* context) {
  // The combined and the left action share this guard, so a run hands over at most one left image.
  handOffFrame(context, ImageKind::TURN_LEFT, &context->shakeLeftImageSaved);
}

void handOffTurnRight(AuthenticationContext* context) {
  handOffFrame(context, ImageKind::TURN_RIGHT, &context->shakeRightImageSaved);
}

}  // namespace

bool ShakeHeadLiveness::detect(AuthenticationContext* context) {
  if (context->shakeDone) return true;
  const int32_t turn = context->face.shake_head;

  // Until the left turn is done, a right turn (1) only repeats the left prompt.
  if (!context->shakeLeftDone) {
    if (turn == kTurnedLeft) {
      // The prompt of the second phase goes out on the frame of the first.
      context->reportEventAndState(ReportCode::SHAKE_TURN_RIGHT);
      saveFaceImage(context, ImageKind::TURN_LEFT);
      context->shakeLeftDone = true;
    } else {
      context->reportEventAndState(ReportCode::SHAKE_TURN_LEFT);
    }
    // Ends the frame here, so one frame cannot complete both phases.
    return false;
  }
  if (!context->shakeRightDone) {
    if (turn == kTurnedRight) {
      // Completion is silent.
      saveFaceImage(context, ImageKind::TURN_RIGHT);
      context->shakeRightDone = true;
      context->shakeDone = true;
    } else {
      context->reportEventAndState(ReportCode::SHAKE_TURN_RIGHT);
    }
    return false;
  }
  // Both phases were completed by the single-turn actions.
  return true;
}

void ShakeHeadLiveness::saveFaceImage(AuthenticationContext* context, int kind) {
  // Kinds other than the two turns hand over nothing.
  if (kind == ImageKind::TURN_LEFT) handOffTurnLeft(context);
  if (kind == ImageKind::TURN_RIGHT) handOffTurnRight(context);
}

bool ShakeHeadLeftLiveness::detect(AuthenticationContext* context) {
  if (context->shakeLeftDone) return true;
  if (context->face.shake_head == kTurnedLeft) {
    // Completion is a state alone, while the prompt below is an event and a state.
    context->reportState(ReportCode::SHAKE_LEFT_DONE);
    saveFaceImage(context);
    context->shakeLeftDone = true;
  } else {
    context->reportEventAndState(ReportCode::SHAKE_TURN_LEFT);
  }
  return false;
}

void ShakeHeadLeftLiveness::saveFaceImage(AuthenticationContext* context) {
  handOffTurnLeft(context);
}

bool ShakeHeadRightLiveness::detect(AuthenticationContext* context) {
  if (context->shakeRightDone) return true;
  if (context->face.shake_head == kTurnedRight) {
    context->reportState(ReportCode::SHAKE_RIGHT_DONE);
    saveFaceImage(context);
    context->shakeRightDone = true;
    context->shakeDone = true;
  } else {
    context->reportEventAndState(ReportCode::SHAKE_TURN_RIGHT);
  }
  return false;
}

void ShakeHeadRightLiveness::saveFaceImage(AuthenticationContext* context) {
  handOffTurnRight(context);
}
