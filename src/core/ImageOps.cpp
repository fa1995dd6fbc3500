/*
 * Copies pixel blocks between packed byte images one row at a time: cropImage cuts a window out of
 * an image, and padImage sets an image into a larger zeroed one. Both check their arguments before
 * touching memory, return a new buffer the caller owns and keep no state between calls.
 */
#include "core/ImageOps.h"

#include <cstdint>
#include <cstring>

std::vector<unsigned char> cropImage(const unsigned char* pixels, int width, int height,
                                     int channels, int x1, int y1, int x2, int y2) {
  if (pixels == nullptr || channels < 1 || x1 < 0 || y1 < 0 || x2 > width || y2 > height ||
      x2 <= x1 || y2 <= y1) {
    return {};
  }
  const size_t srcRow = static_cast<size_t>(width) * channels;
  const size_t dstRow = static_cast<size_t>(x2 - x1) * channels;
  std::vector<unsigned char> out(dstRow * static_cast<size_t>(y2 - y1));
  // First byte of the window: in a 10-pixel-wide, 3-channel image, x1 = 2 and y1 = 1 give 1 * 30 +
  // 2 * 3 = 36.
  const unsigned char* src = pixels + static_cast<size_t>(y1) * srcRow + static_cast<size_t>(x1) * channels;
  unsigned char* dst = out.data();
  for (int y = y1; y < y2; ++y, src += srcRow, dst += dstRow) std::memcpy(dst, src, dstRow);
  return out;
}

std::vector<unsigned char> padImage(const unsigned char* pixels, int width, int height,
                                    int channels, int top, int bottom, int left, int right) {
  if (pixels == nullptr || width < 1 || height < 1 || channels < 1 || top < 0 || bottom < 0 ||
      left < 0 || right < 0) {
    return {};
  }
  // Margins come from crop squares bounded by the frame, but the sums are
  // formed in 64 bits so that no argument can wrap them.
  const int64_t outWidth = static_cast<int64_t>(width) + left + right;
  const int64_t outHeight = static_cast<int64_t>(height) + top + bottom;
  const size_t srcRow = static_cast<size_t>(width) * channels;
  const size_t dstRow = static_cast<size_t>(outWidth) * channels;
  std::vector<unsigned char> out(dstRow * static_cast<size_t>(outHeight), 0);
  // Padding a 2x2 one-channel image by 1 on each side gives 4-byte rows and a first pixel at 1 * 4
  // + 1 = 5.
  unsigned char* dst = out.data() + static_cast<size_t>(top) * dstRow + static_cast<size_t>(left) * channels;
  const unsigned char* src = pixels;
  for (int y = 0; y < height; ++y, src += srcRow, dst += dstRow) std::memcpy(dst, src, srcRow);
  return out;
}
