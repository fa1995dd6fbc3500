#pragma once
#include "chain/DetectionStrategy.h"

// "faceBlinkLiveness": complete as soon as either eye of the accepted face
// changes state between two consecutive frames on which the action runs.
class BlinkDetection : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  // Hands the current frame over as the blink image; the integer is unused.
  void saveFaceImage(AuthenticationContext* context, int unused);
};
