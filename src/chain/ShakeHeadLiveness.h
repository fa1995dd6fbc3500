#pragma once
#include "chain/DetectionStrategy.h"

// The head-turn actions read the accepted face's shake_head: 2 turned to
// the left, 1 turned to the right, 0 neither. They share their done flags
// through the context, so an earlier turn action completes the matching
// phase of a later one.

// "shakeHeadLiveness": a turn to the left, then a turn to the right.
class ShakeHeadLiveness : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  // kind 5 hands over the turn-left image, 6 the turn-right one, each once
  // per run; any other kind does nothing.
  void saveFaceImage(AuthenticationContext* context, int kind);
};

// "shakeHeadLeftLiveness": a turn to the left.
class ShakeHeadLeftLiveness : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  void saveFaceImage(AuthenticationContext* context);
};

// "shakeHeadRightLiveness": a turn to the right; it completes the two-phase
// shake as well.
class ShakeHeadRightLiveness : public DetectionStrategy {
 public:
  bool detect(AuthenticationContext* context) override;
  void saveFaceImage(AuthenticationContext* context);
};
