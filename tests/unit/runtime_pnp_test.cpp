// Express constants and CV::solvePnP on the arrays the pose stage builds.
#include <cmath>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/VYNTRX.h"

namespace {

namespace Express = VYNTRX::Express;
using Express::VARP;

// The six-point face model of the pose stage, in model units.
const float kModel[18] = {0, 0, 0, 0, -330, -65, -225, 170, -135, 225, 170, -135, -150, -150, -125, 150, -150, -125};

// Rotation matrix of a rotation vector (Rodrigues), row major.
void rotationMatrix(const double r[3], double R[9]) {
  // Divides by the angle, so a zero vector would turn the whole matrix into NaN; the rotations
  // used here have angles of about 3.
  const double t = std::sqrt(r[0] * r[0] + r[1] * r[1] + r[2] * r[2]);
  const double k[3] = {r[0] / t, r[1] / t, r[2] / t};
  const double c = std::cos(t), s = std::sin(t);
  // The cross-product matrix of the unit axis. The loop below adds up cos * I + (1 - cos) * k * kT
  // + sin * K, which keeps the result row major like K.
  const double K[9] = {0, -k[2], k[1], k[2], 0, -k[0], -k[1], k[0], 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) R[i * 3 + j] = (i == j ? c : 0) + (1 - c) * k[i] * k[j] + s * K[i * 3 + j];
}

TEST(RuntimeSolvePnP, RecoversAKnownRotationFromSixProjectedPoints) {
  // A head turned by a known rotation and projected through the camera the
  // pose stage builds from the projection itself: focal length 2.2 x the
  // distance of the eye corners (points 3 and 4) in the image, centre at
  // their midpoint. For such a camera the eye-corner midpoint lies on the
  // optical axis and the corners' normalised distance is 1 / 2.2, so the
  // translation is adjusted until both hold; f and the centre are then free.
  const double rotations[][3] = {{3.0, 0.1, -0.05}, {2.9, -0.25, 0.2}, {-3.05, 0.05, 0.3}};
  for (const auto& rv : rotations) {
    double R[9];
    rotationMatrix(rv, R);
    // Only a starting guess in front of the camera; the loop below replaces it.
    double t[3] = {0, 0, 1000};
    double n[6][2];
    // Runs a fixed number of rounds without testing for convergence; the two ASSERT_NEAR checks
    // after the projection confirm that it settled.
    for (int iter = 0; iter < 100; ++iter) {
      for (int p = 0; p < 6; ++p) {
        const float* X = &kModel[p * 3];
        double c[3];
        // Row i of R times the model point, plus the translation: the point in camera coordinates,
        // with c[2] as its depth.
        for (int i = 0; i < 3; ++i) c[i] = R[i * 3] * X[0] + R[i * 3 + 1] * X[1] + R[i * 3 + 2] * X[2] + t[i];
        n[p][0] = c[0] / c[2];
        n[p][1] = c[1] / c[2];
      }
      // Indices 2 and 3 are the eye corners, which the description above counts from one.
      const double midX = (n[2][0] + n[3][0]) / 2, midY = (n[2][1] + n[3][1]) / 2;
      const double d = std::hypot(n[2][0] - n[3][0], n[2][1] - n[3][1]);
      // An offset of midX in normalised coordinates is midX * depth in model units, so this brings
      // the midpoint back to the axis. It must use the old depth, the one the projection was made
      // with, so both shifts come before t[2] changes.
      t[0] -= midX * t[2];
      t[1] -= midY * t[2];
      // Apparent size shrinks about in proportion to depth, so the ratio of the measured distance
      // to the wanted one is the correction. Corners 450 units apart, seen face-on at depth 1000,
      // measure 0.45, and 0.45 * 2.2 moves the depth to 990.
      t[2] *= d * 2.2;
    }
    // Any values would do: the same three go into the image points and the camera matrix, and so
    // cancel out.
    const double f = 600, cx = 240, cy = 320;
    float image[12];
    for (int p = 0; p < 6; ++p) {
      image[p * 2] = static_cast<float>(f * n[p][0] + cx);
      image[p * 2 + 1] = static_cast<float>(f * n[p][1] + cy);
    }
    // Elements 4 to 7 are the x and y of the two eye corners. If the loop had not settled, the
    // camera would not match its own construction rule and the comparison below would mean little.
    ASSERT_NEAR(2.2 * std::hypot(image[4] - image[6], image[5] - image[7]), f, 1e-2);
    ASSERT_NEAR((image[4] + image[6]) / 2, cx, 1e-3);
    const float camera[9] = {static_cast<float>(f), 0, static_cast<float>(cx), 0, static_cast<float>(f),
                             static_cast<float>(cy), 0, 0, 1};
    const float distortion[4] = {0, 0, 0, 0};
    auto result = VYNTRX::CV::solvePnP(Express::_Const(kModel, {6, 3}, Express::NHWC),
                                       Express::_Const(image, {6, 2}, Express::NHWC),
                                       Express::_Const(camera, {3, 3}, Express::NHWC),
                                       Express::_Const(distortion, {4, 1}, Express::NHWC), false);
    ASSERT_TRUE(result.first && result.second);
    // The first variable is the rotation vector, the second the translation.
    ASSERT_EQ(result.first->getInfo()->size, 3);
    const float* r = static_cast<const float*>(result.first->readInternal(false));
    ASSERT_NE(r, nullptr);
    // Compare rotations, not vectors: near pi the vector may flip sign.
    const double got[3] = {r[0], r[1], r[2]};
    double G[9];
    rotationMatrix(got, G);
    // All nine elements are compared, so a mirrored or transposed rotation cannot slip through.
    for (int k = 0; k < 9; ++k) EXPECT_NEAR(G[k], R[k], 1e-3) << "element " << k;
    const float* tr = result.second->readMap<float>();
    ASSERT_NE(tr, nullptr);
    // The tolerance is one percent of the depth, about 10 model units at a depth of 1000, on each
    // of the three components.
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(tr[i], t[i], 1e-2 * t[2]) << "translation " << i;
  }
}

TEST(RuntimeSolvePnP, BadInputGivesEmptyVariablesNotNull) {
  const float image[12] = {0};
  const float camera[9] = {500, 0, 240, 0, 500, 320, 0, 0, 1};
  const float nan = std::nanf("");
  // Only one of the nine elements is NaN, so the check for it has to look at single values, not
  // just the shape.
  const float nanCamera[9] = {nan, 0, 240, 0, 500, 320, 0, 0, 1};
  const float dist[4] = {0, 0, 0, 0};
  // Its shape is valid, but with both focal lengths zero there is no way back from pixels to
  // viewing directions.
  const float zeroCamera[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};
  struct Case {
    const char* what;
    VARP object, image, camera, dist;
  } cases[] = {
      {"null object points", nullptr, Express::_Const(image, {6, 2}), Express::_Const(camera, {3, 3}),
       Express::_Const(dist, {4, 1})},
      {"too few points", Express::_Const(kModel, {3, 3}), Express::_Const(image, {3, 2}), Express::_Const(camera, {3, 3}),
       Express::_Const(dist, {4, 1})},
      {"point counts differ", Express::_Const(kModel, {6, 3}), Express::_Const(image, {5, 2}),
       Express::_Const(camera, {3, 3}), Express::_Const(dist, {4, 1})},
      {"camera of 4 elements", Express::_Const(kModel, {6, 3}), Express::_Const(image, {6, 2}),
       Express::_Const(camera, {2, 2}), Express::_Const(dist, {4, 1})},
      {"not a number in the camera", Express::_Const(kModel, {6, 3}), Express::_Const(image, {6, 2}),
       Express::_Const(nanCamera, {3, 3}), Express::_Const(dist, {4, 1})},
      {"int elements", Express::_Const(kModel, {6, 3}, Express::NHWC, VYNTRX::elementTypeOf<int32_t>()),
       Express::_Const(image, {6, 2}), Express::_Const(camera, {3, 3}), Express::_Const(dist, {4, 1})},
      {"three distortion values", Express::_Const(kModel, {6, 3}), Express::_Const(image, {6, 2}),
       Express::_Const(camera, {3, 3}), Express::_Const(dist, {3})},
      {"camera of zero focal length (eye corners on one point)", Express::_Const(kModel, {6, 3}),
       Express::_Const(image, {6, 2}), Express::_Const(zeroCamera, {3, 3}), Express::_Const(dist, {4, 1})},
  };
  for (const Case& c : cases) {
    std::pair<VARP, VARP> result;
    // Both captures are closed again by the next two checks, before the first ASSERT. Leaving the
    // test with a capture still open would disturb the tests that follow.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    result = VYNTRX::CV::solvePnP(c.object, c.image, c.camera, c.dist, false);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.what;
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.what;
    // A failed solve must still return two variables that can be dereferenced; callers recognise
    // it by a size of 0 and null data. Nothing may be printed, unlike the interpreter, which
    // writes one line per refusal.
    ASSERT_TRUE(result.first && result.second) << c.what;
    EXPECT_EQ(result.first->getInfo()->size, 0) << c.what;
    EXPECT_EQ(result.first->readInternal(false), nullptr) << c.what;
    EXPECT_EQ(result.second->readMap<float>(), nullptr) << c.what;
  }
}

TEST(RuntimeExpress, ConstantsCopyTheirDataAndDescribeIt) {
  float data[6] = {1, 2, 3, 4, 5, 6};
  VARP v = Express::_Const(data, {2, 3}, Express::NHWC, VYNTRX::elementTypeOf<float>());
  data[0] = 99;  // the constant holds its own copy
  ASSERT_TRUE(v);
  const Express::Variable::Info* info = v->getInfo();
  EXPECT_EQ(info->dim, (std::vector<int>{2, 3}));
  EXPECT_EQ(info->size, 6);
  EXPECT_EQ(info->order, Express::NHWC);
  EXPECT_EQ(info->type, VYNTRX::elementTypeOf<float>());
  EXPECT_EQ(v->readMap<float>()[0], 1.f);
  EXPECT_EQ(v->readMap<int32_t>(), nullptr);  // asked for the wrong type

  // Null data with a valid shape means zeros, not an error.
  VARP zeros = Express::_Const(nullptr, {4});
  ASSERT_TRUE(zeros);
  EXPECT_EQ(zeros->readMap<float>()[3], 0.f);
  EXPECT_EQ(Express::_Scalar(2.5f)->readMap<float>()[0], 2.5f);
  // A negative extent and a 64-bit float type are both refused with a null variable.
  EXPECT_EQ(Express::_Const(data, {2, -3}), nullptr);
  EXPECT_EQ(Express::_Const(data, {2}, Express::NHWC, VYNTRX::ElementType{VYNTRX::ElementType::FLOAT, 64}), nullptr);
  // A zero extent is valid, unlike a negative one: the variable exists, so it can be dereferenced
  // directly, but it has no data to read.
  EXPECT_EQ(Express::_Const(data, {0})->readInternal(), nullptr);
}

}  // namespace
