#pragma once

class AuthenticationContext;

// One element of the per-frame handler chain.
class AuthenticationHandler {
 public:
  virtual ~AuthenticationHandler() = default;
  // True lets the frame go on to the next handler; false stops it here
  // (after whatever report applies has been sent).
  virtual bool handleRequest(AuthenticationContext* context) = 0;
};
