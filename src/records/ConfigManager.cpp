/*
 * Keeps the process-wide liveness settings, draws a random choice of actions from them and
 * translates pixel format codes to and from host indices. The setters split '#'-separated text
 * into name lists; the draw and the membership tests read livenessCombinations, so it must be
 * filled before them. All draws advance one random engine seeded at load.
 */
#include "records/ConfigManager.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <random>
#include <utility>

namespace {

uint32_t readSystemSeed() {
  uint32_t seed = 0;
  if (FILE* device = std::fopen("/dev/urandom", "rb")) {
    // Only a full four-byte read counts as 1; a short read falls through to the clock.
    const size_t got = std::fread(&seed, sizeof seed, 1, device);
    std::fclose(device);
    if (got == 1) return seed;
  }
  // Without the device the draw must still differ between processes.
  return static_cast<uint32_t>(std::chrono::steady_clock::now().time_since_epoch().count());
}

// The engine of the random action draw, seeded once while the library loads.
std::mt19937 actionDrawEngine(readSystemSeed());

void parseActionList(const std::string& text, std::vector<std::string>& list) {
  list.clear();
  size_t start = 0;
  // For "a##b" the empty piece between the marks is dropped; after the last piece start becomes
  // size + 1, which ends the loop.
  while (start <= text.size()) {
    size_t end = text.find('#', start);
    if (end == std::string::npos) end = text.size();
    if (end > start) list.emplace_back(text, start, end - start);
    start = end + 1;
  }
}

}  // namespace

const ImageFormat formatIndexTable[5] = {ImageFormatCode::NV21, ImageFormatCode::BGRA,
                                         ImageFormatCode::BGR, ImageFormatCode::RGB,
                                         ImageFormatCode::RGB};

ImageFormat formatCodeFromIndex(int32_t index) {
  // Compared as unsigned so that a negative index is out of range too.
  if (static_cast<uint32_t>(index) < 5u) return formatIndexTable[index];
  return ImageFormatCode::RGB;
}

int MapImageFormatToValue(ImageFormat format) {
  switch (format) {
    case 0:
      return 3;
    case 1:
      return 4;
    case 2:
      return 2;
    case 4:
      return 1;
    case 11:
      return 0;
    default:
      return format;
  }
}

ConfigManager* ConfigManager::getInstance() {
  static ConfigManager instance;
  return &instance;
}

void ConfigManager::setLivenessCombinations(const std::string& text) {
  parseActionList(text, livenessCombinations);
}

void ConfigManager::setAllLivenessCombinations(const std::string& text) {
  parseActionList(text, allLivenessCombinations);
}

std::vector<std::string> ConfigManager::getRandomLivenessCombinations() const {
  int64_t n = randomCount;
  const size_t m = livenessCombinations.size();
  // Tested before the unsigned cast below, where a negative count would turn huge and select the
  // whole list.
  if (n <= 0) return {};
  if (static_cast<uint64_t>(n) > m) {
    std::cerr << "Warning: N (" << n << ") is greater than M (" << m << "). Resetting N to M."
              << std::endl;
    n = static_cast<int64_t>(m);
  }
  if (m == 0) return {};

  // Fisher-Yates: position i takes a uniformly drawn one of the m - i names
  // not yet placed.
  std::vector<std::string> names = livenessCombinations;
  // With four names the offsets run over 0..3, 0..2 and 0..1; the last name has no choice left.
  for (size_t i = 0; i + 1 < m; ++i) {
    std::uniform_int_distribution<size_t> offset(0, m - 1 - i);
    const size_t j = offset(actionDrawEngine);
    if (j != 0) std::swap(names[i], names[i + j]);
  }
  // The first n names of a full shuffle are a random selection in random order; the configured
  // list itself is untouched.
  names.resize(static_cast<size_t>(n));
  return names;
}

bool ConfigManager::isContainShakeHeadLiveness() const {
  return hasLivenessAction("shakeHeadLeftLiveness") || hasLivenessAction("shakeHeadRightLiveness");
}

// Pieces are stored untrimmed, so a stray space around a configured name prevents a match.
bool ConfigManager::hasLivenessAction(const std::string& name) const {
  return std::find(livenessCombinations.begin(), livenessCombinations.end(), name) !=
         livenessCombinations.end();
}
