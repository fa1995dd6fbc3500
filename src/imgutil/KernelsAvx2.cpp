// AVX2 kernels, chosen at load when the CPU has AVX2. Each function carries
// the avx2 target attribute, so this file builds for the x86-64 baseline and
// nothing here runs on a CPU without AVX2.
//
// 256-bit unpacks and packs work within each 128-bit lane; the code keeps
// pixels 0..15 of a step in the low lane and 16..31 in the high lane and
// fixes the order only when storing.
#include "imgutil/Kernels.h"
#include "imgutil/PixelMath.h"

#if defined(__x86_64__)
#include <immintrin.h>

#define VYN_AVX2 __attribute__((target("avx2")))

namespace jimgutil::kernels {
namespace {

VYN_AVX2 inline __m256i load(const void* p) { return _mm256_loadu_si256(static_cast<const __m256i*>(p)); }
VYN_AVX2 inline void store(void* p, __m256i v) { _mm256_storeu_si256(static_cast<__m256i*>(p), v); }
VYN_AVX2 inline __m256i loadMask(const int8_t* m) { return _mm256_load_si256(reinterpret_cast<const __m256i*>(m)); }

// pshufb masks that interleave three byte planes into 3-byte pixels: output
// register k, plane ch (same mask in both lanes; 0x80 selects zero).
struct Interleave3Masks {
  alignas(32) int8_t m[3][3][32];
  constexpr Interleave3Masks() : m() {
    for (int k = 0; k < 3; ++k)
      for (int ch = 0; ch < 3; ++ch)
        for (int i = 0; i < 32; ++i) {
          const int j = 16 * k + (i & 15);
          m[k][ch][i] = (j % 3 == ch) ? static_cast<int8_t>(j / 3) : static_cast<int8_t>(-128);
        }
  }
};
constexpr Interleave3Masks kInterleave3;

// Byte masks that spread 8-byte values to pixel pairs.
struct DuplicateMasks {
  alignas(32) int8_t even[32], odd[32], low[32], high[32];
  constexpr DuplicateMasks() : even(), odd(), low(), high() {
    for (int i = 0; i < 32; ++i) {
      const int j = i & 15;
      even[i] = static_cast<int8_t>(j & ~1);
      odd[i] = static_cast<int8_t>(j | 1);
      low[i] = static_cast<int8_t>(j >> 1);
      high[i] = static_cast<int8_t>(8 + (j >> 1));
    }
  }
};
constexpr DuplicateMasks kDuplicate;

// ---- NV21 to packed pixels, 32 pixels of two rows per step ----

struct Terms32 {
  __m256i rpos, rneg, gpos, gneg, bpos, bneg;  // one byte per pixel
};

VYN_AVX2 inline Terms32 chromaTerms32(const uint8_t* vu) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i k128 = _mm256_set1_epi16(128);
  // 16-bit lane pairs (V, U); the weights are laid out the same way.
  const __m256i kRedBlue = _mm256_set1_epi32((351 << 16) | 443);
  const __m256i kGreen = _mm256_set1_epi32((179 << 16) | 86);
  const __m256i c = load(vu);
  const __m256i lo = _mm256_sub_epi16(_mm256_unpacklo_epi8(c, zero), k128);
  const __m256i hi = _mm256_sub_epi16(_mm256_unpackhi_epi8(c, zero), k128);
  // floor(443 v / 256) and floor(351 u / 256) as the high half of (x * 256) * w.
  const __m256i tlo = _mm256_mulhi_epi16(_mm256_slli_epi16(lo, 8), kRedBlue);
  const __m256i thi = _mm256_mulhi_epi16(_mm256_slli_epi16(hi, 8), kRedBlue);
  // The green sum 179 u + 86 v needs 32 bits before the shift.
  const __m256i green = _mm256_packs_epi32(_mm256_srai_epi32(_mm256_madd_epi16(lo, kGreen), 8),
                                           _mm256_srai_epi32(_mm256_madd_epi16(hi, kGreen), 8));
  // Bytes (red, blue) per pair, positive and negative parts.
  const __m256i pos = _mm256_packus_epi16(tlo, thi);
  const __m256i neg = _mm256_packus_epi16(_mm256_sub_epi16(zero, tlo), _mm256_sub_epi16(zero, thi));
  // Bytes 0..7 of a lane: positive green, 8..15: negative green.
  const __m256i g8 = _mm256_packus_epi16(green, _mm256_sub_epi16(zero, green));
  const __m256i even = loadMask(kDuplicate.even), odd = loadMask(kDuplicate.odd);
  return {_mm256_shuffle_epi8(pos, even),
          _mm256_shuffle_epi8(neg, even),
          _mm256_shuffle_epi8(g8, loadMask(kDuplicate.low)),
          _mm256_shuffle_epi8(g8, loadMask(kDuplicate.high)),
          _mm256_shuffle_epi8(pos, odd),
          _mm256_shuffle_epi8(neg, odd)};
}

VYN_AVX2 inline __m256i interleave3(__m256i a, __m256i b, __m256i c, int k) {
  const __m256i pa = _mm256_shuffle_epi8(a, loadMask(kInterleave3.m[k][0]));
  const __m256i pb = _mm256_shuffle_epi8(b, loadMask(kInterleave3.m[k][1]));
  const __m256i pc = _mm256_shuffle_epi8(c, loadMask(kInterleave3.m[k][2]));
  return _mm256_or_si256(_mm256_or_si256(pa, pb), pc);
}

// 32 three-byte pixels whose bytes are a, b, c.
VYN_AVX2 inline void store3(uint8_t* out, __m256i a, __m256i b, __m256i c) {
  const __m256i o0 = interleave3(a, b, c, 0);  // lanes: pixels 0..5 | 16..21
  const __m256i o1 = interleave3(a, b, c, 1);
  const __m256i o2 = interleave3(a, b, c, 2);
  store(out, _mm256_permute2x128_si256(o0, o1, 0x20));
  store(out + 32, _mm256_permute2x128_si256(o2, o0, 0x30));
  store(out + 64, _mm256_permute2x128_si256(o1, o2, 0x31));
}

// 32 four-byte pixels r, g, b, 0.
VYN_AVX2 inline void store4(uint8_t* out, __m256i r, __m256i g, __m256i b) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i rgLo = _mm256_unpacklo_epi8(r, g), rgHi = _mm256_unpackhi_epi8(r, g);
  const __m256i bLo = _mm256_unpacklo_epi8(b, zero), bHi = _mm256_unpackhi_epi8(b, zero);
  const __m256i q0 = _mm256_unpacklo_epi16(rgLo, bLo);  // pixels 0..3 | 16..19
  const __m256i q1 = _mm256_unpackhi_epi16(rgLo, bLo);  // 4..7 | 20..23
  const __m256i q2 = _mm256_unpacklo_epi16(rgHi, bHi);  // 8..11 | 24..27
  const __m256i q3 = _mm256_unpackhi_epi16(rgHi, bHi);  // 12..15 | 28..31
  store(out, _mm256_permute2x128_si256(q0, q1, 0x20));
  store(out + 32, _mm256_permute2x128_si256(q2, q3, 0x20));
  store(out + 64, _mm256_permute2x128_si256(q0, q1, 0x31));
  store(out + 96, _mm256_permute2x128_si256(q2, q3, 0x31));
}

