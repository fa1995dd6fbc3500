#pragma once
// The runtime's CV::solvePnP beside OpenCV's calib3d solvePnP (the oracle)
// on the same float arrays, and how far the two poses lie apart: the angle
// of the rotation between them and the distance of the translations as a
// fraction of the oracle's.
#include <cmath>
#include <vector>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "runtime/VYNTRX.h"

namespace pnp_oracle {

// The six-point face model of the pose stage, in model units.
inline const float kFaceModel[18] = {0,    0,    0,    0,    -330, -65,  -225, 170,  -135,
                                     225,  170,  -135, -150, -150, -125, 150,  -150, -125};

struct Pose {
  bool ok = false;
  double r[3] = {0, 0, 0};
  double t[3] = {0, 0, 0};
};

struct Difference {
  double degrees = 0;      // angle of R_a⁻¹ R_b
  double translation = 0;  // |t_a - t_b| / |t_b|
};

inline Pose runtimePose(const std::vector<float>& object, const std::vector<float>& image, const float camera[9],
                        const std::vector<float>& dist) {
  namespace Express = VYNTRX::Express;
  const int n = static_cast<int>(image.size() / 2);
  auto result = VYNTRX::CV::solvePnP(Express::_Const(object.data(), {n, 3}), Express::_Const(image.data(), {n, 2}),
                                     Express::_Const(camera, {3, 3}),
                                     Express::_Const(dist.data(), {static_cast<int>(dist.size()), 1}), false);
  Pose pose;
  const float* r = result.first ? result.first->readMap<float>() : nullptr;
  const float* t = result.second ? result.second->readMap<float>() : nullptr;
  if (r == nullptr || t == nullptr) return pose;
  for (int i = 0; i < 3; ++i) {
    pose.r[i] = r[i];
    pose.t[i] = t[i];
  }
  pose.ok = true;
  return pose;
}

// OpenCV's iterative solver on the same 32-bit arrays, its answer rounded
// to float as the runtime returns it.
inline Pose openCvPose(const std::vector<float>& object, const std::vector<float>& image, const float camera[9],
                       const std::vector<float>& dist) {
  const int n = static_cast<int>(image.size() / 2);
  const cv::Mat o(n, 3, CV_32F, const_cast<float*>(object.data()));
  const cv::Mat i(n, 2, CV_32F, const_cast<float*>(image.data()));
  const cv::Mat c(3, 3, CV_32F, const_cast<float*>(camera));
  cv::Mat d;
  if (!dist.empty()) d = cv::Mat(1, static_cast<int>(dist.size()), CV_32F, const_cast<float*>(dist.data()));
  Pose pose;
  cv::Mat rvec, tvec;
  try {
    if (!cv::solvePnP(o, i, c, d, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) return pose;
  } catch (const cv::Exception&) {
    return pose;
  }
  for (int k = 0; k < 3; ++k) {
    pose.r[k] = static_cast<float>(rvec.at<double>(k));
    pose.t[k] = static_cast<float>(tvec.at<double>(k));
  }
  pose.ok = true;
  return pose;
}

inline Difference difference(const Pose& a, const Pose& b) {
  cv::Mat Ra, Rb;
  cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(a.r)), Ra);
  cv::Rodrigues(cv::Mat(3, 1, CV_64F, const_cast<double*>(b.r)), Rb);
  const cv::Mat between = Ra.t() * Rb;
  const double c = std::max(-1.0, std::min(1.0, (cv::trace(between)[0] - 1) / 2));
  Difference d;
  // acos loses precision near 0; the sine part of the rotation keeps it.
  const double s = 0.5 * std::sqrt(std::pow(between.at<double>(2, 1) - between.at<double>(1, 2), 2) +
                                   std::pow(between.at<double>(0, 2) - between.at<double>(2, 0), 2) +
                                   std::pow(between.at<double>(1, 0) - between.at<double>(0, 1), 2));
  d.degrees = std::atan2(s, c) * 180 / CV_PI;
  const double dt = std::sqrt(std::pow(a.t[0] - b.t[0], 2) + std::pow(a.t[1] - b.t[1], 2) + std::pow(a.t[2] - b.t[2], 2));
  d.translation = dt / std::sqrt(b.t[0] * b.t[0] + b.t[1] * b.t[1] + b.t[2] * b.t[2]);
  return d;
}

// The camera the pose stage builds from the six image points it passes
// (nose, chin, eye corners, mouth corners): focal length 2.2 times the eye
// corners' distance, centre at their midpoint.
inline void faceCamera(const std::vector<float>& image, float camera[9]) {
  const double dx = double(image[4]) - image[6], dy = double(image[5]) - image[7];
  const float f = static_cast<float>(2.2 * std::sqrt(dx * dx + dy * dy));
  const float values[9] = {f, 0, (image[4] + image[6]) / 2, 0, f, (image[5] + image[7]) / 2, 0, 0, 1};
  for (int k = 0; k < 9; ++k) camera[k] = values[k];
}

}  // namespace pnp_oracle
