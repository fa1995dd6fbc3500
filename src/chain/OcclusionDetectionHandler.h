#pragma once
#include "chain/AuthenticationHandler.h"

// Stops frames whose accepted face is occluded (occlusion above 0.5).
class OcclusionDetectionHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext* context) override;
};
