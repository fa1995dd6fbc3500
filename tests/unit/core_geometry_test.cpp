// Crop squares, crop helpers, landmark mapping and the head-turn and mouth
// decisions of the face analysis core.
#include <climits>
#include <cmath>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "core/FaceGeometry.h"
#include "core/ImageOps.h"

using facecore::FaceBox;
using facecore::PixelRect;

namespace {

void expectRect(const PixelRect& r, int x0, int y0, int x1, int y1) {
  EXPECT_EQ(r.x0, x0);
  EXPECT_EQ(r.y0, y0);
  EXPECT_EQ(r.x1, x1);
  EXPECT_EQ(r.y1, y1);
}

// Points 3, 54 and 29 carry the x values the head-turn decision compares; the other 95 points stay
// at the origin.
PointList pointsWithX(int x3, int x54, int x29) {
  PointList points(98, {0, 0});
  points[3].first = x3;
  points[54].first = x54;
  points[29].first = x29;
  return points;
}

// The mouth ratio is (y94 - y90) / (x91 - x85), so the span is set through two x values and the
// rise through two y values of other points.
PointList mouthPoints(int x85, int x91, int y90, int y94) {
  PointList points(98, {0, 0});
  points[85].first = x85;
  points[91].first = x91;
  points[90].second = y90;
  points[94].second = y94;
  return points;
}

}  // namespace

// A FaceBox holds left, top, width and height. The PFLD square has side 1.2 * 120 = 144 and is
// centred: 100 - 72 = 28 and 120 - 72 = 48.
TEST(CoreGeometry, SquaresOfA100By120Box) {
  const FaceBox box{50, 60, 100, 120};
  // m 120, centre (100, 120): side 108 sits 43 above the centre.
  expectRect(facecore::landmarkSquare(box), 46, 77, 154, 185);
  expectRect(facecore::pfldSquare(box), 28, 48, 172, 192);
}

TEST(CoreGeometry, LandmarkSquareAtTheCornerIsClippedNotPadded) {
  const FaceBox box{0, 0, 40, 100};
  // The centre is (20, 50) and the side 0.9 * 100 = 90, so x runs from 20 - 45 = -25 to 65.
  // Clipping moves the left edge alone and leaves a crop 65 wide and 90 high.
  const PixelRect square = facecore::landmarkSquare(box);
  expectRect(square, -25, 14, 65, 104);
  expectRect(facecore::clipRect(square, 640, 480), 0, 14, 65, 104);
}

TEST(CoreGeometry, SquaresOfBoxesOutsideTheFrameClipToEmpty) {
  struct Case {
    FaceBox box;
  } cases[] = {{{0, 10, -50, 20}}, {{0, 0, -30, -30}}, {{0, 0, 0, 0}}};
  // The first box has centre x -25 and longer side 20, so its landmark square of side 18 ends at x
  // -16, left of the frame. The other two have no positive side to build a square from.
  for (const Case& c : cases) {
    EXPECT_TRUE(facecore::clipRect(facecore::landmarkSquare(c.box), 640, 480).empty());
    EXPECT_TRUE(facecore::clipRect(facecore::pfldSquare(c.box), 640, 480).empty());
  }
}

TEST(CoreGeometry, EyeSquareWorkedExample) {
  // dx 20, side sqrt(460) = 21.4476: a 21 x 21 square at (99, 194).
  expectRect(facecore::eyeSquare(100, 200, 120, 210), 99, 194, 120, 215);
}

