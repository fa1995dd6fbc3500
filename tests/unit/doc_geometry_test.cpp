/*
 * The tests hand-build one card as four pixel corners, wrap it in a result record and pass it to
 * doc::decideCard with a frame size and a guide, then compare the returned code and outcome. The
 * remaining tests call the free tilt, rectangle and area functions directly, to pin behaviour
 * exactly at each limit. Cards that break more than one rule fix the order of the checks, since a
 * single code comes back. No state is shared between tests.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "doc/CardGeometry.h"

namespace {

// The tests pass the corners going round the card: p1 to p2 is the top edge and p1 to p4 the left
// edge. The tilt cases depend on this, because moving one corner bends one particular edge.
CardResult::Card makeCard(int angle, int x1, int y1, int x2, int y2, int x3, int y3, int x4,
                          int y4) {
  CardResult::Card c;
  c.angle = angle;
  c.score = 0.9f;
  c.p1 = {x1, y1};
  c.p2 = {x2, y2};
  c.p3 = {x3, y3};
  c.p4 = {x4, y4};
  return c;
}

// The count and the list are separate fields, so both are set here. A case where they disagree has
// to be built by hand.
CardResult::CardInfo oneCard(const CardResult::Card& c) {
  CardResult::CardInfo info;
  info.card_num = 1;
  info.card_list.push_back(c);
  return info;
}

// The guide of a 480 x 640 upright frame: (48, 192) .. (432, 448), area 98304.
doc::CardGuide exampleGuide() {
  doc::CardGuide g;
  // These are x, y pairs as fractions of the frame: 0.1 * 480 = 48 and 0.3 * 640 = 192 for the
  // first corner, giving a 384 x 256 guide.
  const float pts[8] = {0.1f, 0.3f, 0.9f, 0.3f, 0.9f, 0.7f, 0.1f, 0.7f};
  std::copy(pts, pts + 8, g.points);
  return g;
}

// Pins the numeric values, so that renumbering a code fails here even though the other tests,
// which use the names, would still pass.
TEST(DocGeometry, StateCodeValues) {
  EXPECT_EQ(NO_CARD, -1);
  EXPECT_EQ(VALID_CARD, 1);
  EXPECT_EQ(MULTIPLE_CARDS, 2);
  EXPECT_EQ(CARDS_NOT_CORRECT, 3);
  EXPECT_EQ(CARDS_HOR_TILT_INVALID, 4);
  EXPECT_EQ(CARDS_VER_TILT_INVALID, 5);
  EXPECT_EQ(CARDS_OUTSIDE_GUIDE, 6);
  EXPECT_EQ(CARDS_TOO_SMALL, 7);
  EXPECT_EQ(SCANNING_SUC, 100);
  EXPECT_EQ(HORIZONTAL_DEV, 50.0f);
  EXPECT_EQ(VERTICAL_DEV, 100.0f);
}

TEST(DocGeometry, GuideExampleDecisions) {
  struct Case {
    const char* what;
    CardResult::Card card;
    int code;
  };
  // Sizes are relative to the guide's 98304: 360 x 240 gives 0.8789 and passes, 280 x 170 gives
  // 0.4842 and fails. The outside card has a corner at x = 40, left of 48, and also a steep top
  // edge and a ratio of about 0.08, yet reports only the position. The card for horizontal before
  // vertical has a top edge rising 100 over 300, about 18 degrees, a left edge about 20 degrees
  // off, and a ratio near 0.43, so horizontal tilt also comes before size.
  const Case cases[] = {
      {"valid, ratio 0.8789", makeCard(0, 60, 200, 420, 200, 420, 440, 60, 440), VALID_CARD},
      {"class 2 is checked like 0", makeCard(2, 60, 200, 420, 200, 420, 440, 60, 440),
       VALID_CARD},
      {"ratio 0.4842", makeCard(0, 100, 250, 380, 250, 380, 420, 100, 420), CARDS_TOO_SMALL},
      {"outside beats tilt and size", makeCard(0, 40, 200, 200, 260, 200, 300, 100, 300),
       CARDS_OUTSIDE_GUIDE},
      {"horizontal beats vertical", makeCard(0, 100, 200, 400, 300, 360, 440, 180, 420),
       CARDS_HOR_TILT_INVALID},
      {"vertical tilt", makeCard(0, 60, 200, 420, 200, 420, 440, 120, 440),
       CARDS_VER_TILT_INVALID},
      {"corner on the guide edge is inside", makeCard(0, 48, 192, 432, 192, 432, 448, 48, 448),
       VALID_CARD},
  };
  for (const Case& c : cases) {
    const auto d = doc::decideCard(oneCard(c.card), 480, 640, exampleGuide());
    EXPECT_TRUE(d.hasCode) << c.what;
    EXPECT_EQ(d.code, c.code) << c.what;
    // A code other than VALID_CARD in this table comes from a failed corner check, so these cases
    // share one outcome and only the code tells them apart.
    EXPECT_EQ(d.outcome, c.code == VALID_CARD ? doc::CardOutcome::Valid
                                              : doc::CardOutcome::CheckFailed)
        << c.what;
  }
}

// The angle is that of the edge against its axis: atan(35 / 200) is 9.93 degrees and atan(36 /
// 200) is 10.20, so one pixel over a 200 pixel edge crosses the limit of 10.
TEST(DocGeometry, TiltThresholdAroundTenDegrees) {
  EXPECT_TRUE(checkHorizontalTilt(100, 100, 300, 135, 10.0f));   // 9.93 degrees
  EXPECT_FALSE(checkHorizontalTilt(100, 100, 300, 136, 10.0f));  // 10.20 degrees
  EXPECT_TRUE(checkHorizontalTilt(300, 135, 100, 100, 10.0f));   // direction does not matter
  EXPECT_TRUE(checkVerticalTilt(100, 100, 135, 300, 10.0f));
  EXPECT_FALSE(checkVerticalTilt(100, 100, 136, 300, 10.0f));
  // A NaN coordinate must come out as tilted. A check rewritten to reject when the angle exceeds
  // the limit would let it through, as comparisons with NaN are false.
  EXPECT_FALSE(checkHorizontalTilt(0, 0, 1, std::nanf(""), 10.0f));

  // Guide (80, 80) .. (320, 320) of a 400 x 400 frame; the cards cover 63 % of it.
  doc::CardGuide guide;
  const float pts[8] = {0.2f, 0.2f, 0.8f, 0.2f, 0.8f, 0.8f, 0.2f, 0.8f};
  std::copy(pts, pts + 8, guide.points);
  // Only the top edge slopes; the other three are level or upright. The one pixel between this
  // card and the next is therefore what changes the decision.
  const auto passing = oneCard(makeCard(0, 100, 100, 300, 135, 300, 300, 100, 300));
  const auto tilted = oneCard(makeCard(0, 100, 100, 300, 136, 300, 300, 100, 300));
  EXPECT_EQ(doc::decideCard(passing, 400, 400, guide).code, VALID_CARD);
  EXPECT_EQ(doc::decideCard(tilted, 400, 400, guide).code, CARDS_HOR_TILT_INVALID);
  // Raising the limit above 10.20 turns the same tilted card valid, which shows that decideCard
  // takes the limit from the guide and not from a constant.
  guide.maxAngleDeg = 10.5f;
  EXPECT_EQ(doc::decideCard(tilted, 400, 400, guide).code, VALID_CARD);
}

TEST(DocGeometry, CountAndClassDecisions) {
  CardResult::CardInfo none;
  EXPECT_EQ(doc::decideCard(none, 480, 640, exampleGuide()).outcome, doc::CardOutcome::NoCard);
  EXPECT_EQ(doc::decideCard(none, 480, 640, exampleGuide()).code, NO_CARD);

  // These corners pass every check in the guide test, so below only the count or the class can
  // change the result.
  const auto good = makeCard(0, 60, 200, 420, 200, 420, 440, 60, 440);
  CardResult::CardInfo two;
  two.card_num = 2;
  two.card_list = {good, good};
  EXPECT_EQ(doc::decideCard(two, 480, 640, exampleGuide()).code, MULTIPLE_CARDS);

  // Classes 1 and 3 are known but wrongly turned and carry a code; 4 and -1 are not known classes
  // and yield no code, so callers must look at hasCode before reading code.
  for (int angle : {1, 3}) {
    auto c = good;
    c.angle = angle;
    const auto d = doc::decideCard(oneCard(c), 480, 640, exampleGuide());
    EXPECT_EQ(d.outcome, doc::CardOutcome::WrongOrientation);
    EXPECT_EQ(d.code, CARDS_NOT_CORRECT);
  }
  for (int angle : {4, -1}) {
    auto c = good;
    c.angle = angle;
    const auto d = doc::decideCard(oneCard(c), 480, 640, exampleGuide());
    EXPECT_EQ(d.outcome, doc::CardOutcome::UnknownClass);
    EXPECT_FALSE(d.hasCode);
  }
  // A count of one without a listed card has no corners to check.
  CardResult::CardInfo claimed;
  claimed.card_num = 1;
  EXPECT_EQ(doc::decideCard(claimed, 480, 640, exampleGuide()).code, NO_CARD);
}

TEST(DocGeometry, UnconfiguredGuideIsOutside) {
  // The same card is valid with the example guide; only the default-constructed guide makes it
  // fail.
  const auto d = doc::decideCard(oneCard(makeCard(0, 60, 200, 420, 200, 420, 440, 60, 440)), 480,
                                 640, doc::CardGuide{});
  EXPECT_EQ(d.code, CARDS_OUTSIDE_GUIDE);
  // The point guide (0, 0) holds a card collapsed onto it, which then fails
  // on its zero-area ratio instead.
  const auto dot =
      doc::decideCard(oneCard(makeCard(0, 0, 0, 0, 0, 0, 0, 0, 0)), 480, 640, doc::CardGuide{});
  EXPECT_EQ(dot.code, CARDS_TOO_SMALL);
}

// The margin is a fraction of the guide's own width and height, taken per axis. With 0.1, a 100 x
// 100 guide from (100, 50) to (200, 150) accepts x from 90 to 210 and y from 40 to 160, edges
// included, while a height of 40 adds just 4 pixels above and below.
TEST(DocGeometry, GuideRectangleMarginAndOrder) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* what;
    float corners[8];
    float guide[4];  // points 1 and 3
    float margin;
    bool inside;
  };
  const Case cases[] = {
      // A 100 x 100 guide widened by 10 pixels on each side.
      {"on the widened edge", {90, 40, 210, 40, 210, 160, 90, 160}, {100, 50, 200, 150}, 0.1f, true},
      {"left of it", {89, 40, 210, 40, 210, 160, 90, 160}, {100, 50, 200, 150}, 0.1f, false},
      {"below it", {90, 40, 210, 40, 210, 161, 90, 160}, {100, 50, 200, 150}, 0.1f, false},
      // A 40-high guide gets 4 pixels above and below.
      {"4 above", {100, 46, 200, 46, 200, 94, 100, 94}, {100, 50, 200, 90}, 0.1f, true},
      {"5 above", {100, 45, 200, 46, 200, 94, 100, 94}, {100, 50, 200, 90}, 0.1f, false},
      // Points 1 and 3 in either order give the same rectangle.
      {"swapped corners", {120, 60, 180, 60, 180, 140, 120, 140}, {200, 150, 100, 50}, 0, true},
      {"other diagonal", {120, 60, 180, 60, 180, 140, 120, 140}, {100, 150, 200, 50}, 0, true},
      {"NaN corner", {120, 60, 180, 60, nan, 140, 120, 140}, {100, 50, 200, 150}, 0, false},
  };
  for (const Case& c : cases) {
    const float* p = c.corners;
    EXPECT_EQ(checkCardCornersInsideGuide(p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7],
                                          c.guide[0], c.guide[1], c.guide[2], c.guide[3],
                                          c.margin),
              c.inside)
        << c.what;
  }
}

TEST(DocGeometry, AreaAndSmallTests) {
  // Going round the corners the other way must give the same positive area, and a repeated corner
  // adds nothing: the third call is a triangle of 4 * 3 / 2 = 6.
  EXPECT_FLOAT_EQ(calculateQuadArea(48, 192, 432, 192, 432, 448, 48, 448), 98304.0f);
  EXPECT_FLOAT_EQ(calculateQuadArea(48, 448, 432, 448, 432, 192, 48, 192), 98304.0f);
  EXPECT_FLOAT_EQ(calculateQuadArea(0, 0, 4, 0, 0, 3, 0, 0), 6.0f);
  // Ratio exactly at the threshold passes; a guide without area never does.
  EXPECT_TRUE(checkCardAreaRatio(0, 0, 5, 0, 5, 10, 0, 10, 0, 0, 10, 0, 10, 10, 0, 10, 0.5f));
  EXPECT_FALSE(checkCardAreaRatio(0, 0, 5, 0, 5, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 0, 0.0001f));
  // A guide without area counts as a ratio of 0 and not as a division by zero, so a minimum of 0
  // is still met.
  EXPECT_TRUE(checkCardAreaRatio(0, 0, 5, 0, 5, 10, 0, 10, 0, 0, 10, 0, 10, 0, 0, 0, 0.0f));

  // The last argument is a tolerance on both sides with the ends included: 10 with 1 starts at 9.
  EXPECT_TRUE(isInRange(9.0f, 10.0f, 1.0f));
  EXPECT_FALSE(isInRange(8.9f, 10.0f, 1.0f));
  EXPECT_TRUE(isPointInsideRect(-1, 11, 0, 0, 10, 10, 1));
  EXPECT_FALSE(isPointInsideRect(-1.5f, 5, 0, 0, 10, 10, 1));
  // The two buffers are separate: 2 applies to x and 1 to y, so x = -2 is accepted while y = 11.5
  // is not.
  EXPECT_TRUE(isPointInsideRectWithSeparateBuffer(-2, 11, 0, 0, 10, 10, 2, 1));
  EXPECT_FALSE(isPointInsideRectWithSeparateBuffer(-2, 11.5f, 0, 0, 10, 10, 2, 1));
}

}  // namespace