template <int Order>
VYN_AVX2 inline void convert32(const uint8_t* yRow, const Terms32& t, uint8_t* out) {
  const __m256i y = load(yRow);
  const __m256i r = _mm256_subs_epu8(_mm256_adds_epu8(y, t.rpos), t.rneg);
  const __m256i g = _mm256_adds_epu8(_mm256_subs_epu8(y, t.gpos), t.gneg);
  const __m256i b = _mm256_subs_epu8(_mm256_adds_epu8(y, t.bpos), t.bneg);
  if constexpr (Order == kRGBA) {
    store4(out, r, g, b);
  } else if constexpr (Order == kBGR) {
    store3(out, b, g, r);
  } else {
    store3(out, r, g, b);
  }
}

template <int Order>
VYN_AVX2 void rowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1,
                      int width) {
  constexpr int bpp = Order == kRGBA ? 4 : 3;
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Terms32 t = chromaTerms32(vu + x);
    convert32<Order>(y0 + x, t, out0 + x * bpp);
    convert32<Order>(y1 + x, t, out1 + x * bpp);
  }
  pixel::nv21RowPairTail(y0, y1, vu, out0, out1, x, width, Order);
}

VYN_AVX2 void nv21RowPairAvx2(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0,
                              uint8_t* out1, int width, int order) {
  switch (order) {
    case kBGR:
      return rowPair<kBGR>(y0, y1, vu, out0, out1, width);
    case kRGBA:
      return rowPair<kRGBA>(y0, y1, vu, out0, out1, width);
    default:
      return rowPair<kRGB>(y0, y1, vu, out0, out1, width);
  }
}

