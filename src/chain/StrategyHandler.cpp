#include "chain/StrategyHandler.h"

bool StrategyHandler::handleRequest(AuthenticationContext* context) {
  for (DetectionStrategy* strategy : strategies) {
    if (strategy != nullptr && !strategy->detect(context)) return false;
  }
  return true;
}
