#pragma once
#include <cstddef>
#include <vector>

#include <nlohmann/json.hpp>

#include "doc/DocUtils.h"

namespace doc {

// Host copy of one output head of the card model.
struct HeadData {
  const float* data = nullptr;
  size_t count = 0;       // floats available at data
  int batch = 0, channels = 0, rows = 0, cols = 0;
  bool channelsLast = false;  // data laid out (n, h, w, c) instead of (n, c, h, w)
};

struct DecodeSettings {
  int inputWidth = 320;
  int inputHeight = 320;
  float scale = 1.0f;  // image pixels per input pixel
  float scoreThreshold = 0.65f;
  float overlapThreshold = 0.3f;
};

// At most this many heat-map peaks are decoded per frame.
constexpr size_t kMaxCandidates = 8;

// Whether the three heads can be decoded together: one shared grid, at least
// one batch and heat-map channel, 4 class channels, 8 offset channels, and
// at least batch * channels * rows * cols floats each.
bool headsDecodable(const HeadData& hm, const HeadData& cls, const HeadData& wh);

// Decodes the heads into cards (centre peaks above the score threshold, at
// most kMaxCandidates, enlarged by 5 % about their centre, weaker overlapping
// duplicates removed). Only batch 0 is decoded; the heads are not changed.
std::vector<DetectionResult> decodeCards(const HeadData& hm, const HeadData& cls,
                                         const HeadData& wh, const DecodeSettings& settings);

// Removes, in list order, every result that overlaps an earlier or later
// unsuppressed result by more than threshold (intersection over union of the
// corners' bounding boxes) and scores no higher than it.
void suppressOverlaps(std::vector<DetectionResult>& results, float threshold);

// Image pixels per model input pixel: the longer side spans the input.
float inputScale(int imageWidth, int imageHeight, int inputSize);

// Replaces document by the card document of cards: card_num always,
// card_list only when there is a card.
void writeCardDocument(nlohmann::json& document, const std::vector<DetectionResult>& cards);

}  // namespace doc
