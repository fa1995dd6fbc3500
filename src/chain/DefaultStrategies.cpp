/*
 * Builds one table from action names to strategy objects on first use and hands out that same
 * table afterwards. The strategies therefore outlive a single run, and progress belongs in the
 * context.
 */
#include "chain/DefaultStrategies.h"

#include "chain/BlinkDetection.h"
#include "chain/DistanceCheck.h"
#include "chain/LucivelLiveness.h"
#include "chain/OpenMouthLiveness.h"
#include "chain/ShakeHeadLiveness.h"

StrategyRegistry& getDefaultStrategies() {
  static StrategyRegistry registry;
  // Filled only while empty, so later calls keep the existing objects and any change a caller
  // made.
  if (registry.empty()) {
    registry["faceBlinkLiveness"] = std::make_unique<BlinkDetection>();
    registry["OpenMouthLiveness"] = std::make_unique<OpenMouthLiveness>();
    registry["shakeHeadLiveness"] = std::make_unique<ShakeHeadLiveness>();
    registry["shakeHeadLeftLiveness"] = std::make_unique<ShakeHeadLeftLiveness>();
    registry["shakeHeadRightLiveness"] = std::make_unique<ShakeHeadRightLiveness>();
    registry["faceFarNearLiveness"] = std::make_unique<DistanceCheck>();
    registry["faceFarAwayLiveness"] = std::make_unique<FarAwayCheck>();
    registry["faceCloseAwayLiveness"] = std::make_unique<CloseAwayCheck>();
    registry["LucivelLiveness"] = std::make_unique<LucivelLiveness>();
  }
  return registry;
}
