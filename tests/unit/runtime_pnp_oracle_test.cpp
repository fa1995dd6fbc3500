// CV::solvePnP against OpenCV's iterative solvePnP (the oracle) on a table
// of synthetic poses: the pose stage's six face points under turned heads,
// distances and pixel noise, and general point sets with distorting
// cameras and planar targets. The solver's pieces (rotation vectors and
// their derivatives, the projection's Jacobian) are checked against
// OpenCV's and against finite differences.
#include <cmath>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "pnp_oracle.h"
#include "runtime/PoseSolver.h"

namespace {

using pnp_oracle::Difference;
using pnp_oracle::Pose;

constexpr double kPi = 3.14159265358979323846;
constexpr double kMaxDegrees = 0.01;
constexpr double kMaxTranslation = 1e-3;

// Row-major rotation about one axis.
void axisRotation(int axis, double radians, double R[9]) {
  const double c = std::cos(radians), s = std::sin(radians);
  const int a = (axis + 1) % 3, b = (axis + 2) % 3;
  for (int k = 0; k < 9; ++k) R[k] = 0;
  R[axis * 3 + axis] = 1;
  R[a * 3 + a] = c;
  R[a * 3 + b] = -s;
  R[b * 3 + a] = s;
  R[b * 3 + b] = c;
}

void multiply(const double A[9], const double B[9], double out[9]) {
  double m[9];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) m[i * 3 + j] = A[i * 3] * B[j] + A[i * 3 + 1] * B[3 + j] + A[i * 3 + 2] * B[6 + j];
  for (int k = 0; k < 9; ++k) out[k] = m[k];
}

// Pixels of object points under (R, t) through a pinhole camera, with
// OpenCV's projection so that distortion means the same on both sides.
std::vector<float> projectWithOpenCv(const std::vector<float>& object, const double R[9], const double t[3],
                                     const float camera[9], const std::vector<float>& dist) {
  cv::Mat rvec;
  cv::Rodrigues(cv::Mat(3, 3, CV_64F, const_cast<double*>(R)), rvec);
  cv::Mat o;
  cv::Mat(static_cast<int>(object.size() / 3), 3, CV_32F, const_cast<float*>(object.data())).convertTo(o, CV_64F);
  cv::Mat points;  // double points for double object points
  cv::Mat d;
  if (!dist.empty()) d = cv::Mat(1, static_cast<int>(dist.size()), CV_32F, const_cast<float*>(dist.data()));
  cv::projectPoints(o, rvec, cv::Mat(3, 1, CV_64F, const_cast<double*>(t)),
                    cv::Mat(3, 3, CV_32F, const_cast<float*>(camera)), d, points);
  std::vector<float> image;
  for (int i = 0; i < points.rows; ++i) {
    const cv::Point2d p = points.at<cv::Point2d>(i);
    image.push_back(static_cast<float>(p.x));
    image.push_back(static_cast<float>(p.y));
  }
  return image;
}

struct Tally {
  int cases = 0;
  double degrees = 0, translation = 0;
  void add(const Difference& d) {
    ++cases;
    degrees = std::max(degrees, d.degrees);
    translation = std::max(translation, d.translation);
  }
};

// Both solvers on one input: both answer or both refuse, and answers agree.
void expectAgreement(const std::string& what, const std::vector<float>& object, const std::vector<float>& image,
                     const float camera[9], const std::vector<float>& dist, Tally& tally) {
  const Pose ours = pnp_oracle::runtimePose(object, image, camera, dist);
  const Pose oracle = pnp_oracle::openCvPose(object, image, camera, dist);
  ASSERT_EQ(ours.ok, oracle.ok) << what;
  if (!oracle.ok) return;
  const Difference d = pnp_oracle::difference(ours, oracle);
  tally.add(d);
  EXPECT_LT(d.degrees, kMaxDegrees) << what;
  EXPECT_LT(d.translation, kMaxTranslation) << what;
}

