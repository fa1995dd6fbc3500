#include "runtime/Express.h"

#include <cmath>
#include <cstring>
#include <new>

#include <opencv2/calib3d.hpp>
#include <opencv2/core.hpp>

#include "runtime/Quiet.h"

namespace VYNTRX {
namespace Express {

Variable::Variable() = default;

Variable::Variable(Info info, std::vector<uint8_t> bytes) : info_(std::move(info)), bytes_(std::move(bytes)) {}

Variable::~Variable() = default;

const void* Variable::readInternal(bool /*forShape*/) const {
  return (info_.size > 0 && !bytes_.empty()) ? bytes_.data() : nullptr;
}

VARP _Const(const void* ptr, INTS shape, Dimensionformat format, ElementType type) {
  if (type != elementTypeOf<float>() && type != elementTypeOf<int32_t>() && type != elementTypeOf<uint8_t>())
    return nullptr;
  int64_t count = 1;
  for (int d : shape) {
    if (d < 0) return nullptr;
    count *= d;
    if (count > (int64_t(1) << 28)) return nullptr;
  }
  try {
    Variable::Info info;
    info.order = format;
    info.dim = shape;
    info.type = type;
    info.size = static_cast<int>(count);
    std::vector<uint8_t> bytes(static_cast<size_t>(count) * type.bytes());
    if (ptr != nullptr && !bytes.empty()) std::memcpy(bytes.data(), ptr, bytes.size());
    return std::make_shared<Variable>(std::move(info), std::move(bytes));
  } catch (...) {
    return nullptr;
  }
}

VARP _Scalar(float value) { return _Const(&value, {}, NHWC); }

}  // namespace Express

namespace CV {
namespace {

using Express::VARP;
using Express::Variable;

VARP emptyVariable() {
  try {
    return std::make_shared<Variable>();
  } catch (...) {
    return nullptr;
  }
}

// The float elements of `v` as a rows × cols matrix, or an empty matrix
// when `v` is null, not float, or holds another element count. The matrix
// views the variable's memory; it is only read.
cv::Mat floatMatrix(const VARP& v, int rows, int cols) {
  if (!v) return cv::Mat();
  const float* data = v->readMap<float>();
  if (data == nullptr || v->getInfo()->size != rows * cols) return cv::Mat();
  for (int k = 0; k < rows * cols; ++k)
    if (!std::isfinite(data[k])) return cv::Mat();
  return cv::Mat(rows, cols, CV_32F, const_cast<float*>(data));
}

std::pair<VARP, VARP> solve(const VARP& objectPoints, const VARP& imagePoints, const VARP& cameraMatrix,
                            const VARP& distCoeffs);

VARP vectorOf(const cv::Mat& m) {
  cv::Mat f;
  m.convertTo(f, CV_32F);
  if (f.total() != 3) return emptyVariable();
  const float values[3] = {f.at<float>(0), f.at<float>(1), f.at<float>(2)};
  for (float x : values)
    if (!std::isfinite(x)) return emptyVariable();
  VARP out = Express::_Const(values, {3});
  return out ? out : emptyVariable();
}

}  // namespace

std::pair<VARP, VARP> solvePnP(VARP objectPoints, VARP imagePoints, VARP cameraMatrix, VARP distCoeffs,
                               bool /*useExtrinsicGuess*/) {
  // There is no way to pass an initial pose through this interface, so the
  // solver always starts from its own estimate.
  try {
    return solve(objectPoints, imagePoints, cameraMatrix, distCoeffs);
  } catch (...) {  // allocation failures only: the solver's own are caught inside
    return {emptyVariable(), emptyVariable()};
  }
}

namespace {

std::pair<VARP, VARP> solve(const VARP& objectPoints, const VARP& imagePoints, const VARP& cameraMatrix,
                            const VARP& distCoeffs) {
  const std::pair<VARP, VARP> failed(emptyVariable(), emptyVariable());
  if (!objectPoints || !imagePoints) return failed;
  const int n = objectPoints->getInfo()->size / 3;
  if (n < 4 || objectPoints->getInfo()->size != n * 3 || imagePoints->getInfo()->size != n * 2) return failed;
  const cv::Mat object = floatMatrix(objectPoints, n, 3);
  const cv::Mat image = floatMatrix(imagePoints, n, 2);
  const cv::Mat camera = floatMatrix(cameraMatrix, 3, 3);
  if (object.empty() || image.empty() || camera.empty()) return failed;
  cv::Mat dist;
  if (distCoeffs && distCoeffs->getInfo()->size > 0) {
    const int k = distCoeffs->getInfo()->size;
    if (k != 4 && k != 5 && k != 8) return failed;
    dist = floatMatrix(distCoeffs, 1, k);
    if (dist.empty()) return failed;
  }
  try {
    QuietOpenCV quiet;
    cv::Mat rvec, tvec;
    if (!cv::solvePnP(object, image, camera, dist, rvec, tvec, false, cv::SOLVEPNP_ITERATIVE)) return failed;
    return {vectorOf(rvec), vectorOf(tvec)};
  } catch (...) {
    // Degenerate geometry is an ordinary outcome for a pose solver; the
    // empty result says so, without a diagnostic on every such frame.
  }
  return failed;
}

}  // namespace
}  // namespace CV
}  // namespace VYNTRX
