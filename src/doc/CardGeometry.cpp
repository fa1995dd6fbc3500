/*
 * Judges whether a detected card is placed well enough inside a guide shape, and supplies the
 * geometric tests for that. decideCard first settles the cases that need no geometry, namely the
 * card count and the class of the card. It then scales the guide from fractions to pixels and runs
 * four tests: position, tilt of the edge p1-p2, tilt of the edge p1-p4, and area. The first failed
 * test in that order gives the result code. The helpers keep no state and can be called in any
 * order.
 */
#include "doc/CardGeometry.h"

#include <algorithm>
#include <cmath>

namespace {
// These values serve both the exported constants below and the codes decideCard returns, so a
// change here reaches both.
constexpr int32_t kNoCard = -1;
constexpr int32_t kValidCard = 1;
constexpr int32_t kMultipleCards = 2;
constexpr int32_t kNotCorrect = 3;
constexpr int32_t kHorTiltInvalid = 4;
constexpr int32_t kVerTiltInvalid = 5;
constexpr int32_t kOutsideGuide = 6;
constexpr int32_t kTooSmall = 7;

// atan2 result in radians -> degrees: the product with 180 in float, the
// division by pi in double, as the thresholds were tuned with.
float radiansToDegrees(float radians) {
  return static_cast<float>(static_cast<double>(radians * 180.0f) / 3.141592653589793);
}
}  // namespace

extern "C" {
const int32_t NO_CARD = kNoCard;
const int32_t VALID_CARD = kValidCard;
const int32_t MULTIPLE_CARDS = kMultipleCards;
const int32_t CARDS_NOT_CORRECT = kNotCorrect;
const int32_t CARDS_HOR_TILT_INVALID = kHorTiltInvalid;
const int32_t CARDS_VER_TILT_INVALID = kVerTiltInvalid;
const int32_t CARDS_OUTSIDE_GUIDE = kOutsideGuide;
const int32_t CARDS_TOO_SMALL = kTooSmall;
const int32_t SCANNING_SUC = 100;
const float HORIZONTAL_DEV = 50.0f;
const float VERTICAL_DEV = 100.0f;
}

bool checkCardCornersInsideGuide(float x1, float y1, float x2, float y2, float x3, float y3,
                                 float x4, float y4, float guideX1, float guideY1, float guideX3,
                                 float guideY3, float margin) {
  // Any two opposite guide corners will do, since min and max sort them. margin is a fraction of
  // the guide's size: a guide from 100 to 500 with margin 0.1 accepts 60 to 540. Points on the
  // border count as inside.
  float left = std::min(guideX1, guideX3);
  float right = std::max(guideX1, guideX3);
  float top = std::min(guideY1, guideY3);
  float bottom = std::max(guideY1, guideY3);
  const float padX = margin * (right - left);
  const float padY = margin * (bottom - top);
  left -= padX;
  right += padX;
  top -= padY;
  bottom += padY;
  const float xs[4] = {x1, x2, x3, x4};
  const float ys[4] = {y1, y2, y3, y4};
  for (int i = 0; i < 4; ++i) {
    // Written as a positive test so that a NaN coordinate counts as outside.
    const bool inside = left <= xs[i] && xs[i] <= right && top <= ys[i] && ys[i] <= bottom;
    if (!inside) return false;
  }
  return true;
}

bool checkHorizontalTilt(float x1, float y1, float x2, float y2, float maxAngleDeg) {
  // The absolute differences fold the angle into 0 to 90 degrees, so an edge running right to left
  // passes like one running left to right. dx = 100 and dy = 10 give about 5.7 degrees. Coinciding
  // points give 0 and pass any non-negative limit.
  const float angle = std::atan2(std::fabs(y2 - y1), std::fabs(x2 - x1));
  return radiansToDegrees(angle) <= maxAngleDeg;
}

bool checkVerticalTilt(float x1, float y1, float x4, float y4, float maxAngleDeg) {
  // The arguments are swapped compared with the horizontal test, so the angle is measured from the
  // vertical axis: dx = 10 and dy = 100 give about 5.7 degrees.
  const float angle = std::atan2(std::fabs(x4 - x1), std::fabs(y4 - y1));
  return radiansToDegrees(angle) <= maxAngleDeg;
}

float calculateQuadArea(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4) {
  // Shoelace formula: the corners must follow one another around the outline, in either direction,
  // as fabs removes the sign. For (0,0), (400,0), (400,250), (0,250) the sum is 200000 and the
  // area 100000. In a self-crossing order parts of the area cancel out.
  const float sum = (x1 * y2 - x2 * y1) + (x2 * y3 - x3 * y2) + (x3 * y4 - x4 * y3) +
                    (x4 * y1 - x1 * y4);
  return 0.5f * std::fabs(sum);
}

