#pragma once
#include "chain/AuthenticationHandler.h"

// Accepts every frame and changes nothing; a slot for diagnostics, never
// installed in the service's chain.
class DebugToolsHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext*) override { return true; }
};
