#include "chain/StrategyHandler.h"

bool StrategyHandler::handleRequest(AuthenticationContext* context) {
  // The frame runs the list it started with: a host that resets the run
  // from inside an action's report may draw a new sequence, which replaces
  // the list while this loop is still walking it.
  const std::vector<DetectionStrategy*> current = strategies;
  for (DetectionStrategy* strategy : current) {
    if (strategy != nullptr && !strategy->detect(context)) return false;
  }
  return true;
}
