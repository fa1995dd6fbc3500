#pragma once
#include "chain/DetectionStrategy.h"

// "OpenMouthLiveness": complete as soon as the accepted face's open_mouth
// changes between two consecutive frames on which the action runs.
class OpenMouthLiveness : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  // Hands the current frame over as the open-mouth image, once per run.
  void saveFaceImage(AuthenticationContext* context);
};
