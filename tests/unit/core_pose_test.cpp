// Head pose: preconditions, the solver's rotation vector to angles, and the
// geometric fallback.
#include <cmath>
#include <string>

#include <gtest/gtest.h>

#include "core/FacePose.h"

namespace {

// Multiplying by it turns degrees into the radians of a rotation vector, dividing turns them back:
// 0.2 / kDegree is 11.46 degrees.
constexpr float kDegree = 3.14159265358979f / 180.0f;

// A frontal face: level eyes 96/97, nose midway between them, mouth below.
PointList frontalFace() {
  PointList p(98, {120, 120});
  p[96] = {100, 100};
  p[97] = {160, 100};
  p[60] = {90, 100};
  p[72] = {170, 100};
  p[54] = {130, 130};
  p[76] = {110, 160};
  p[82] = {150, 160};
  p[16] = {130, 200};
  return p;
}

HeadPose poseFromVector(float r0, float r1, float r2, std::string* out) {
  const float r[3] = {r0, r1, r2};
  testing::internal::CaptureStdout();
  const HeadPose pose = facecore::poseFromRotationVector(r, 3, frontalFace());
  *out = testing::internal::GetCapturedStdout();
  return pose;
}

// A tolerance of 0 turns the comparison into exact equality, which the tests of zeros and of
// returned poses rely on.
void expectPose(const HeadPose& pose, float pitch, float yaw, float roll, float tolerance) {
  EXPECT_NEAR(pose.pitch, pitch, tolerance);
  EXPECT_NEAR(pose.yaw, yaw, tolerance);
  EXPECT_NEAR(pose.roll, roll, tolerance);
}

}  // namespace

// Each case moves one of six points out of the range 0 to 9999. Empty stdout matters as much as
// the zero pose, because a conversion that succeeds prints a line.
TEST(CorePose, PreconditionsGiveZeroWithoutSolving) {
  struct Case {
    int index;
    std::pair<int, int> point;
  } cases[] = {{96, {10000, 100}}, {97, {100, -1}}, {54, {-5, 130}},
               {76, {110, 10000}}, {82, {150, -1}}, {16, {130, 10000}}};
  for (const Case& c : cases) {
    PointList points = frontalFace();
    points[c.index] = c.point;
    testing::internal::CaptureStdout();
    const HeadPose pose = calculateFacePose(points, 640, 480);
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << c.index;
    expectPose(pose, 0, 0, 0, 0);
  }
  PointList short72 = frontalFace();
  // Indices end at 71 now, so points 72 to 97 do not exist and the size has to be checked before
  // any of them is read.
  short72.resize(72);
  expectPose(calculateFacePose(short72, 640, 480), 0, 0, 0, 0);
  // 9999 is still inside.
  PointList edge = frontalFace();
  edge[96].first = 9999;
  EXPECT_TRUE(facecore::facePoseInputValid(edge));
}

// Components are taken as pitch, yaw and roll in that order, turned into degrees and scaled by
// 0.8: 40 degrees gives 32, 0.2 radians gives 11.46 * 0.8 = 9.17.
TEST(CorePose, RotationVectorToAngles) {
  struct Case {
    float r0, r1, r2;
    float pitch, yaw, roll;
  } cases[] = {
      {0, 0, 75 * kDegree, 0, 0, 45},            // roll 60 after the 0.8 scaling: clamped to 45
      {0, 0, 40 * kDegree, 0, 0, 32},
      {0.2f, 0, 0, 0.2f / kDegree * 0.8f, 0, 0},
      {170 * kDegree, 0, 0, -8, 0, 0},           // 170 wraps to -10
      {0, -30 * kDegree, 0, 0, -24, 0},
  };
  for (const Case& c : cases) {
    std::string out;
    const HeadPose pose = poseFromVector(c.r0, c.r1, c.r2, &out);
    expectPose(pose, c.pitch, c.yaw, c.roll, 1e-3f);
    EXPECT_EQ(out, "VYNTRX solvePnP结果有效\n");
  }
}

