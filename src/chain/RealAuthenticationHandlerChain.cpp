#include "chain/RealAuthenticationHandlerChain.h"

#include <exception>
#include <utility>

#include <nlohmann/json.hpp>

#include "chain/AuthenticationContext.h"
#include "records/FaceResult.h"
#include "core/BaseCore.h"

RealAuthenticationHandlerChain realAuthenticationHandlerChain;

void RealAuthenticationHandlerChain::setHandlers(
    std::vector<std::unique_ptr<AuthenticationHandler>> list) {
  handlers = std::move(list);
}

bool RealAuthenticationHandlerChain::processed(AuthenticationContext* context) {
  if (context == nullptr || context->finished) return true;
  if (context->core == nullptr) return true;

  // The core reports its own failures through its result; an exception it
  // lets through (a switch document it cannot use) is a failure as well.
  nlohmann::json document;
  bool analysed = false;
  try {
    analysed = context->core->InferSingleImageFromBuffer(context->image, context->coreConfig,
                                                        document);
  } catch (const std::exception&) {
    analysed = false;
  }
  if (!analysed) return true;

  // Invalid UTF-8 in a string member becomes U+FFFD instead of an exception,
  // so every analysed frame has a text.
  context->analysisText = document.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);

  FaceResult::DetectionResult result;
  try {
    result = FaceResult::DetectionResult::fromJson(document);
  } catch (const std::exception&) {
    return true;
  }
  context->setFaceDetectionResult(std::move(result));

  for (const auto& handler : handlers) {
    if (handler && !handler->handleRequest(context)) return false;
  }
  return true;
}
