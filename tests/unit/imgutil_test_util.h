// Helpers shared by the image-utility tests: random frames and plain
// restatements of the pixel formulas and geometry to compare against.
#pragma once

#include <algorithm>
#include <cstdint>
#include <random>
#include <vector>

namespace imgutil_test {

using Bytes = std::vector<uint8_t>;

inline Bytes randomBytes(size_t n, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> byte(0, 255);
  Bytes b(n);
  for (auto& v : b) v = static_cast<uint8_t>(byte(rng));
  return b;
}

inline uint8_t clamp255(int v) { return static_cast<uint8_t>(std::min(255, std::max(0, v))); }

// NV21 to packed pixels, pixel by pixel; order 0 RGB, 1 BGR, 2 RGBA.
inline Bytes expectedPacked(const Bytes& nv21, int w, int h, int order) {
  const int bpp = order == 2 ? 4 : 3;
  Bytes out(static_cast<size_t>(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const int Y = nv21[static_cast<size_t>(y) * w + x];
      const size_t c = static_cast<size_t>(w) * (h + y / 2) + (x & ~1);
      const int v = nv21[c] - 128, u = nv21[c + 1] - 128;
      const int r = clamp255(Y + ((443 * v) >> 8));
      const int g = clamp255(Y - ((179 * u + 86 * v) >> 8));
      const int b = clamp255(Y + ((351 * u) >> 8));
      uint8_t* p = &out[(static_cast<size_t>(y) * w + x) * bpp];
      if (order == 1) {
        p[0] = b, p[1] = g, p[2] = r;
      } else {
        p[0] = r, p[1] = g, p[2] = b;
        if (order == 2) p[3] = 0;
      }
    }
  return out;
}

// Element image geometry: source element (x, y) of a w x h image moves to
// column/row given by the angle; es bytes per element.
inline Bytes expectedRotate(const Bytes& in, int w, int h, int es, int angle) {
  Bytes out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      size_t to;
      if (angle == 90) {
        to = static_cast<size_t>(x) * h + (h - 1 - y);
      } else if (angle == 180) {
        to = static_cast<size_t>(h - 1 - y) * w + (w - 1 - x);
      } else {
        to = static_cast<size_t>(w - 1 - x) * h + y;
      }
      std::copy_n(&in[(static_cast<size_t>(y) * w + x) * es], es, &out[to * es]);
    }
  return out;
}

inline Bytes expectedFlip(const Bytes& in, int w, int h, int es, bool horizontal) {
  Bytes out(in.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t to = horizontal ? static_cast<size_t>(y) * w + (w - 1 - x) : static_cast<size_t>(h - 1 - y) * w + x;
      std::copy_n(&in[(static_cast<size_t>(y) * w + x) * es], es, &out[to * es]);
    }
  return out;
}

// Channel reorder of a strided source: each destination byte is source byte
// pick[b] of its pixel, or 0 where pick[b] is -1.
inline Bytes expectedReorder(const Bytes& src, int w, int h, int stride, int srcBpp, const std::vector<int>& pick) {
  const int dstBpp = static_cast<int>(pick.size());
  Bytes out(static_cast<size_t>(w) * h * dstBpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int b = 0; b < dstBpp; ++b)
        out[(static_cast<size_t>(y) * w + x) * dstBpp + b] =
            pick[b] < 0 ? 0 : src[static_cast<size_t>(y) * stride + x * srcBpp + pick[b]];
  return out;
}

// Packed pixels to NV21, pixel by pixel in scan order with every pixel of a
// block writing the pair, chroma saturated; order 0 RGB, 1 BGR, 2 RGBA.
inline Bytes expectedNv21(const uint8_t* src, int w, int h, int order) {
  const int bpp = order == 2 ? 4 : 3;
  Bytes out(static_cast<size_t>(w) * h * 3 / 2);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const uint8_t* p = src + (static_cast<size_t>(y) * w + x) * bpp;
      const int c = order == 1 ? p[2] : p[0], d = p[1], e = order == 1 ? p[0] : p[2];
      out[static_cast<size_t>(y) * w + x] = static_cast<uint8_t>((29 * c + 150 * d + 77 * e) / 256);
      const size_t pair = static_cast<size_t>(w) * (h + y / 2) + (x & ~1);
      // >> on a negative int rounds towards minus infinity, as required.
      out[pair] = clamp255(((131 * c - 87 * d - 44 * e) >> 8) + 128);
      out[pair + 1] = clamp255(((-21 * c - 110 * d + 131 * e) >> 8) + 128);
    }
  return out;
}

inline uint8_t expectedGrey(int s0, int s1, int s2) { return static_cast<uint8_t>((76 * s0 + 150 * s1 + 30 * s2) >> 8); }

}  // namespace imgutil_test
