/*
 * Compares the mouth state with the previous frame's, kept in the context's history, and completes
 * on the first difference.
 */
#include "chain/OpenMouthLiveness.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"

bool OpenMouthLiveness::detect(AuthenticationContext* context) {
  if (context->mouthDone) return true;

  const uint8_t state = context->face.open_mouth ? 1 : 0;
  auto& history = context->mouthStateHistory;
  // The first frame has nothing to compare with, so it only seeds the history.
  if (history.empty()) {
    context->reportEventAndState(ReportCode::MOUTH_WAIT);
    history.push_front(state);
    return false;
  }

  while (history.size() >= 2) history.pop_back();
  history.push_front(state);
  // Either direction counts: a mouth open at first (1) completes by closing (0).
  if (history[0] != history[1]) {
    context->reportEventAndState(ReportCode::MOUTH_DONE);
    saveFaceImage(context);
    context->mouthDone = true;
  } else {
    context->reportEventAndState(ReportCode::MOUTH_WAIT);
  }
  return false;
}

void OpenMouthLiveness::saveFaceImage(AuthenticationContext* context) {
  handOffFrame(context, ImageKind::OPEN_MOUTH, &context->mouthImageSaved);
}
