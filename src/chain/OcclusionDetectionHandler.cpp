#include "chain/OcclusionDetectionHandler.h"

#include "chain/AuthenticationContext.h"
#include "chain/ReportCodes.h"

namespace {
constexpr float kOcclusionLimit = 0.5f;
}

bool OcclusionDetectionHandler::handleRequest(AuthenticationContext* context) {
  if (context->face.quality.occlusion > kOcclusionLimit) {
    context->reportState(ReportCode::FACE_OCCLUDED);
    return false;
  }
  return true;
}