// The side follows the x distance alone: in the first case the corners differ by 10 in y and the
// square is still empty.
TEST(CoreGeometry, EyeSquareEdgeCases) {
  // Coinciding corners give an empty square.
  EXPECT_TRUE(facecore::eyeSquare(100, 200, 100, 210).empty());
  // Corners in reverse order still give a square of side ~1.07 * |dx|.
  const PixelRect reversed = facecore::eyeSquare(120, 200, 100, 210);
  EXPECT_EQ(reversed.width(), 21);
  EXPECT_EQ(reversed.height(), 21);
  // Corners far apart do not overflow the squared distance.
  const PixelRect wide = facecore::eyeSquare(-2000000000, 0, 2000000000, 0);
  // The x distance of 4000000000 does not fit an int. Half the side, about 2144761000, still does,
  // so both edges must land just beyond the corners.
  EXPECT_LT(wide.x0, -2000000000);
  EXPECT_GT(wide.x1, 2000000000);
}

// The result is 1 when dl / dr is below the ratio, 2 when dr / dl is, and 0 otherwise. Both
// comparisons are strict, and 0 / 0 satisfies neither.
TEST(CoreGeometry, ShakeHeadDecisionTable) {
  struct Case {
    int dl, dr;
    float ratio;
    int expected;
  } cases[] = {
      {30, 100, 0.3f, 0},  // 30 / 100 = 0.3 is not below 0.3
      {29, 100, 0.3f, 1},
      {100, 20, 0.3f, 2},
      {100, 30, 0.3f, 0},
      {0, 0, 0.3f, 0},  // undefined ratio
      {50, 50, 0.3f, 0},
  };
  for (const Case& c : cases) {
    const int nose = 200;
    EXPECT_EQ(facecore::shakeHeadDecision(pointsWithX(nose - c.dl, nose, nose + c.dr), c.ratio),
              c.expected)
        << "dl " << c.dl << " dr " << c.dr;
  }
}

// The mouth is open when rise / span is strictly above the threshold, in floating point: 41 / 20 =
// 2.05 passes a threshold of 2, which an integer division would miss. 0 / 0 is NaN and compares
// false.
TEST(CoreGeometry, OpenMouthDecisionTable) {
  struct Case {
    int x85, x91, y90, y94, threshold;
    bool expected;
  } cases[] = {
      {100, 120, 200, 240, 2, false},  // exactly 2 is not above 2
      {100, 120, 200, 241, 2, true},
      {100, 120, 200, 220, 1, false},
      {100, 100, 200, 210, 2, true},   // zero span, positive rise: infinite
      {100, 100, 200, 200, 2, false},  // 0 / 0
  };
  for (const Case& c : cases) {
    EXPECT_EQ(facecore::openMouthDecision(mouthPoints(c.x85, c.x91, c.y90, c.y94), c.threshold),
              c.expected)
        << c.y94 - c.y90 << " / " << c.x91 - c.x85;
  }
}

// Truncation goes towards zero and rounding takes halves away from zero. 0.49999997 guards against
// rounding by adding 0.5f, since that float sum is 1. NaN gives 0 and values beyond the int range
// stop at its ends.
TEST(CoreGeometry, FloatToIntConversionsSaturate) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    float value;
    int trunc, round;
  } cases[] = {
      {2.5f, 2, 3},   {-2.5f, -2, -3}, {-2.7f, -2, -3}, {0.49999997f, 0, 0},
      {nan, 0, 0},    {1e20f, INT_MAX, INT_MAX},       {-1e20f, INT_MIN, INT_MIN},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(facecore::truncToInt(c.value), c.trunc) << c.value;
    EXPECT_EQ(facecore::roundToInt(c.value), c.round) << c.value;
  }
}

