#include "runtime/Express.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <new>
#include <vector>

#include "runtime/PoseSolver.h"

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

// The float elements of `v` as doubles when it holds exactly `count` finite
// ones; false for a null variable, another element type or count, or a
// value that is not finite.
bool finiteElements(const VARP& v, int count, std::vector<double>& out) {
  if (!v || v->getInfo()->size != count) return false;
  const float* data = v->readMap<float>();
  if (data == nullptr) return false;
  out.assign(data, data + count);
  for (double x : out)
    if (!std::isfinite(x)) return false;
  return true;
}

VARP vectorOf(const double v[3]) {
  const float values[3] = {static_cast<float>(v[0]), static_cast<float>(v[1]), static_cast<float>(v[2])};
  for (float x : values)
    if (!std::isfinite(x)) return emptyVariable();
  VARP out = Express::_Const(values, {3});
  return out ? out : emptyVariable();
}

std::pair<VARP, VARP> solve(const VARP& objectPoints, const VARP& imagePoints, const VARP& cameraMatrix,
                            const VARP& distCoeffs) {
  const std::pair<VARP, VARP> failed(emptyVariable(), emptyVariable());
  if (!objectPoints || !imagePoints) return failed;
  const int n = objectPoints->getInfo()->size / 3;
  if (n < 4 || objectPoints->getInfo()->size != n * 3 || imagePoints->getInfo()->size != n * 2) return failed;
  std::vector<double> object, image, matrix, dist;
  if (!finiteElements(objectPoints, n * 3, object) || !finiteElements(imagePoints, n * 2, image) ||
      !finiteElements(cameraMatrix, 9, matrix))
    return failed;
  pose::Camera camera;
  camera.fx = matrix[0];
  camera.fy = matrix[4];
  camera.cx = matrix[2];
  camera.cy = matrix[5];
  if (distCoeffs && distCoeffs->getInfo()->size > 0) {
    const int k = distCoeffs->getInfo()->size;
    if ((k != 4 && k != 5 && k != 8) || !finiteElements(distCoeffs, k, dist)) return failed;
    std::copy(dist.begin(), dist.end(), camera.k);
  }
  double r[3], t[3];
  // Degenerate geometry is an ordinary outcome for a pose solver; the
  // empty result says so, without a diagnostic on every such frame.
  if (!pose::solvePnPIterative(object.data(), image.data(), static_cast<size_t>(n), camera, r, t)) return failed;
  VARP rotation = vectorOf(r), translation = vectorOf(t);
  if (rotation->getInfo()->size != 3 || translation->getInfo()->size != 3) return failed;
  return {rotation, translation};
}

}  // namespace

std::pair<VARP, VARP> solvePnP(VARP objectPoints, VARP imagePoints, VARP cameraMatrix, VARP distCoeffs,
                               bool /*useExtrinsicGuess*/) {
  // There is no way to pass an initial pose through this interface, so the
  // solver always starts from its own estimate.
  try {
    return solve(objectPoints, imagePoints, cameraMatrix, distCoeffs);
  } catch (...) {  // allocation failures only
    return {emptyVariable(), emptyVariable()};
  }
}

}  // namespace CV
}  // namespace VYNTRX