// ---- grey ----
//
// (76 s0 + 150 s1 + 30 s2) >> 8 == (38 s0 + 75 s1 + 15 s2) >> 7, and the
// halved weights fit the signed bytes of maddubs without saturating.

// Four pixels per lane as [s0 s1 s2 x] to 32-bit grey values.
VYN_AVX2 inline __m256i grey8(__m256i p) {
  const __m256i weights = _mm256_set1_epi32((15 << 16) | (75 << 8) | 38);
  const __m256i sums = _mm256_madd_epi16(_mm256_maddubs_epi16(p, weights), _mm256_set1_epi16(1));
  return _mm256_srli_epi32(sums, 7);
}

// Four registers of eight pixels each (in order) to 32 grey bytes.
VYN_AVX2 inline void storeGrey32(uint8_t* dst, __m256i g0, __m256i g1, __m256i g2, __m256i g3) {
  const __m256i packed = _mm256_packus_epi16(_mm256_packs_epi32(g0, g1), _mm256_packs_epi32(g2, g3));
  store(dst, _mm256_permutevar8x32_epi32(packed, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
}

// Pixels 0..3 of the low lane from bytes 0..11, pixels 4..7 of the high lane
// from bytes 4..15 (it was loaded 8 bytes further on), each as [s0 s1 s2 0].
VYN_AVX2 inline __m256i spread3(const uint8_t* s) {
  const __m256i mask = _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,  //
                                        4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128);
  const __m256i p = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 1);
  return _mm256_shuffle_epi8(p, mask);
}

VYN_AVX2 void grey3Avx2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + 3 * x;
    storeGrey32(dst + x, grey8(spread3(s)), grey8(spread3(s + 24)), grey8(spread3(s + 48)),
                grey8(spread3(s + 72)));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

VYN_AVX2 void grey4Avx2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + 4 * x;
    storeGrey32(dst + x, grey8(load(s)), grey8(load(s + 32)), grey8(load(s + 64)), grey8(load(s + 96)));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

// ---- channel reorders ----

// Byte masks of a 96-byte group (32 three-byte pixels, three registers):
// byte i of mask[r][p] is set when byte i of register r is byte p of its pixel.
struct PixelByteMasks {
  alignas(32) int8_t m[3][3][32];
  constexpr PixelByteMasks() : m() {
    for (int r = 0; r < 3; ++r)
      for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 32; ++i) m[r][p][i] = (32 * r + i) % 3 == p ? static_cast<int8_t>(-1) : 0;
  }
};
constexpr PixelByteMasks kPixelBytes;

// The register two bytes further on (next) and two bytes back (prev) across
// the lane boundary; the bytes that come from outside x are those of after
// and before.
VYN_AVX2 inline __m256i twoOn(__m256i x, __m256i after) {
  return _mm256_alignr_epi8(_mm256_permute2x128_si256(x, after, 0x21), x, 2);
}
VYN_AVX2 inline __m256i twoBack(__m256i before, __m256i x) {
  return _mm256_alignr_epi8(x, _mm256_permute2x128_si256(before, x, 0x21), 14);
}

VYN_AVX2 inline __m256i swapOuter(__m256i x, __m256i next, __m256i prev, int r) {
  const __m256i first = _mm256_blendv_epi8(x, next, loadMask(kPixelBytes.m[r][0]));
  return _mm256_blendv_epi8(first, prev, loadMask(kPixelBytes.m[r][2]));
}

// Reads all 96 bytes of a group before writing any, so it runs in place.
VYN_AVX2 void swap3Avx2(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i zero = _mm256_setzero_si256();
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + 3 * x;
    const __m256i a = load(s), b = load(s + 32), c = load(s + 64);
    // The bytes that come from outside the group (zero) are never selected.
    const __m256i oa = swapOuter(a, twoOn(a, b), twoBack(zero, a), 0);
    const __m256i ob = swapOuter(b, twoOn(b, c), twoBack(a, b), 1);
    const __m256i oc = swapOuter(c, twoOn(c, zero), twoBack(b, c), 2);
    uint8_t* d = dst + 3 * x;
    store(d, oa);
    store(d + 32, ob);
    store(d + 64, oc);
  }
  pixel::swap3Tail(src, dst, x, width);
}

