#include "chain/TerminatorHandler.h"

#include "chain/AuthenticationContext.h"
#include "chain/ImageHandoff.h"
#include "chain/ReportCodes.h"

namespace {
constexpr float kMinimumBestScore = 0.5f;
}

bool TerminatorHandler::handleRequest(AuthenticationContext* context) {
  if (context->bestScore < kMinimumBestScore) {
    context->reportState(ReportCode::FACE_QUALITY_LOW);
    return false;
  }
  handOffBestFrame(context);
  context->reportEvent(ReportCode::CAPTURE_DONE);
  context->finished = true;
  return true;
}