// A missing vector, one without length, one below the length limit and one with two components all
// end in the geometric fallback, with a zero pose as its current value.
TEST(CorePose, UnusableRotationFallsBack) {
  const HeadPose fallback = facecore::fallbackFacePose(frontalFace(), HeadPose{});
  const float zero[3] = {0, 0, 0};
  const float tiny[3] = {1e-7f, 0, 0};
  const float two[2] = {0.3f, 0.1f};
  struct Case {
    const float* r;
    size_t count;
  } cases[] = {{nullptr, 0}, {zero, 3}, {tiny, 3}, {two, 2}};
  for (const Case& c : cases) {
    testing::internal::CaptureStdout();
    const HeadPose pose = facecore::poseFromRotationVector(c.r, c.count, frontalFace());
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    expectPose(pose, fallback.pitch, fallback.yaw, fallback.roll, 0);
  }
}

TEST(CorePose, FallbackOfAFrontalFace) {
  // Level eyes: roll 0. Nose midway: both yaw terms 0. Pitch:
  // asin(0.375) = 22.02 + 6 / 60 * 6 + (1.3 - 1.25) / 1.3 * 4.
  const HeadPose pose = facecore::fallbackFacePose(frontalFace(), HeadPose{});
  EXPECT_EQ(pose.roll, 0.0f);
  EXPECT_EQ(pose.yaw, 0.0f);
  EXPECT_NEAR(pose.pitch, 22.778f, 1e-3f);
}

TEST(CorePose, FallbackTiltsAndTurns) {
  PointList tilted = frontalFace();
  tilted[97] = {160, 160};  // 45 degrees down to the right
  EXPECT_NEAR(facecore::fallbackFacePose(tilted, HeadPose{}).roll, 45.0f, 1e-4f);
  PointList turned = frontalFace();
  // The nose is now 20 right of the eyes' midpoint 130, 10 from point 97 and 50 from point 96
  // along x.
  turned[54] = {150, 130};  // nose toward point 97
  // atan(20 / 30) = 33.69, plus (10 - 50) / 61 * 15 = -9.836.
  EXPECT_NEAR(facecore::fallbackFacePose(turned, HeadPose{}).yaw, 23.854f, 1e-3f);
}

TEST(CorePose, FallbackGuards) {
  // Non-zero values tell a returned current pose from a zero one. Each face below has one length
  // of zero: eyes to chin, eye to eye, corner to corner.
  const HeadPose current{1, 2, 3};
  PointList chinOnEyes = frontalFace();
  chinOnEyes[16] = {130, 100};
  expectPose(facecore::fallbackFacePose(chinOnEyes, current), 1, 2, 3, 0);
  PointList sameEyes = frontalFace();
  sameEyes[97] = sameEyes[96];
  expectPose(facecore::fallbackFacePose(sameEyes, current), 1, 2, 3, 0);
  PointList sameCorners = frontalFace();
  sameCorners[72] = sameCorners[60];
  expectPose(facecore::fallbackFacePose(sameCorners, current), 1, 2, 3, 0);
}

// A mouth level with the eyes makes the divisor of the pitch ratio 0. Infinity must end at 90 and
// NaN at -90; NaN fails every ordered comparison, so rewriting the clamp with its operands in
// another order can change the second result.
TEST(CorePose, FallbackWithTheMouthOnTheEyeLineClampsPitch) {
  PointList mouthUp = frontalFace();
  mouthUp[76] = {110, 100};
  mouthUp[82] = {150, 100};
  EXPECT_EQ(facecore::fallbackFacePose(mouthUp, HeadPose{}).pitch, 90.0f);  // 30 / 0
  mouthUp[54] = {130, 100};
  EXPECT_EQ(facecore::fallbackFacePose(mouthUp, HeadPose{}).pitch, -90.0f);  // 0 / 0
}