TEST(RuntimePnPOracle, FacePointsAgreeWithOpenCvOverATableOfHeadPoses) {
  const std::vector<float> model(pnp_oracle::kFaceModel, pnp_oracle::kFaceModel + 18);
  // The true camera of the frame; the solver gets the camera the pose
  // stage builds from the points themselves, as on a real frame.
  const float frameCamera[9] = {600, 0, 240, 0, 600, 320, 0, 0, 1};
  const double pitches[] = {-35, -15, 0, 10, 30};
  const double yaws[] = {-50, -25, -5, 0, 20, 45};
  const double rolls[] = {-30, 0, 12, 40};
  const double distances[] = {700, 1500, 4000};
  enum Noise { kExact, kWholePixels, kJitter };
  std::mt19937 rng(26);
  std::uniform_real_distribution<double> jitter(-2.0, 2.0);
  Tally tally;
  for (double pitch : pitches)
    for (double yaw : yaws)
      for (double roll : rolls)
        for (double z : distances)
          for (Noise noise : {kExact, kWholePixels, kJitter}) {
            // The face model's y is up and its z towards the viewer; the
            // camera's y is down and its z into the scene: half a turn
            // about x faces the model to the camera, then the head turns.
            double R[9], A[9], B[9], C[9], flip[9];
            axisRotation(0, kPi, flip);
            axisRotation(0, pitch * kPi / 180, A);
            axisRotation(1, yaw * kPi / 180, B);
            axisRotation(2, roll * kPi / 180, C);
            multiply(C, B, R);
            multiply(R, A, R);
            multiply(flip, R, R);
            const double t[3] = {z * 0.04, -z * 0.03, z};
            std::vector<float> image = projectWithOpenCv(model, R, t, frameCamera, {});
            for (float& v : image) {
              if (noise == kWholePixels) v = std::round(v);
              if (noise == kJitter) v = std::round(v + static_cast<float>(jitter(rng)));
            }
            float camera[9];
            pnp_oracle::faceCamera(image, camera);
            if (!(camera[0] > 0)) continue;  // eye corners on one pixel: no camera
            char what[160];
            std::snprintf(what, sizeof what, "pitch %g yaw %g roll %g at %g, noise %d", pitch, yaw, roll, z,
                          static_cast<int>(noise));
            expectAgreement(what, model, image, camera, {0, 0, 0, 0}, tally);
          }
  std::printf("face poses: %d cases, largest differences %.2e degrees, %.2e of the translation\n", tally.cases,
              tally.degrees, tally.translation);
  EXPECT_GT(tally.cases, 1000);
}

TEST(RuntimePnPOracle, GeneralPointSetsAgreeWithOpenCv) {
  // Random rotations and point clouds in front of cameras with and without
  // distortion (4, 5 and 8 coefficients), and planar targets of 4 and 6
  // points, which take the homography start.
  std::mt19937 rng(2026);
  std::normal_distribution<double> gauss(0.0, 1.0);
  std::uniform_real_distribution<double> uniform(-1.0, 1.0);
  const std::vector<std::vector<float>> distortions = {
      {}, {0, 0, 0, 0}, {-0.12f, 0.03f, 0.001f, -0.002f}, {0.08f, -0.05f, -0.001f, 0.0015f, 0.01f},
      {0.05f, -0.02f, 0.001f, 0.001f, 0.004f, 0.02f, -0.01f, 0.003f}};
  struct Shape {
    const char* name;
    int points;
    bool planar;
  } shapes[] = {{"cloud of 6", 6, false}, {"cloud of 10", 10, false}, {"plane of 4", 4, true},
                {"plane of 6", 6, true}, {"plane of 9", 9, true}};
  Tally tally;
  for (const Shape& shape : shapes)
    for (size_t di = 0; di < distortions.size(); ++di)
      for (int trial = 0; trial < 12; ++trial) {
        std::vector<float> object;
        for (int p = 0; p < shape.points; ++p) {
          object.push_back(static_cast<float>(uniform(rng) * 100));
          object.push_back(static_cast<float>(uniform(rng) * 100));
          object.push_back(shape.planar ? 0.f : static_cast<float>(uniform(rng) * 60));
        }
        // Clouds: a rotation axis anywhere and an angle up to 0.9 of half a
        // turn. Planes: a tilt of up to 1 radian about an axis in the
        // plane, then a turn about the line of sight (a plane seen nearly
        // edge-on fixes no pose).
        double axis[3] = {gauss(rng), gauss(rng), shape.planar ? 0.0 : gauss(rng)};
        const double norm = std::sqrt(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2]);
        const double angle = shape.planar ? (uniform(rng) + 1) * 0.5 : (uniform(rng) * 0.5 + 0.5) * 0.9 * kPi;
        const double rv[3] = {axis[0] / norm * angle, axis[1] / norm * angle, axis[2] / norm * angle};
        double spin[9];
        axisRotation(2, shape.planar ? uniform(rng) * kPi : 0.0, spin);
        double R[9];
        VYNTRX::pose::rotationMatrix(rv, R);
        multiply(spin, R, R);
        const double t[3] = {uniform(rng) * 40, uniform(rng) * 40, 300 + (uniform(rng) + 1) * 350};
        const float camera[9] = {static_cast<float>(500 + 300 * (uniform(rng) + 1)), 0, 320, 0,
                                 static_cast<float>(500 + 300 * (uniform(rng) + 1)), 240, 0, 0, 1};
        std::vector<float> image = projectWithOpenCv(object, R, t, camera, distortions[di]);
        for (float& v : image) v += static_cast<float>(gauss(rng) * 0.3);
        char what[160];
        std::snprintf(what, sizeof what, "%s, %zu distortion coefficients, trial %d", shape.name,
                      distortions[di].size(), trial);
        expectAgreement(what, object, image, camera, distortions[di], tally);
      }
  std::printf("general sets: %d cases, largest differences %.2e degrees, %.2e of the translation\n", tally.cases,
              tally.degrees, tally.translation);
  EXPECT_GT(tally.cases, 250);
}

