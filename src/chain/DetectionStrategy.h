#pragma once

class AuthenticationContext;

// One liveness action. Strategies hold no data: their progress lives in the
// context, so one object of each kind serves every run.
class DetectionStrategy {
 public:
  virtual ~DetectionStrategy() = default;
  // True when the action was already complete as the call began (the next
  // action runs in the same frame); false while it is in progress, and on
  // the frame where it completes.
  virtual bool detect(AuthenticationContext* context) = 0;
};