// 32 four-byte pixels in four registers to 96 bytes of three-byte pixels:
// within each lane the pixels' first three bytes move to the lane's bottom
// 12 bytes, then one dword permute per register places them where the
// output registers need them and dword blends join the neighbours.
template <bool Swap>
VYN_AVX2 void drop4Avx2(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i compact = Swap ? _mm256_setr_epi8(2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128,  //
                                                  2, 1, 0, 6, 5, 4, 10, 9, 8, 14, 13, 12, -128, -128, -128, -128)
                               : _mm256_setr_epi8(0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128,  //
                                                  0, 1, 2, 4, 5, 6, 8, 9, 10, 12, 13, 14, -128, -128, -128, -128);
  // Output dwords: A0..A5 B0 B1 | B2..B5 C0..C3 | C4 C5 D0..D5, where the
  // compacted dword j of a register sits at j < 3 ? j : j + 1.
  const __m256i placeA = _mm256_setr_epi32(0, 1, 2, 4, 5, 6, 0, 0);
  const __m256i placeB = _mm256_setr_epi32(2, 4, 5, 6, 0, 0, 0, 1);
  const __m256i placeC = _mm256_setr_epi32(5, 6, 0, 0, 0, 1, 2, 4);
  const __m256i placeD = _mm256_setr_epi32(0, 0, 0, 1, 2, 4, 5, 6);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + 4 * x;
    const __m256i a = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(s), compact), placeA);
    const __m256i b = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(s + 32), compact), placeB);
    const __m256i c = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(s + 64), compact), placeC);
    const __m256i d = _mm256_permutevar8x32_epi32(_mm256_shuffle_epi8(load(s + 96), compact), placeD);
    uint8_t* o = dst + 3 * x;
    store(o, _mm256_blend_epi32(a, b, 0xC0));
    store(o + 32, _mm256_blend_epi32(b, c, 0xF0));
    store(o + 64, _mm256_blend_epi32(c, d, 0xFC));
  }
  pixel::drop4Tail(src, dst, x, width, Swap);
}

// Eight three-byte pixels (24 bytes at s) as 4-byte lanes through mask:
// pixels 0..3 in the low lane from bytes 0..11, pixels 4..7 in the high
// lane from bytes 4..15 of a load 8 bytes on, so no byte past s + 24 is read.
VYN_AVX2 inline __m256i spread3With(const uint8_t* s, __m256i mask) {
  const __m256i p = _mm256_inserti128_si256(
      _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s))),
      _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 8)), 1);
  return _mm256_shuffle_epi8(p, mask);
}

template <bool Swap>
VYN_AVX2 void widen3Avx2(const uint8_t* src, uint8_t* dst, int width) {
  const __m256i mask = Swap ? _mm256_setr_epi8(2, 1, 0, -128, 5, 4, 3, -128, 8, 7, 6, -128, 11, 10, 9, -128,  //
                                               6, 5, 4, -128, 9, 8, 7, -128, 12, 11, 10, -128, 15, 14, 13, -128)
                            : _mm256_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,  //
                                               4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128);
  int x = 0;
  for (; x + 8 <= width; x += 8) store(dst + 4 * x, spread3With(src + 3 * x, mask));
  pixel::widen3Tail(src, dst, x, width, Swap);
}

// ---- packed pixels to NV21 ----

// 16-bit weights of bytes 0, 1, 2 of a pixel (byte 3 weighs 0): byte 0 is c
// for kRGB and kRGBA and e for kBGR.
VYN_AVX2 inline __m256i pixelWeights(int order, int wc, int wd, int we) {
  const int w0 = order == kBGR ? we : wc, w2 = order == kBGR ? wc : we;
  return _mm256_set1_epi64x(static_cast<int64_t>(static_cast<uint16_t>(w0)) |
                            static_cast<int64_t>(static_cast<uint16_t>(wd)) << 16 |
                            static_cast<int64_t>(static_cast<uint16_t>(w2)) << 32);
}

