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
  // Marked before the report, so that a host which starts the next run from
  // inside its completion callback is not overruled by this one.
  context->finished = true;
  context->reportEvent(ReportCode::CAPTURE_DONE);
  return true;
}
