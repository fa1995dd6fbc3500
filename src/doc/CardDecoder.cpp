/*
 * Turns the three output heads of the card model into a list of cards and writes that list as
 * JSON. decodeCards picks the strongest peaks of the heat map, reads the class and the four corner
 * offsets at the same grid cell from the other two heads, and converts the corners from grid cells
 * to input pixels and then to image pixels. The enlarged quadrilaterals go through
 * suppressOverlaps, which relies on no particular order but receives them strongest first.
 * Coordinates stay floats until writeCardDocument truncates them.
 */
#include "doc/CardDecoder.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace doc {
namespace {

// A heat-map peak; x and y are grid cells, not pixels.
struct Candidate {
  float score;
  int x;
  int y;
};

struct Rect {
  float left, top, right, bottom;
};

// NaN counts as below the range.
float clampTo(float v, float bound) {
  if (!(v >= 0.0f)) return 0.0f;
  return v > bound ? bound : v;
}

// Card rectangle for the overlap test: the bounding box of the four corners.
Rect boundingRect(const DetectionResult& r) {
  return {std::min({r.x1, r.x2, r.x3, r.x4}), std::min({r.y1, r.y2, r.y3, r.y4}),
          std::max({r.x1, r.x2, r.x3, r.x4}), std::max({r.y1, r.y2, r.y3, r.y4})};
}

// Intersection over union. Two 10 x 10 boxes shifted by 5 along x share 50 of a union of 150,
// giving 0.33, which exceeds a threshold of 0.3. Two boxes without area give 0 instead of a
// division by zero.
float overlap(const Rect& a, const Rect& b) {
  const float iw = std::max(0.0f, std::min(a.right, b.right) - std::max(a.left, b.left));
  const float ih = std::max(0.0f, std::min(a.bottom, b.bottom) - std::max(a.top, b.top));
  const float inter = iw * ih;
  const float uni = (a.right - a.left) * (a.bottom - a.top) +
                    (b.right - b.left) * (b.bottom - b.top) - inter;
  return uni > 0.0f ? inter / uni : 0.0f;
}

// The centre is computed before any corner moves. With centre 50 and factor 1.05, a corner at 100
// goes to 102.5 and one at 0 goes to -2.5, so results can lie slightly outside the image and be
// negative.
void enlarge(DetectionResult& r, float factor) {
  const float cx = (0.0f + r.x1 + r.x2 + r.x3 + r.x4) * 0.25f;
  const float cy = (0.0f + r.y1 + r.y2 + r.y3 + r.y4) * 0.25f;
  float* xs[4] = {&r.x1, &r.x2, &r.x3, &r.x4};
  float* ys[4] = {&r.y1, &r.y2, &r.y3, &r.y4};
  for (int k = 0; k < 4; ++k) {
    *xs[k] = cx + (*xs[k] - cx) * factor;
    *ys[k] = cy + (*ys[k] - cy) * factor;
  }
}

// Truncation towards zero, saturating at the int32 range (NaN gives 0), so
// that a stray value can never make the conversion undefined.
int32_t toPixel(float v) {
  if (!(v == v)) return 0;
  // The limit is 2^31 because 2147483647 has no exact float form; the next float below,
  // 2147483520, still converts normally.
  if (v >= 2147483648.0f) return std::numeric_limits<int32_t>::max();
  if (v <= -2147483648.0f) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(v);
}

nlohmann::json pointJson(float x, float y) {
  nlohmann::json p;
  p["x"] = toPixel(x);
  p["y"] = toPixel(y);
  return p;
}

}  // namespace

bool headsDecodable(const HeadData& hm, const HeadData& cls, const HeadData& wh) {
  for (const HeadData* h : {&hm, &cls, &wh}) {
    if (h->data == nullptr || h->batch < 1 || h->channels < 1 || h->rows < 1 || h->cols < 1) {
      return false;
    }
    // Guards the element product below against overflow: the grid and the
    // channel counts of a real head are small.
    const int64_t e = static_cast<int64_t>(h->batch) * h->channels * h->rows * h->cols;
    // A buffer shorter than its shape claims is refused, as decodeCards indexes by shape alone.
    // The upper limit also lets the cell count be passed to Sigmoid as an int.
    if (e >= (int64_t{1} << 31) || h->count < static_cast<size_t>(e)) return false;
  }
  return cls.channels == 4 && wh.channels == 8 && cls.rows == hm.rows && cls.cols == hm.cols &&
         wh.rows == hm.rows && wh.cols == hm.cols;
}

