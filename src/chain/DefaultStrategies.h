#pragma once
#include <map>
#include <memory>
#include <string>

#include "chain/DetectionStrategy.h"

using StrategyRegistry = std::map<std::string, std::unique_ptr<DetectionStrategy>>;

// The process-wide registry from action name (exact, case-sensitive) to its
// strategy: "faceBlinkLiveness", "OpenMouthLiveness", "shakeHeadLiveness",
// "shakeHeadLeftLiveness", "shakeHeadRightLiveness", "faceFarNearLiveness",
// "faceFarAwayLiveness", "faceCloseAwayLiveness", "LucivelLiveness".
// Filled on first use, on the caller's thread; the objects live until exit.
StrategyRegistry& getDefaultStrategies();