TEST(CoreGeometry, ProcessLandmarksMapsIntoTheCrop) {
  const std::vector<float> values = {0.0f, 0.0f, 1.0f, 1.0f, 0.5f, 0.25f, 0.0049f, 0.0051f};
  // The list starts with a stale point to show that the mapping replaces the content instead of
  // appending to it.
  PointList points = {{7, 7}};
  processLandmarks(values.data(), 4, 108, 100, 46, 77, points);
  ASSERT_EQ(points.size(), 4u);
  EXPECT_EQ(points[0], std::make_pair(46, 77));
  EXPECT_EQ(points[1], std::make_pair(154, 177));
  EXPECT_EQ(points[2], std::make_pair(100, 102));
  // 0.0049 * 108 = 0.53 rounds up; 0.0051 * 100 = 0.51 rounds up.
  EXPECT_EQ(points[3], std::make_pair(47, 78));

  // The PFLD mapping also takes off the padding: x is 1.0 * 144 + 0 - 28 = 116, y is 1.0 * 144 +
  // 10 = 154. Points in the padding stay negative, and the list shrinks from 4 to 2.
  processLandmarks_PFLD(values.data(), 2, 144, 0, 10, 28, 0, points);
  ASSERT_EQ(points.size(), 2u);
  EXPECT_EQ(points[0], std::make_pair(-28, 10));
  EXPECT_EQ(points[1], std::make_pair(116, 154));
}

TEST(CoreImageOps, CropCopiesTheRectangle) {
  // 4 x 3 image, 2 channels; byte value = 10 * row + column * 2 + channel.
  std::vector<unsigned char> image(4 * 3 * 2);
  for (int y = 0; y < 3; ++y)
    for (int x = 0; x < 4; ++x)
      for (int c = 0; c < 2; ++c) image[(y * 4 + x) * 2 + c] = static_cast<unsigned char>(10 * y + 2 * x + c);
  // The right and bottom edges are exclusive: 1 to 3 takes columns 1 and 2 of rows 1 and 2, so the
  // first byte is 10 * 1 + 2 * 1 = 12.
  const std::vector<unsigned char> crop = cropImage(image.data(), 4, 3, 2, 1, 1, 3, 3);
  const std::vector<unsigned char> expected = {12, 13, 14, 15, 22, 23, 24, 25};
  EXPECT_EQ(crop, expected);
}

TEST(CoreImageOps, CropRefusesRectanglesOutsideTheImage) {
  std::vector<unsigned char> image(4 * 3 * 3, 9);
  struct Case {
    int x1, y1, x2, y2;
  } cases[] = {{-1, 0, 2, 2}, {0, -1, 2, 2}, {0, 0, 5, 2}, {0, 0, 2, 4}, {2, 0, 2, 2}, {3, 2, 1, 1}};
  // The cases cross the four borders in turn, then give a zero width and reversed corners. Each is
  // refused with an empty result, not cut to fit.
  for (const Case& c : cases) {
    EXPECT_TRUE(cropImage(image.data(), 4, 3, 3, c.x1, c.y1, c.x2, c.y2).empty());
  }
  EXPECT_TRUE(cropImage(nullptr, 4, 3, 3, 0, 0, 2, 2).empty());
  EXPECT_TRUE(cropImage(image.data(), 4, 3, 0, 0, 0, 2, 2).empty());
  // The full image is the largest rectangle accepted.
  EXPECT_EQ(cropImage(image.data(), 4, 3, 3, 0, 0, 4, 3), image);
}

TEST(CoreImageOps, PadPlacesTheImageInZeros) {
  const std::vector<unsigned char> image = {1, 2, 3, 4};  // 2 x 2, one channel
  // The padding arguments are top 1, bottom 0, left 2 and right 1, so the result is 2 + 2 + 1 = 5
  // wide and 1 + 2 + 0 = 3 high.
  const std::vector<unsigned char> padded = padImage(image.data(), 2, 2, 1, 1, 0, 2, 1);
  const std::vector<unsigned char> expected = {0, 0, 0, 0, 0,  //
                                               0, 0, 1, 2, 0,  //
                                               0, 0, 3, 4, 0};
  EXPECT_EQ(padded, expected);
  EXPECT_TRUE(padImage(image.data(), 2, 2, 1, -1, 0, 0, 0).empty());
  EXPECT_TRUE(padImage(nullptr, 2, 2, 1, 0, 0, 0, 0).empty());
}
