#pragma once
#include <memory>
#include <vector>

#include "chain/AuthenticationHandler.h"

class AuthenticationContext;

// Runs one frame: the face analysis core of the context's service, the
// reading of its document, then the handlers in order until one declines.
// The chain owns its handlers; replacing the list frees the previous ones,
// so a handler pointer kept elsewhere (the service's strategy handler) is
// valid only while its list is installed.
class RealAuthenticationHandlerChain {
 public:
  // Frame whose descriptor the caller has just stored in context->image.
  // True when the run is already finished, when the analysis or the reading
  // of its document failed (the frame is dropped without a report), or when
  // every handler accepted the frame; false when a handler stopped it.
  bool processed(AuthenticationContext* context);

  void setHandlers(std::vector<std::unique_ptr<AuthenticationHandler>> list);

  std::vector<std::unique_ptr<AuthenticationHandler>> handlers;
};

// The process-wide chain; empty until a face service installs its handlers.
extern RealAuthenticationHandlerChain realAuthenticationHandlerChain;