std::vector<DetectionResult> decodeCards(const HeadData& hm, const HeadData& cls,
                                         const HeadData& wh, const DecodeSettings& settings) {
  if (!headsDecodable(hm, cls, wh)) return {};
  const int H = hm.rows, W = hm.cols;
  const size_t cells = static_cast<size_t>(H) * W;

  // Only the first heat-map plane (batch 0, channel 0) yields candidates, so
  // only it is activated and peak-suppressed, on a copy.
  std::vector<float> heat(cells);
  // With channels last, the values of channel 0 lie hm.channels apart; otherwise the first plane
  // is contiguous.
  for (size_t i = 0; i < cells; ++i) heat[i] = hm.data[hm.channelsLast ? i * hm.channels : i];
  Sigmoid(heat.data(), static_cast<int>(cells));
  Nms(heat.data(), 1, 1, H, W, 3);

  // Value k of a cell of batch 0, in either layout.
  auto at = [cells](const HeadData& h, size_t cell, int k) {
    // For cell 5 and k = 2 on an 80 x 80 grid, 4 channels stored last give index 5 * 4 + 2 = 22,
    // while planes give 2 * 6400 + 5 = 12805.
    return h.channelsLast ? h.data[cell * h.channels + k] : h.data[k * cells + cell];
  };

  std::vector<Candidate> candidates;
  for (int y = 0; y < H; ++y) {
    for (int x = 0; x < W; ++x) {
      const float v = heat[static_cast<size_t>(y) * W + x];
      // A NaN score fails this test, so the sort below compares ordinary numbers only.
      if (v > settings.scoreThreshold) candidates.push_back({v, x, y});
    }
  }
  // Equal scores keep their row-by-row scan order, which makes the cut below repeatable. Sorting
  // has to come first so that the cut drops the weakest peaks.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const Candidate& a, const Candidate& b) { return a.score > b.score; });
  if (candidates.size() > kMaxCandidates) candidates.resize(kMaxCandidates);

  // Input pixels per grid cell, for example 320 / 80 = 4.
  const int strideX = settings.inputWidth / W;
  const int strideY = settings.inputHeight / H;
  const float boundX = static_cast<float>(settings.inputWidth);
  const float boundY = static_cast<float>(settings.inputHeight);
  std::vector<DetectionResult> results;
  for (const Candidate& c : candidates) {
    const size_t cell = static_cast<size_t>(c.y) * W + c.x;
    // Compared after activation, where large logits can saturate to a tie
    // that the lowest class wins.
    float classes[4];
    for (int k = 0; k < 4; ++k) classes[k] = at(cls, cell, k);
    Sigmoid(classes, 4);
    int best = 0;
    for (int k = 1; k < 4; ++k) {
      if (classes[k] > classes[best]) best = k;
    }
    float offsets[8];
    for (int k = 0; k < 8; ++k) offsets[k] = at(wh, cell, k);
    float corner[8];
    // Offsets are in cells and are subtracted from the cell centre. With c.x = 40, offset -10 and
    // stride 4, X is (40.5 + 10) * 4 = 202; at scale 2 the corner lies at 404. The clamp works in
    // input pixels, so it must precede the scaling.
    for (int k = 0; k < 4; ++k) {
      const float X = (static_cast<float>(c.x) + 0.5f - offsets[2 * k]) * strideX;
      const float Y = (static_cast<float>(c.y) + 0.5f - offsets[2 * k + 1]) * strideY;
      corner[2 * k] = clampTo(X, boundX) * settings.scale;
      corner[2 * k + 1] = clampTo(Y, boundY) * settings.scale;
    }
    DetectionResult r{corner[0], corner[1], corner[2], corner[3], corner[4],
                      corner[5], corner[6], corner[7], c.score,   best};
    enlarge(r, 1.05f);
    results.push_back(r);
  }

  // Overlap is measured on the enlarged cards, so near neighbours count as slightly closer than
  // the raw corners would suggest.
  suppressOverlaps(results, settings.overlapThreshold);
  return results;
}

// The lower score of an overlapping pair goes. On a tie the earlier entry is dropped and the later
// one stays: scores 0.9 and 0.8 lose the second, 0.9 and 0.9 lose the first. Entries that i
// removed before being dropped itself stay removed.
void suppressOverlaps(std::vector<DetectionResult>& results, float threshold) {
  std::vector<bool> suppressed(results.size(), false);
  for (size_t i = 0; i < results.size(); ++i) {
    if (suppressed[i]) continue;
    const Rect ri = boundingRect(results[i]);
    for (size_t j = i + 1; j < results.size(); ++j) {
      if (suppressed[j]) continue;
      if (overlap(ri, boundingRect(results[j])) > threshold) {
        if (results[i].score > results[j].score) {
          suppressed[j] = true;
        } else {
          suppressed[i] = true;
          break;
        }
      }
    }
  }
  // Survivors move forward in place. out never passes i, so no unread entry is overwritten and the
  // order is kept.
  size_t out = 0;
  for (size_t i = 0; i < results.size(); ++i) {
    if (!suppressed[i]) results[out++] = results[i];
  }
  results.resize(out);
}

// A 640 x 480 image with input 320 gives 2; a 160 x 120 image gives 0.5. inputSize must not be
// zero.
float inputScale(int imageWidth, int imageHeight, int inputSize) {
  return static_cast<float>(std::max(imageWidth, imageHeight)) / static_cast<float>(inputSize);
}

void writeCardDocument(nlohmann::json& document, const std::vector<DetectionResult>& cards) {
  nlohmann::json out;
  out["card_num"] = static_cast<unsigned>(cards.size());
  for (const DetectionResult& r : cards) {
    nlohmann::json card;
    card["p1"] = pointJson(r.x1, r.y1);
    card["p2"] = pointJson(r.x2, r.y2);
    card["p3"] = pointJson(r.x3, r.y3);
    card["p4"] = pointJson(r.x4, r.y4);
    card["score"] = static_cast<double>(r.score);
    card["angle"] = r.angle;
    // push_back turns the missing key's null value into an array, so the key first appears with
    // the first card.
    out["card_list"].push_back(card);
  }
  document = std::move(out);
}

}  // namespace doc
