/*
 * Steps the colour light through start, running and done across frames, with its progress in
 * context flags.
 */
#include "chain/LucivelLiveness.h"

#include "chain/AuthenticationContext.h"
#include "chain/ReportCodes.h"

bool LucivelLiveness::detect(AuthenticationContext* context) {
  if (context->colorLightFinished) {
    // Best-frame scoring skips frames while this is set, so clearing it lets scoring resume.
    context->colorLightRunning = false;
    // The stored code keeps later frames from reporting completion again.
    if (context->lastColorLightState != ReportCode::LIGHT_DONE) {
      context->lastColorLightState = ReportCode::LIGHT_DONE;
      context->reportEventAndState(ReportCode::LIGHT_DONE);
    }
    return true;
  }
  if (context->colorLightRunning) {
    context->lastColorLightState = ReportCode::LIGHT_RUNNING;
    context->reportEventAndState(ReportCode::LIGHT_RUNNING);
    return false;
  }
  context->reportEventAndState(ReportCode::LIGHT_START);
  context->colorLightRunning = true;
  return false;
}
