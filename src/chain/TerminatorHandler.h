#pragma once
#include "chain/AuthenticationHandler.h"

// Last in the chain, reached when every action passed: completes the run
// once a frame scored at least 0.5, handing the best frame to the host
// first; until then it reports the low quality and stops the frame.
class TerminatorHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext* context) override;
};
