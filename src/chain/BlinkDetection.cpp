/*
 * Detects a blink by comparing the eye state of each frame with the previous one, which is kept in
 * the context.
 */
#include "chain/BlinkDetection.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"

bool BlinkDetection::detect(AuthenticationContext* context) {
  if (context->blinkDone) return true;

  const FaceResult::Face& face = context->face;
  const uint8_t state =
      static_cast<uint8_t>((face.righteyeopen ? 2 : 0) + (face.lefteyeopen ? 1 : 0));
  auto& history = context->eyeStateHistory;
  if (history.empty()) {
    context->reportEventAndState(ReportCode::BLINK_WAIT);
    history.push_front(state);
    return false;
  }

  history.push_front(state);
  while (history.size() > 2) history.pop_back();
  // Both eyes open give 3 and a closed left eye gives 2, so 3 then 2 completes the action. That
  // frame still returns false; later calls return true.
  if (history[0] != history[1]) {
    context->blinkDone = true;
    context->reportEventAndState(ReportCode::BLINK_DONE);
    saveFaceImage(context, 0);
  } else {
    context->reportEventAndState(ReportCode::BLINK_WAIT);
  }
  return false;
}

void BlinkDetection::saveFaceImage(AuthenticationContext* context, int) {
  // Called only on the completing frame, so no guard is needed.
  handOffFrame(context, ImageKind::BLINK, nullptr);
}
