/*
 * Turns the solver's rotation vector into pitch, yaw and roll, or estimates them from distances
 * between landmarks when the vector is unusable. poseFromRotationVector goes from vector to matrix
 * to Euler angles and hands over to fallbackFacePose at each check that fails. The functions keep
 * no state, but they index the points directly, so facePoseInputValid has to accept the points
 * first.
 */
#include <cmath>
#include <iostream>

#include "core/FacePose.h"

namespace facecore {
namespace {

constexpr double kPi = 3.14159265358979323846;

// A NaN clamps to the lower bound.
float clampAngle(float value, float low, float high) {
  // Negated because value < low is false for NaN, which would then pass both tests.
  if (!(value >= low)) return low;
  if (value > high) return high;
  return value;
}

// Brings a half turn back to a frontal reading: 170 becomes -10, while 90 and -90 stay. Inputs
// come from atan2, so one step is enough.
float wrapToHalfTurn(float degrees) {
  while (degrees > 90.0f) degrees -= 180.0f;
  while (degrees < -90.0f) degrees += 180.0f;
  return degrees;
}

float x(const PointList& p, int i) { return static_cast<float>(p[i].first); }
float y(const PointList& p, int i) { return static_cast<float>(p[i].second); }

float distance(const PointList& p, int a, int b) {
  const float dx = x(p, b) - x(p, a);
  const float dy = y(p, b) - y(p, a);
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace

float toDegrees(float radians) {
  return static_cast<float>(static_cast<double>(radians * 180.0f) / kPi);
}

bool facePoseInputValid(const PointList& points) {
  if (points.size() < 98) return false;
  for (int i : {96, 97, 54, 76, 82, 16}) {
    const auto& p = points[i];
    if (p.first < 0 || p.first >= 10000 || p.second < 0 || p.second >= 10000) return false;
  }
  return true;
}

HeadPose fallbackFacePose(const PointList& p, HeadPose current) {
  const float eyeMidY = (y(p, 96) + y(p, 97)) / 2.0f;
  const float chinDrop = std::fabs(y(p, 16) - eyeMidY);
  if (chinDrop < 1.0f) return current;
  const float eyeSpan = distance(p, 96, 97);
  // eyeSpan and cornerSpan are divisors below, hence the one-pixel minimum.
  if (eyeSpan < 1.0f) return current;
  const float cornerSpan = distance(p, 60, 72);
  if (cornerSpan < 1.0f) return current;

  const float roll = toDegrees(std::atan2(y(p, 97) - y(p, 96), x(p, 97) - x(p, 96)));

  const float eyeMidX = (x(p, 96) + x(p, 97)) / 2.0f;
  const float q = std::fabs(x(p, 97) - x(p, 54));
  const float r = std::fabs(x(p, 54) - x(p, 96));
  // With eyes at x 100 and 200 on one row and the nose at 175, the arctangent gives 26.6 degrees
  // and the asymmetry term -7.4, so yaw is about 19.1. The + 1 keeps the divisor above zero.
  const float yaw = toDegrees(std::atan((x(p, 54) - eyeMidX) / (eyeSpan * 0.5f))) +
                    (q - r) / (q + r + 1.0f) * 50.0f * 0.3f;

  const float mouthMidY = (y(p, 76) + y(p, 82)) / 2.0f;
  const float mouthDrop = std::fabs(mouthMidY - eyeMidY);
  // A mouth drop of 1.6 eye spans means no tilt; 80 against a span of 100 gives 0.5, or 30
  // degrees. The clamp keeps asin inside its domain.
  const float tilt = clampAngle((1.6f - mouthDrop / eyeSpan) / 1.6f, -1.0f, 1.0f);
  // The two corrections vanish when the nose lies 0.4 of the mouth drop below the eye line and the
  // chin drop is 1.3 corner spans.
  const float pitch = toDegrees(std::asin(tilt)) +
                      (y(p, 54) - eyeMidY - 0.4f * mouthDrop) / mouthDrop * 20.0f * 0.3f +
                      (1.3f - chinDrop / cornerSpan) / 1.3f * 20.0f * 0.2f;

  return HeadPose{clampAngle(pitch, -90.0f, 90.0f), clampAngle(yaw, -180.0f, 180.0f),
                  clampAngle(roll, -180.0f, 180.0f)};
}

HeadPose poseFromRotationVector(const float* rotation, size_t count, const PointList& points) {
  if (rotation == nullptr || count != 3) return fallbackFacePose(points, HeadPose{});
  const float r0 = rotation[0], r1 = rotation[1], r2 = rotation[2];
  const float theta = std::sqrt(r0 * r0 + r1 * r1 + r2 * r2);
  if (!(theta > 1e-6f)) return fallbackFacePose(points, HeadPose{});

  const double kx = static_cast<double>(r0) / theta;
  const double ky = static_cast<double>(r1) / theta;
  const double kz = static_cast<double>(r2) / theta;
  const double c = std::cos(static_cast<double>(theta));
  const double s = std::sin(static_cast<double>(theta));
  const double t = 1.0 - c;
  // Only the matrix entries that the Euler formulas below read are computed.
  const double m00 = kx * kx * t + c;
  const double m10 = kx * ky * t + kz * s;
  const double m20 = kx * kz * t - ky * s;
  const double m11 = ky * ky * t + c;
  const double m12 = ky * kz * t - kx * s;
  const double m21 = ky * kz * t + kx * s;
  const double m22 = kz * kz * t + c;

  const double sy = std::sqrt(m00 * m00 + m10 * m10);
  double ax, ay, az;
  // sy is the cosine of the y angle. Near zero, the x and z turns share one axis and cannot be
  // told apart, so z is set to 0.
  if (sy >= 1e-6) {
    ax = std::atan2(m21, m22);
    ay = std::atan2(-m20, sy);
    az = std::atan2(m10, m00);
  } else {
    ax = std::atan2(-m12, m11);
    ay = std::atan2(-m20, sy);
    az = 0.0;
  }

  const float pitch = wrapToHalfTurn(toDegrees(static_cast<float>(ax))) * 0.8f;
  const float yaw = wrapToHalfTurn(toDegrees(static_cast<float>(ay))) * 0.8f;
  const float roll = wrapToHalfTurn(toDegrees(static_cast<float>(az))) * 0.8f;

  // After wrapping and scaling, no angle exceeds 72 degrees, so this test fails only for NaN.
  const bool inRange = std::fabs(pitch) <= 90.0f && std::fabs(yaw) <= 90.0f && std::fabs(roll) <= 180.0f;
  const bool allZero = pitch == 0.0f && yaw == 0.0f && roll == 0.0f;
  if (!inRange || allZero) return fallbackFacePose(points, HeadPose{pitch, yaw, roll});

  std::cout << "VYNTRX solvePnP结果有效" << std::endl;
  return HeadPose{clampAngle(pitch, -90.0f, 90.0f), clampAngle(yaw, -90.0f, 90.0f),
                  clampAngle(roll, -45.0f, 45.0f)};
}

}  // namespace facecore
