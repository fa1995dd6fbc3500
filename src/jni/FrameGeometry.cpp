#include "jni/FrameGeometry.h"

#include <limits>

namespace vynjni {

bool checkFrameGeometry(int32_t width, int32_t height, int32_t rotation, int64_t dataLength,
                        FrameGeometry& geometry) {
  if (width <= 0 || height <= 0) return false;
  // Both factors are below 2^31, so the pixel count fits 64 bits; the RGB
  // byte count is checked against 32 bits before it is computed.
  const int64_t pixels = int64_t{width} * height;
  if (pixels > std::numeric_limits<int32_t>::max() / 3) return false;
  const int64_t rgb = pixels * 3;
  const int64_t nv21 = int64_t{width} * height * 3 / 2;
  if (dataLength != nv21) return false;
  const bool swap = rotation == 90 || rotation == 270;
  geometry.outWidth = swap ? height : width;
  geometry.outHeight = swap ? width : height;
  geometry.nv21Bytes = static_cast<int32_t>(nv21);
  geometry.rgbBytes = static_cast<int32_t>(rgb);
  return true;
}

}  // namespace vynjni