bool checkCardAreaRatio(float x1, float y1, float x2, float y2, float x3, float y3, float x4,
                        float y4, float guideX1, float guideY1, float guideX2, float guideY2,
                        float guideX3, float guideY3, float guideX4, float guideY4,
                        float minAreaRatio) {
  const float cardArea = calculateQuadArea(x1, y1, x2, y2, x3, y3, x4, y4);
  const float guideArea =
      calculateQuadArea(guideX1, guideY1, guideX2, guideY2, guideX3, guideY3, guideX4, guideY4);
  // A guide without area gives ratio 0, which fails any positive minimum. A card of 60000 on a
  // guide of 100000 gives 0.6.
  const float ratio = guideArea > 0.0f ? cardArea / guideArea : 0.0f;
  return ratio >= minAreaRatio;
}

// Tests a lower bound alone: with reference 100 and tolerance 10, both 90 and 500 pass, and 89
// does not.
bool isInRange(float value, float reference, float tolerance) {
  return value >= reference - tolerance;
}

bool isPointInsideRect(float px, float py, float left, float top, float right, float bottom,
                       float margin) {
  return isPointInsideRectWithSeparateBuffer(px, py, left, top, right, bottom, margin, margin);
}

// The margins are in the units of the coordinates, unlike the fraction checkCardCornersInsideGuide
// takes. The sides are not sorted, so left <= right and top <= bottom are expected. Borders are
// inclusive, and a NaN coordinate yields false.
bool isPointInsideRectWithSeparateBuffer(float px, float py, float left, float top, float right,
                                         float bottom, float marginX, float marginY) {
  return left - marginX <= px && px <= right + marginX && top - marginY <= py &&
         py <= bottom + marginY;
}

namespace doc {

CardDecision decideCard(const CardResult::CardInfo& info, int32_t width, int32_t height,
                        const CardGuide& guide) {
  if (info.card_num <= 0) return {CardOutcome::NoCard, kNoCard, true};
  if (info.card_num > 1) return {CardOutcome::MultipleCards, kMultipleCards, true};
  // A count of one with an empty list is treated as no card, which also protects the front() call
  // below.
  if (info.card_list.empty()) return {CardOutcome::NoCard, kNoCard, true};

  const CardResult::Card& card = info.card_list.front();
  if (card.angle == 1 || card.angle == 3) {
    return {CardOutcome::WrongOrientation, kNotCorrect, true};
  }
  if (card.angle != 0 && card.angle != 2) return {CardOutcome::UnknownClass, 0, false};

  const float w = static_cast<float>(width);
  const float h = static_cast<float>(height);
  float g[8];
  // Guide points alternate x and y as fractions of the frame: x = 0.1 at width 640 becomes 64.
  // width and height must describe the same image as the card's pixel coordinates.
  for (int i = 0; i < 8; i += 2) {
    g[i] = guide.points[i] * w;
    g[i + 1] = guide.points[i + 1] * h;
  }
  const float x1 = static_cast<float>(card.p1.x), y1 = static_cast<float>(card.p1.y);
  const float x2 = static_cast<float>(card.p2.x), y2 = static_cast<float>(card.p2.y);
  const float x3 = static_cast<float>(card.p3.x), y3 = static_cast<float>(card.p3.y);
  const float x4 = static_cast<float>(card.p4.x), y4 = static_cast<float>(card.p4.y);

  // Points 1 and 3 of the guide serve as its opposite corners here, while the area test uses all
  // four.
  const bool inside =
      checkCardCornersInsideGuide(x1, y1, x2, y2, x3, y3, x4, y4, g[0], g[1], g[4], g[5], 0.0f);
  const bool horizontal = checkHorizontalTilt(x1, y1, x2, y2, guide.maxAngleDeg);
  const bool vertical = checkVerticalTilt(x1, y1, x4, y4, guide.maxAngleDeg);
  const bool area = checkCardAreaRatio(x1, y1, x2, y2, x3, y3, x4, y4, g[0], g[1], g[2], g[3],
                                       g[4], g[5], g[6], g[7], guide.minAreaRatio);

  if (inside && horizontal && vertical && area) return {CardOutcome::Valid, kValidCard, true};
  // A card that is both outside and tilted reports the outside code. Once the first three tests
  // have passed, the area is the one left to have failed.
  if (!inside) return {CardOutcome::CheckFailed, kOutsideGuide, true};
  if (!horizontal) return {CardOutcome::CheckFailed, kHorTiltInvalid, true};
  if (!vertical) return {CardOutcome::CheckFailed, kVerTiltInvalid, true};
  return {CardOutcome::CheckFailed, kTooSmall, true};
}

}  // namespace doc
