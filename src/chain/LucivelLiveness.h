#pragma once
#include "chain/DetectionStrategy.h"

// "LucivelLiveness": the host runs the colour-light sequence; the action
// asks it to start, reports every frame while it runs, and completes when
// the host's code 99 has set colorLightFinished. Unlike the other actions
// it passes on the very frame on which it reports completion.
class LucivelLiveness : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
};