// Weighted sums of the four bytes of eight pixels (four per lane) as 32-bit
// lanes, pixel order kept; madd forms each product and pair sum in 32 bits.
VYN_AVX2 inline __m256i weighted8(__m256i p, __m256i weights) {
  const __m256i zero = _mm256_setzero_si256();
  const __m256i lo = _mm256_madd_epi16(_mm256_unpacklo_epi8(p, zero), weights);
  const __m256i hi = _mm256_madd_epi16(_mm256_unpackhi_epi8(p, zero), weights);
  return _mm256_hadd_epi32(lo, hi);
}

const __m256i* spreadMask() {
  alignas(32) static const int8_t m[32] = {0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128,
                                           4, 5, 6, -128, 7, 8, 9, -128, 10, 11, 12, -128, 13, 14, 15, -128};
  return reinterpret_cast<const __m256i*>(m);
}

// Eight pixels at s as [s0 s1 s2 x] lanes.
template <int Bpp>
VYN_AVX2 inline __m256i pixels8(const uint8_t* s) {
  if constexpr (Bpp == 4) {
    return load(s);
  } else {
    return spread3With(s, _mm256_load_si256(spreadMask()));
  }
}

// Luma without widening: each pixel's bytes are laid out as c, d, d, e and
// maddubs weighs them 29, 99, 51, 77 (99 + 51 = 150). The weights of each
// byte pair sum to 128, so a pair's sum is at most 128 * 255 and maddubs
// never saturates; madd adds the two pairs exactly.
struct LumaMasks {
  alignas(32) int8_t rgb[32], bgr[32], rgba[32];
  constexpr LumaMasks() : rgb(), bgr(), rgba() {
    constexpr int pick[4] = {0, 1, 1, 2};
    for (int i = 0; i < 32; ++i) {
      const int pixel = (i & 15) / 4, byte = pick[i % 4];
      // Three-byte pixels: the high lane holds pixels 4..7 from byte 4 of
      // its load (see spread3With).
      const int base = (i < 16 ? 0 : 4) + 3 * pixel;
      rgb[i] = static_cast<int8_t>(base + byte);
      bgr[i] = static_cast<int8_t>(base + 2 - byte);
      rgba[i] = static_cast<int8_t>(4 * pixel + byte);
    }
  }
};
constexpr LumaMasks kLuma;

// Luma of eight pixels at s as 32-bit lanes, pixel order kept per lane.
template <int Bpp>
VYN_AVX2 inline __m256i luma8(const uint8_t* s, __m256i mask) {
  const __m256i weights = _mm256_set1_epi32(29 | 99 << 8 | 51 << 16 | 77 << 24);
  const __m256i p = Bpp == 4 ? _mm256_shuffle_epi8(load(s), mask) : spread3With(s, mask);
  return _mm256_srli_epi32(_mm256_madd_epi16(_mm256_maddubs_epi16(p, weights), _mm256_set1_epi16(1)), 8);
}

template <int Bpp>
VYN_AVX2 void nv21LumaAvx2(const uint8_t* src, uint8_t* luma, int width, int order) {
  const __m256i mask = loadMask(order == kRGBA ? kLuma.rgba : order == kBGR ? kLuma.bgr : kLuma.rgb);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + Bpp * x;
    storeGrey32(luma + x, luma8<Bpp>(s, mask), luma8<Bpp>(s + 8 * Bpp, mask), luma8<Bpp>(s + 16 * Bpp, mask),
                luma8<Bpp>(s + 24 * Bpp, mask));
  }
  pixel::nv21LumaTail(src, luma, x, width, order);
}

VYN_AVX2 void nv21LumaRowAvx2(const uint8_t* src, uint8_t* luma, int width, int order) {
  if (order == kRGBA) return nv21LumaAvx2<4>(src, luma, width, order);
  nv21LumaAvx2<3>(src, luma, width, order);
}

