// Row and tile kernels of the image utilities, one table per instruction set.
//
// The scalar table is the reference: it follows the pixel formulas and the
// element walks literally, and every other table must produce the same bytes
// for every input. A table for another instruction set is one more source
// file that fills the same slots and one more line in active().
#pragma once

#include <cstddef>
#include <cstdint>

namespace jimgutil::kernels {

// An element of N bytes that moves as a unit. Byte arrays keep every access
// free of alignment assumptions: callers hand in any byte address.
template <std::size_t N>
struct Bytes {
  uint8_t b[N];
};
using Pair = Bytes<2>;  // one V,U pair of an NV21 chroma plane

// Byte order of packed output pixels.
enum PackedOrder : int { kRGB = 0, kBGR = 1, kRGBA = 2 };

struct Table {
  const char* name;

  // Rows 2r and 2r+1 of an NV21 frame share one chroma row (vu: width bytes of
  // V,U pairs). Writes width packed pixels of each row to out0 and out1 in
  // the given PackedOrder. width is even.
  void (*nv21RowPair)(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1,
                      int width, int order);

  // Grey of width pixels, (76*s0 + 150*s1 + 30*s2) >> 8, from 3- or 4-byte pixels.
  void (*grey3)(const uint8_t* src, uint8_t* dst, int width);
  void (*grey4)(const uint8_t* src, uint8_t* dst, int width);

  // Channel reorders of width packed pixels s0 s1 s2 [s3]. swap3 writes
  // s2 s1 s0 and may run in place (src == dst); the others need src and dst
  // apart. drop4 writes s0 s1 s2, dropSwap4 s2 s1 s0; widen3 writes
  // s0 s1 s2 0, widenSwap3 s2 s1 s0 0.
  void (*swap3)(const uint8_t* src, uint8_t* dst, int width);
  void (*drop4)(const uint8_t* src, uint8_t* dst, int width);
  void (*dropSwap4)(const uint8_t* src, uint8_t* dst, int width);
  void (*widen3)(const uint8_t* src, uint8_t* dst, int width);
  void (*widenSwap3)(const uint8_t* src, uint8_t* dst, int width);

  // Packed pixels to NV21 in the given PackedOrder (which bytes are c, d, e;
  // see pixel::nv21Luma). nv21Luma writes the luma of width pixels;
  // nv21Chroma writes width / 2 V,U pairs from the odd pixels 1, 3, 5, ...
  // of src, the bottom row of a block row (the pixel whose pair stays).
  // width is even.
  void (*nv21Luma)(const uint8_t* src, uint8_t* luma, int width, int order);
  void (*nv21Chroma)(const uint8_t* src, uint8_t* vu, int width, int order);

  // dst[x * dstStride + y] = src[y * srcStride + x] for x < width, y < height,
  // on 1-byte and 2-byte elements; strides in elements and may be negative.
  void (*transpose8)(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width,
                     int height);
  void (*transpose16)(const Pair* src, ptrdiff_t srcStride, Pair* dst, ptrdiff_t dstStride, int width,
                      int height);

  // Exchanges a[j] with b[n-1-j] for every j < n; a and b do not overlap.
  void (*reverseSwap8)(uint8_t* a, uint8_t* b, int n);
  void (*reverseSwap16)(Pair* a, Pair* b, int n);
  // Reverses row[0..n) in place.
  void (*reverse8)(uint8_t* row, int n);
  void (*reverse16)(Pair* row, int n);
};

const Table& scalar();
// Each vector table is built only for its architecture.
#if defined(__x86_64__)
// SSE2 is the x86-64 baseline and never null; AVX2 is null on a CPU without it.
const Table* sse2();
const Table* avx2();
#endif
#if defined(__aarch64__)
// NEON is the arm64 baseline and never null.
const Table* neon();
#endif

// The fastest table this CPU runs, chosen once.
const Table& active();

}  // namespace jimgutil::kernels