TEST(RuntimePnPOracle, FewerThanSixPointsOffAPlaneAreRefusedLikeOpenCv) {
  // OpenCV's linear start needs six points off a plane; both refuse five.
  const std::vector<float> object(pnp_oracle::kFaceModel, pnp_oracle::kFaceModel + 15);
  const std::vector<float> image = {240, 300, 238, 420, 180, 250, 300, 250, 200, 360};
  const float camera[9] = {264, 0, 240, 0, 264, 250, 0, 0, 1};
  const Pose ours = pnp_oracle::runtimePose(object, image, camera, {0, 0, 0, 0});
  const Pose oracle = pnp_oracle::openCvPose(object, image, camera, {0, 0, 0, 0});
  EXPECT_FALSE(oracle.ok);
  EXPECT_FALSE(ours.ok);
}

TEST(RuntimePnPPieces, RotationVectorsMatchOpenCvRodriguesBothWays) {
  // Angles from none through tiny to half a turn (the two-way branch of
  // the inverse), on several axes.
  const double angles[] = {0, 1e-9, 1e-4, 0.3, 1.5, 3.0, 3.1415, kPi};
  const double axes[][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {0.6, -0.8, 0}, {-0.2, 0.5, 0.84}, {0.1, 0.1, -0.99}};
  for (double angle : angles)
    for (const auto& a : axes) {
      const double n = std::sqrt(a[0] * a[0] + a[1] * a[1] + a[2] * a[2]);
      const double r[3] = {a[0] / n * angle, a[1] / n * angle, a[2] / n * angle};
      double ours[9];
      VYNTRX::pose::rotationMatrix(r, ours);
      cv::Mat theirs;
      cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(r)), theirs);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(ours[k], theirs.at<double>(k / 3, k % 3), 1e-12) << angle;
      double back[3];
      VYNTRX::pose::rotationVector(ours, back);
      cv::Mat theirsBack;
      cv::Rodrigues(theirs, theirsBack);
      // Away from half a turn the vector is unique; at it, r and -r are the
      // same rotation, so compare the matrices they give.
      double again[9];
      VYNTRX::pose::rotationMatrix(back, again);
      for (int k = 0; k < 9; ++k) EXPECT_NEAR(again[k], ours[k], 1e-6) << angle;
      if (angle < 3.1) {
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(back[k], theirsBack.at<double>(k), 1e-7) << angle;
      }
    }
}

TEST(RuntimePnPPieces, ProjectionJacobianMatchesFiniteDifferences) {
  const double object[] = {0, 0, 0, 0, -330, -65, -225, 170, -135, 150, -150, -125};
  VYNTRX::pose::Camera camera;
  camera.fx = 610;
  camera.fy = 590;
  camera.cx = 240;
  camera.cy = 320;
  const double coefficients[] = {-0.1, 0.02, 0.001, -0.002, 0.005, 0.01, -0.004, 0.002};
  for (int i = 0; i < 8; ++i) camera.k[i] = coefficients[i];
  const double rotations[][3] = {{3.0, 0.1, -0.05}, {0, 0, 0}, {0.2, -0.4, 0.1}, {-2.9, 0.4, 0.3}};
  for (const auto& rv : rotations) {
    double p[6] = {rv[0], rv[1], rv[2], 30, -20, 1500};
    double pixels[8], jacobian[48];
    VYNTRX::pose::project(object, 4, p, p + 3, camera, pixels, jacobian);
    for (int j = 0; j < 6; ++j) {
      const double h = j < 3 ? 1e-6 : 1e-3;
      double plus[6], minus[6], up[8], down[8];
      for (int k = 0; k < 6; ++k) plus[k] = minus[k] = p[k];
      plus[j] += h;
      minus[j] -= h;
      VYNTRX::pose::project(object, 4, plus, plus + 3, camera, up, nullptr);
      VYNTRX::pose::project(object, 4, minus, minus + 3, camera, down, nullptr);
      for (int row = 0; row < 8; ++row) {
        const double numeric = (up[row] - down[row]) / (2 * h);
        EXPECT_NEAR(jacobian[row * 6 + j], numeric, 1e-4 * (1 + std::fabs(numeric)))
            << "rotation " << rv[0] << " parameter " << j << " row " << row;
      }
    }
  }
}

}  // namespace