// Odd dwords of a and b within each lane: pixels 1, 3 of a and 1, 3 of b.
VYN_AVX2 inline __m256i oddPixels(__m256i a, __m256i b) {
  return _mm256_castps_si256(
      _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

VYN_AVX2 inline __m256i chroma16(__m256i o0, __m256i o1, __m256i w) {
  const __m256i t = _mm256_packs_epi32(_mm256_srai_epi32(weighted8(o0, w), 8), _mm256_srai_epi32(weighted8(o1, w), 8));
  return _mm256_add_epi16(t, _mm256_set1_epi16(128));
}

// 32 pixels of the bottom row of a block row give 16 pairs. The packs keep
// lane order (pixels 1,3,9,11,... low, 5,7,13,15,... high); the final dword
// permute puts the pairs in order. The unsigned pack saturates to 0..255.
template <int Bpp>
VYN_AVX2 void nv21ChromaAvx2(const uint8_t* src, uint8_t* vu, int width, int order) {
  const __m256i wv = pixelWeights(order, 131, -87, -44);
  const __m256i wu = pixelWeights(order, -21, -110, 131);
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const uint8_t* s = src + Bpp * x;
    const __m256i o0 = oddPixels(pixels8<Bpp>(s), pixels8<Bpp>(s + 8 * Bpp));
    const __m256i o1 = oddPixels(pixels8<Bpp>(s + 16 * Bpp), pixels8<Bpp>(s + 24 * Bpp));
    const __m256i v = chroma16(o0, o1, wv), u = chroma16(o0, o1, wu);
    const __m256i pairs = _mm256_packus_epi16(_mm256_unpacklo_epi16(v, u), _mm256_unpackhi_epi16(v, u));
    store(vu + x, _mm256_permutevar8x32_epi32(pairs, _mm256_setr_epi32(0, 4, 1, 5, 2, 6, 3, 7)));
  }
  pixel::nv21ChromaTail(src, vu, x, width, order);
}

VYN_AVX2 void nv21ChromaRowAvx2(const uint8_t* src, uint8_t* vu, int width, int order) {
  if (order == kRGBA) return nv21ChromaAvx2<4>(src, vu, width, order);
  nv21ChromaAvx2<3>(src, vu, width, order);
}

// ---- reversals ----

VYN_AVX2 inline __m256i reverseBytes(__m256i v) {
  const __m256i mask = _mm256_setr_epi8(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0,  //
                                        15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, mask), 0x4E);
}

VYN_AVX2 inline __m256i reverseWords(__m256i v) {
  const __m256i mask = _mm256_setr_epi8(14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1,  //
                                        14, 15, 12, 13, 10, 11, 8, 9, 6, 7, 4, 5, 2, 3, 0, 1);
  return _mm256_permute4x64_epi64(_mm256_shuffle_epi8(v, mask), 0x4E);
}

template <typename T>
VYN_AVX2 inline __m256i reverseLanes(__m256i v) {
  if constexpr (sizeof(T) == 1) {
    return reverseBytes(v);
  } else {
    return reverseWords(v);
  }
}

template <typename T>
VYN_AVX2 void reverseSwapVec(T* a, T* b, int n) {
  constexpr int kLanes = 32 / sizeof(T);
  int j = 0;
  for (; j + kLanes <= n; j += kLanes) {
    T* back = b + n - j - kLanes;
    const __m256i va = load(a + j), vb = load(back);
    store(a + j, reverseLanes<T>(vb));
    store(back, reverseLanes<T>(va));
  }
  pixel::reverseSwapTail(a, b, j, n, n);
}

template <typename T>
VYN_AVX2 void reverseVec(T* row, int n) {
  constexpr int kLanes = 32 / sizeof(T);
  int j = 0;
  for (; 2 * (j + kLanes) <= n; j += kLanes) {
    T* back = row + n - j - kLanes;
    const __m256i va = load(row + j), vb = load(back);
    store(row + j, reverseLanes<T>(vb));
    store(back, reverseLanes<T>(va));
  }
  pixel::reverseTail(row, j, n);
}

}  // namespace

const Table* avx2() {
  __builtin_cpu_init();  // may run from a static initialiser, before libgcc's own
  if (!__builtin_cpu_supports("avx2")) return nullptr;
  const Table* base = sse2();
  static const Table table = {"avx2",
                              nv21RowPairAvx2,
                              grey3Avx2,
                              grey4Avx2,
                              swap3Avx2,
                              drop4Avx2<false>,
                              drop4Avx2<true>,
                              widen3Avx2<false>,
                              widen3Avx2<true>,
                              nv21LumaRowAvx2,
                              nv21ChromaRowAvx2,
                              base->transpose8,
                              base->transpose16,
                              reverseSwapVec<uint8_t>,
                              reverseSwapVec<Pair>,
                              reverseVec<uint8_t>,
                              reverseVec<Pair>};
  return &table;
}

}  // namespace jimgutil::kernels

#else

namespace jimgutil::kernels {
const Table* avx2() { return nullptr; }
}  // namespace jimgutil::kernels

#endif
