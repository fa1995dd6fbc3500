#pragma once
#include <vector>

#include "chain/AuthenticationHandler.h"
#include "chain/DetectionStrategy.h"

// Runs the configured actions in order: every frame, each action before the
// first incomplete one passes from its done flag, the first incomplete one
// does its work, and the frame stops there.
class StrategyHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext* context) override;

  // Not owned: the registry's objects. Null entries are skipped.
  std::vector<DetectionStrategy*> strategies;
};
