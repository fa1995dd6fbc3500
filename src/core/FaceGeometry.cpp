/*
 * Holds the arithmetic between face boxes, model crops and landmark points. Boxes and eye corners
 * become squares, which may reach past the frame until clipRect cuts them; model outputs, given as
 * fractions of a crop, become frame pixels; and the head-turn and mouth decisions are read off
 * such points. Nothing here keeps state between calls.
 */
#include "core/FaceGeometry.h"

#include <algorithm>
#include <climits>
#include <cmath>

namespace facecore {
namespace {

// Box and landmark arithmetic is carried in 64 bits and narrowed at the end,
// so that extreme values saturate instead of overflowing.
int narrow(int64_t value) {
  return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX));
}

// NaN and out-of-range values are caught first, because casting them to int is undefined. The cast
// drops the fraction towards zero, so -2.7 gives -2.
int truncDouble(double value) {
  if (std::isnan(value)) return 0;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  return static_cast<int>(value);
}

}  // namespace

int truncToInt(float value) { return truncDouble(static_cast<double>(value)); }

// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
int roundToInt(float value) { return truncDouble(static_cast<double>(std::round(value))); }

PixelRect clipRect(const PixelRect& rect, int width, int height) {
  PixelRect out;
  out.x0 = std::max(rect.x0, 0);
  out.y0 = std::max(rect.y0, 0);
  out.x1 = std::min(rect.x1, width);
  out.y1 = std::min(rect.y1, height);
  // Every empty result takes the same value, whatever side the rectangle missed on.
  if (out.empty()) return PixelRect{};
  return out;
}

PixelRect landmarkSquare(const FaceBox& box) {
  const int64_t m = std::max(box.width, box.height);
  const int64_t cx = static_cast<int64_t>(box.left) + box.width / 2;
  const int64_t cy = static_cast<int64_t>(box.top) + box.height / 2;
  const int64_t side = truncDouble(static_cast<double>(m) * 0.9);
  const int64_t x0 = cx - side / 2;
  // Only 40% of the side lies above the box centre, so the square sits low. A box at 100, 50 of
  // 200 x 240 has centre 200, 170 and side 216, giving x 92 to 308 and y 84 to 300.
  const int64_t y0 = cy - truncDouble(static_cast<double>(side) * 0.4);
  return PixelRect{narrow(x0), narrow(y0), narrow(x0 + side), narrow(y0 + side)};
}

PixelRect pfldSquare(const FaceBox& box) {
  const int64_t m = std::max(box.width, box.height);
  const int64_t cx = static_cast<int64_t>(box.left) + box.width / 2;
  const int64_t cy = static_cast<int64_t>(box.top) + box.height / 2;
  // A fifth larger than the longer box side and centred: a 200 x 240 box at 100, 50 gives side
  // 288, x 56 to 344 and y 26 to 314.
  const int64_t side = truncDouble(static_cast<double>(m) * 1.2);
  const int64_t x0 = cx - side / 2;
  const int64_t y0 = cy - side / 2;
  return PixelRect{narrow(x0), narrow(y0), narrow(x0 + side), narrow(y0 + side)};
}

PixelRect eyeSquare(int a, int b, int c, int d) {
  const int64_t dx = static_cast<int64_t>(c) - a;
  // 1.15 scales the square of the corner distance, not the distance.
  // The square is formed in double: exact for any real eye, and it cannot
  // overflow for corners anywhere in the int range.
  const double dx2 = static_cast<double>(dx) * static_cast<double>(dx);
  const float side = std::sqrt(static_cast<float>(dx2 * 1.15));
  const int64_t cy = (static_cast<int64_t>(b) + d) / 2;
  // Corners at x 100 and 140 with lids at y 80 and 96 give side 42.9 and the square 98, 66 to 140,
  // 108. Swapped corners give the same square; equal corners give an empty one.
  const int x0 = truncToInt(static_cast<float>(a) - (side - static_cast<float>(dx)) * 0.5f);
  const int y0 = truncToInt(static_cast<float>(cy) - side * 0.5f);
  const int x1 = truncToInt(side + static_cast<float>(x0));
  const int y1 = truncToInt(side + static_cast<float>(y0));
  return PixelRect{x0, y0, x1, y1};
}

int shakeHeadDecision(const PointList& points, float ratio) {
  const int64_t dl = static_cast<int64_t>(points[54].first) - points[3].first;
  const int64_t dr = static_cast<int64_t>(points[29].first) - points[54].first;
  const float mx = static_cast<float>(std::max(dl, dr));
  // dl = dr = 0 makes the quotient NaN, which is never below the ratio.
  if (dr >= dl) return static_cast<float>(dl) / mx < ratio ? 1 : 0;
  return static_cast<float>(dr) / mx < ratio ? 2 : 0;
}

// Needs at least 95 points. The comparison is strict: with threshold 1, a rise of 30 over a span
// of 20 is open, 20 over 20 is not.
bool openMouthDecision(const PointList& points, int threshold) {
  const float rise = static_cast<float>(static_cast<int64_t>(points[94].second) - points[90].second);
  const float span = static_cast<float>(static_cast<int64_t>(points[91].first) - points[85].first);
  // A zero span gives +-inf (or NaN for 0/0), compared as it stands.
  return rise / span > static_cast<float>(threshold);
}

}  // namespace facecore

// Reads 2 * count floats, as x, y pairs. With width 216 and left 92, a value of 0.5 lands on 200.
// Old points are discarded, and a count of zero or less leaves the list empty.
void processLandmarks(const float* values, int count, int width, int height, int left, int top,
                      PointList& points) {
  points.clear();
  points.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  for (int k = 0; k < count; ++k) {
    const float u = values[2 * k];
    const float v = values[2 * k + 1];
    points.emplace_back(
        facecore::roundToInt(std::fma(u, static_cast<float>(width), static_cast<float>(left))),
        facecore::roundToInt(std::fma(v, static_cast<float>(height), static_cast<float>(top))));
  }
}

void processLandmarks_PFLD(const float* values, int count, int size, int left, int top,
                           int padLeft, int padTop, PointList& points) {
  points.clear();
  points.reserve(count > 0 ? static_cast<size_t>(count) : 0);
  const float side = static_cast<float>(size);
  for (int k = 0; k < count; ++k) {
    const float u = values[2 * k];
    const float v = values[2 * k + 1];
    // The padding is taken off before rounding: size 288, left 0, padLeft 10 and a value of 0.5
    // give 134.
    points.emplace_back(
        facecore::roundToInt(std::fma(u, side, static_cast<float>(left)) - static_cast<float>(padLeft)),
        facecore::roundToInt(std::fma(v, side, static_cast<float>(top)) - static_cast<float>(padTop)));
  }
}
