/*
 * Reports an occluded face and ends the frame's handling there; an occlusion of exactly 0.5 goes
 * on.
 */
#include "chain/OcclusionDetectionHandler.h"

#include "chain/AuthenticationContext.h"
#include "chain/FaceLimits.h"
#include "chain/ReportCodes.h"

bool OcclusionDetectionHandler::handleRequest(AuthenticationContext* context) {
  if (context->face.quality.occlusion > FaceLimits::kOcclusion) {
    context->reportState(ReportCode::FACE_OCCLUDED);
    return false;
  }
  return true;
}
