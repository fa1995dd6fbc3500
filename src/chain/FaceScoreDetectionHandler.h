#pragma once
#include "chain/AuthenticationHandler.h"

// Keeps a copy of the run's best frame: the highest quality score among
// frames with the head within the pose limits, with both eyes open when a
// blink is asked for, and not lit by the colour-light sequence. Never
// stops a frame.
class FaceScoreDetectionHandler : public AuthenticationHandler {
 public:
  bool handleRequest(AuthenticationContext* context) override;
};
