// The per-pixel arithmetic of the image utilities, shared by the reference
// kernels and by the scalar tails of the vector kernels, so that the two can
// only agree.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgutil/Kernels.h"

namespace jimgutil::pixel {

// v >> 8 on a signed int: floor division by 256 (GCC and Clang shift
// negative ints arithmetically).
inline int floorShift8(int v) { return v >> 8; }

inline uint8_t clampByte(int v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Chroma terms of one V,U pair, each added to (or for green subtracted from)
// the luma of the four pixels the pair covers.
struct ChromaTerms {
  int red, green, blue;
};

inline ChromaTerms chromaTerms(uint8_t vByte, uint8_t uByte) {
  const int v = vByte - 128;
  const int u = uByte - 128;
  return {floorShift8(443 * v), floorShift8(179 * u + 86 * v), floorShift8(351 * u)};
}

inline void storePacked(uint8_t* out, int luma, const ChromaTerms& t, int order) {
  const uint8_t r = clampByte(luma + t.red);
  const uint8_t g = clampByte(luma - t.green);
  const uint8_t b = clampByte(luma + t.blue);
  switch (order) {
    case kernels::kBGR:
      out[0] = b, out[1] = g, out[2] = r;
      break;
    case kernels::kRGBA:
      out[0] = r, out[1] = g, out[2] = b, out[3] = 0;
      break;
    default:
      out[0] = r, out[1] = g, out[2] = b;
      break;
  }
}

inline int packedBytes(int order) { return order == kernels::kRGBA ? 4 : 3; }

// Pixels [from, to) of two rows sharing a chroma row; from and to are even.
inline void nv21RowPairTail(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0,
                            uint8_t* out1, int from, int to, int order) {
  const int bpp = packedBytes(order);
  for (int x = from; x < to; x += 2) {
    const ChromaTerms t = chromaTerms(vu[x], vu[x + 1]);
    storePacked(out0 + x * bpp, y0[x], t, order);
    storePacked(out0 + (x + 1) * bpp, y0[x + 1], t, order);
    storePacked(out1 + x * bpp, y1[x], t, order);
    storePacked(out1 + (x + 1) * bpp, y1[x + 1], t, order);
  }
}

// The weights sum to 256, so white stays 255; unsigned, truncating.
inline uint8_t grey(unsigned s0, unsigned s1, unsigned s2) {
  return static_cast<uint8_t>((76u * s0 + 150u * s1 + 30u * s2) >> 8);
}

// ---- channel reorders ----
//
// Pixels [from, to) of a row; each pixel is read whole before it is
// written, so swap3Tail also runs in place.

inline void swap3Tail(const uint8_t* src, uint8_t* dst, int from, int to) {
  for (int x = from; x < to; ++x) {
    const uint8_t s0 = src[3 * x], s1 = src[3 * x + 1], s2 = src[3 * x + 2];
    dst[3 * x] = s2, dst[3 * x + 1] = s1, dst[3 * x + 2] = s0;
  }
}

inline void drop4Tail(const uint8_t* src, uint8_t* dst, int from, int to, bool swap) {
  for (int x = from; x < to; ++x) {
    const uint8_t* s = src + 4 * x;
    uint8_t* d = dst + 3 * x;
    d[0] = s[swap ? 2 : 0], d[1] = s[1], d[2] = s[swap ? 0 : 2];
  }
}

inline void widen3Tail(const uint8_t* src, uint8_t* dst, int from, int to, bool swap) {
  for (int x = from; x < to; ++x) {
    const uint8_t* s = src + 3 * x;
    uint8_t* d = dst + 4 * x;
    d[0] = s[swap ? 2 : 0], d[1] = s[1], d[2] = s[swap ? 0 : 2], d[3] = 0;
  }
}

// ---- packed pixels to NV21 ----
//
// c, d, e are a pixel's bytes 0, 1, 2 for kRGB and kRGBA and bytes 2, 1, 0
// for kBGR (the weights below are laid out for R, G, B in that order).

inline int packedFirst(int order) { return order == kernels::kBGR ? 2 : 0; }

// Unsigned and truncating; the weights sum to 256.
inline uint8_t nv21Luma(unsigned c, unsigned d, unsigned e) {
  return static_cast<uint8_t>((29u * c + 150u * d + 77u * e) >> 8);
}

// Chroma bytes leave 0..255 for strongly saturated colours (from -3 to 258);
// they are stored saturated.
inline uint8_t nv21ChromaByte(int weighted) { return clampByte(floorShift8(weighted) + 128); }
inline uint8_t nv21V(int c, int d, int e) { return nv21ChromaByte(131 * c - 87 * d - 44 * e); }
inline uint8_t nv21U(int c, int d, int e) { return nv21ChromaByte(-21 * c - 110 * d + 131 * e); }

// Luma of pixels [from, to).
inline void nv21LumaTail(const uint8_t* src, uint8_t* luma, int from, int to, int order) {
  const int bpp = packedBytes(order), first = packedFirst(order);
  for (int x = from; x < to; ++x) {
    const uint8_t* s = src + x * bpp;
    luma[x] = nv21Luma(s[first], s[1], s[2 - first]);
  }
}

// Pairs for the blocks of pixels [from, to), from the odd pixel of each;
// from and to are even.
inline void nv21ChromaTail(const uint8_t* src, uint8_t* vu, int from, int to, int order) {
  const int bpp = packedBytes(order), first = packedFirst(order);
  for (int x = from + 1; x < to; x += 2) {
    const uint8_t* s = src + x * bpp;
    const int c = s[first], d = s[1], e = s[2 - first];
    vu[x - 1] = nv21V(c, d, e);
    vu[x] = nv21U(c, d, e);
  }
}

// Transposes the sub-rectangle x in [x0, x1), y in [y0, y1) (see Table::transpose8).
template <typename T>
inline void transposeTail(const T* src, ptrdiff_t srcStride, T* dst, ptrdiff_t dstStride, int x0, int x1, int y0,
                          int y1) {
  for (int y = y0; y < y1; ++y) {
    const T* s = src + y * srcStride;
    for (int x = x0; x < x1; ++x) dst[x * dstStride + y] = s[x];
  }
}

// a[j] <-> b[n-1-j] for j in [from, to).
template <typename T>
inline void reverseSwapTail(T* a, T* b, int from, int to, int n) {
  for (int j = from; j < to; ++j) {
    const T t = a[j];
    a[j] = b[n - 1 - j];
    b[n - 1 - j] = t;
  }
}

// Finishes reversing row[0..n) once the first `from` elements of each end
// have been exchanged.
template <typename T>
inline void reverseTail(T* row, int from, int n) {
  for (int j = from, k = n - 1 - from; j < k; ++j, --k) {
    const T t = row[j];
    row[j] = row[k];
    row[k] = t;
  }
}

}  // namespace jimgutil::pixel
