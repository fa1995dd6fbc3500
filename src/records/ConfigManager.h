#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "core/ImageFormat.h"

// The liveness configuration of the process: which actions a run asks for
// and in which order, the quality and multi-face switches, the face-size
// bands of the distance actions and the pixel format code of the frames.
// One instance exists, created on first use and kept until exit. It is not
// locked: the host serialises the calls that write it (config, release,
// setFarNeatAction) with the frames that read it.
class ConfigManager {
 public:
  static ConfigManager* getInstance();

  // Replace the list with the non-empty '#'-separated pieces of text, in
  // order and unchanged (no trimming, no check that a piece names an action).
  void setLivenessCombinations(const std::string& text);
  void setAllLivenessCombinations(const std::string& text);

  // randomCount distinct entries of livenessCombinations in random order
  // (all of them, after a warning on standard error, when randomCount is
  // larger than the list; none when randomCount is 0 or negative).
  std::vector<std::string> getRandomLivenessCombinations() const;

  // True when the configured list names a single-turn action, which lifts
  // the face gate's head-pose test. The two-phase shake does not count.
  bool isContainShakeHeadLiveness() const;

  // True when the configured list holds exactly this action name.
  bool hasLivenessAction(const std::string& name) const;

  bool farNeatAction = false;
  bool isOpenDegrade = false;
  bool isOpenQualityCheck = false;
  bool isNeedMultiFaceCheck = false;
  bool isRandomLiveness = false;
  std::vector<std::string> livenessCombinations;
  std::vector<std::string> allLivenessCombinations;
  ImageFormat imageFormat = ImageFormatCode::RGB;
  // Bands of face_ratio (face box area share) at the far and near positions.
  float minFarThreshold = 0.15f;
  float maxFarThreshold = 0.18f;
  float minNearThreshold = 0.48f;
  float maxNearThreshold = 0.5f;
  int32_t randomCount = 0;

 private:
  ConfigManager() = default;
};

// Format codes for the host's format indices 0..4.
extern const ImageFormat formatIndexTable[5];

// The code for a host format index: the table entry for 0..4, RGB (1) for
// any other index, negative ones included.
ImageFormat formatCodeFromIndex(int32_t index);

// Maps a format code back to the host's index (11 -> 0, 4 -> 1, 2 -> 2,
// 0 -> 3, 1 -> 4); any other code is returned unchanged.
__attribute__((visibility("default"))) int MapImageFormatToValue(ImageFormat format);
