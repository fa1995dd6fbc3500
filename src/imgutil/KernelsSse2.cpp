// SSE2 kernels: the x86-64 baseline, so this table is always there on x86-64.
//
// Colour conversion trick shared with the AVX2 table: the chroma terms of a
// pair are computed once in 16-bit lanes for two luma rows, split into a
// positive and a negative byte (one of them 0), and applied to the luma bytes
// with saturating adds and subtracts, which is exactly clamp(Y +/- term).
#include "imgutil/Kernels.h"
#include "imgutil/TileWalk.h"
#include "imgutil/PixelMath.h"

#if defined(__x86_64__)
#include <emmintrin.h>

namespace jimgutil::kernels {
namespace {

inline __m128i load(const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); }
inline void store(void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); }

// ---- NV21 to packed pixels, 16 pixels of two rows per step ----

struct Terms16 {
  __m128i rpos, rneg, gpos, gneg, bpos, bneg;  // one byte per pixel
};

inline Terms16 chromaTerms16(const uint8_t* vu) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i k128 = _mm_set1_epi16(128);
  // 16-bit lane pairs (V, U); the weights below are laid out the same way.
  const __m128i kRedBlue = _mm_set1_epi32((351 << 16) | 443);
  const __m128i kGreen = _mm_set1_epi32((179 << 16) | 86);
  const __m128i c = load(vu);
  const __m128i lo = _mm_sub_epi16(_mm_unpacklo_epi8(c, zero), k128);
  const __m128i hi = _mm_sub_epi16(_mm_unpackhi_epi8(c, zero), k128);
  // floor(443 v / 256) and floor(351 u / 256): the high half of (x * 256) * w.
  const __m128i tlo = _mm_mulhi_epi16(_mm_slli_epi16(lo, 8), kRedBlue);
  const __m128i thi = _mm_mulhi_epi16(_mm_slli_epi16(hi, 8), kRedBlue);
  const __m128i red = _mm_packs_epi32(_mm_srai_epi32(_mm_slli_epi32(tlo, 16), 16),
                                      _mm_srai_epi32(_mm_slli_epi32(thi, 16), 16));
  const __m128i blue = _mm_packs_epi32(_mm_srai_epi32(tlo, 16), _mm_srai_epi32(thi, 16));
  // The green sum 179 u + 86 v needs 32 bits before the shift.
  const __m128i green = _mm_packs_epi32(_mm_srai_epi32(_mm_madd_epi16(lo, kGreen), 8),
                                        _mm_srai_epi32(_mm_madd_epi16(hi, kGreen), 8));
  const __m128i r8 = _mm_packus_epi16(red, _mm_sub_epi16(zero, red));
  const __m128i g8 = _mm_packus_epi16(green, _mm_sub_epi16(zero, green));
  const __m128i b8 = _mm_packus_epi16(blue, _mm_sub_epi16(zero, blue));
  return {_mm_unpacklo_epi8(r8, r8), _mm_unpackhi_epi8(r8, r8), _mm_unpacklo_epi8(g8, g8),
          _mm_unpackhi_epi8(g8, g8), _mm_unpacklo_epi8(b8, b8), _mm_unpackhi_epi8(b8, b8)};
}

// Four pixels [c0 c1 c2 0] to 12 bytes at the bottom, top 4 bytes zero.
inline __m128i compact4(__m128i p) {
  const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i second = _mm_set1_epi64x(0x0000FFFFFF000000ll);
  const __m128i y = _mm_or_si128(_mm_and_si128(p, first), _mm_and_si128(_mm_srli_epi64(p, 8), second));
  const __m128i low6 = _mm_set_epi32(0, 0, 0x0000FFFF, -1);
  return _mm_or_si128(_mm_and_si128(y, low6), _mm_andnot_si128(low6, _mm_srli_si128(y, 2)));
}

// 16 three-byte pixels whose bytes are a, b, c.
inline void store3(uint8_t* out, __m128i a, __m128i b, __m128i c) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i abLo = _mm_unpacklo_epi8(a, b), abHi = _mm_unpackhi_epi8(a, b);
  const __m128i cLo = _mm_unpacklo_epi8(c, zero), cHi = _mm_unpackhi_epi8(c, zero);
  const __m128i z0 = compact4(_mm_unpacklo_epi16(abLo, cLo));
  const __m128i z1 = compact4(_mm_unpackhi_epi16(abLo, cLo));
  const __m128i z2 = compact4(_mm_unpacklo_epi16(abHi, cHi));
  const __m128i z3 = compact4(_mm_unpackhi_epi16(abHi, cHi));
  store(out, _mm_or_si128(z0, _mm_slli_si128(z1, 12)));
  store(out + 16, _mm_or_si128(_mm_srli_si128(z1, 4), _mm_slli_si128(z2, 8)));
  store(out + 32, _mm_or_si128(_mm_srli_si128(z2, 8), _mm_slli_si128(z3, 4)));
}

// 16 four-byte pixels r, g, b, 0.
inline void store4(uint8_t* out, __m128i r, __m128i g, __m128i b) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i rgLo = _mm_unpacklo_epi8(r, g), rgHi = _mm_unpackhi_epi8(r, g);
  const __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
  store(out, _mm_unpacklo_epi16(rgLo, bLo));
  store(out + 16, _mm_unpackhi_epi16(rgLo, bLo));
  store(out + 32, _mm_unpacklo_epi16(rgHi, bHi));
  store(out + 48, _mm_unpackhi_epi16(rgHi, bHi));
}

template <int Order>
inline void convert16(const uint8_t* yRow, const Terms16& t, uint8_t* out) {
  const __m128i y = load(yRow);
  const __m128i r = _mm_subs_epu8(_mm_adds_epu8(y, t.rpos), t.rneg);
  const __m128i g = _mm_adds_epu8(_mm_subs_epu8(y, t.gpos), t.gneg);
  const __m128i b = _mm_subs_epu8(_mm_adds_epu8(y, t.bpos), t.bneg);
  if constexpr (Order == kRGBA) {
    store4(out, r, g, b);
  } else if constexpr (Order == kBGR) {
    store3(out, b, g, r);
  } else {
    store3(out, r, g, b);
  }
}

template <int Order>
void rowPair(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1, int width) {
  constexpr int bpp = Order == kRGBA ? 4 : 3;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Terms16 t = chromaTerms16(vu + x);
    convert16<Order>(y0 + x, t, out0 + x * bpp);
    convert16<Order>(y1 + x, t, out1 + x * bpp);
  }
  pixel::nv21RowPairTail(y0, y1, vu, out0, out1, x, width, Order);
}

void nv21RowPairSse2(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1,
                     int width, int order) {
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

// Weighted sums w0*s0 + w1*s1 + w2*s2 + w3*s3 of four pixels [s0 s1 s2 s3]
// as 32-bit lanes; weights holds 16-bit w0..w3 twice. Exact for any 16-bit
// weights: madd forms each product and pair sum in 32 bits.
inline __m128i weighted4Pixels(__m128i p, __m128i weights) {
  const __m128i zero = _mm_setzero_si128();
  const __m128 lo = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpacklo_epi8(p, zero), weights));
  const __m128 hi = _mm_castsi128_ps(_mm_madd_epi16(_mm_unpackhi_epi8(p, zero), weights));
  const __m128i s0s1 = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(2, 0, 2, 0)));
  const __m128i s2 = _mm_castps_si128(_mm_shuffle_ps(lo, hi, _MM_SHUFFLE(3, 1, 3, 1)));
  return _mm_add_epi32(s0s1, s2);
}

// Grey of four pixels [s0 s1 s2 s3] as 32-bit lanes.
inline __m128i grey4Pixels(__m128i p) {
  return _mm_srli_epi32(weighted4Pixels(p, _mm_set_epi16(0, 30, 150, 76, 0, 30, 150, 76)), 8);
}

inline void storeGrey16(uint8_t* dst, __m128i g0, __m128i g1, __m128i g2, __m128i g3) {
  store(dst, _mm_packus_epi16(_mm_packs_epi32(g0, g1), _mm_packs_epi32(g2, g3)));
}

// Four 3-byte pixels at the bottom of p spread to [s0 s1 s2 0] lanes.
inline __m128i spread3(__m128i p) {
  const __m128i first = _mm_set1_epi64x(0x0000000000FFFFFFll);
  const __m128i second = _mm_set1_epi64x(0x00FFFFFF00000000ll);
  const __m128i t = _mm_unpacklo_epi64(p, _mm_srli_si128(p, 6));
  return _mm_or_si128(_mm_and_si128(t, first), _mm_and_si128(_mm_slli_epi64(t, 8), second));
}

void grey3Sse2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = src + 3 * x;
    const __m128i l0 = load(s), l1 = load(s + 16), l2 = load(s + 32);
    const __m128i p0 = l0;
    const __m128i p1 = _mm_or_si128(_mm_srli_si128(l0, 12), _mm_slli_si128(l1, 4));
    const __m128i p2 = _mm_or_si128(_mm_srli_si128(l1, 8), _mm_slli_si128(l2, 8));
    const __m128i p3 = _mm_srli_si128(l2, 4);
    storeGrey16(dst + x, grey4Pixels(spread3(p0)), grey4Pixels(spread3(p1)), grey4Pixels(spread3(p2)),
                grey4Pixels(spread3(p3)));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

void grey4Sse2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = src + 4 * x;
    storeGrey16(dst + x, grey4Pixels(load(s)), grey4Pixels(load(s + 16)), grey4Pixels(load(s + 32)),
                grey4Pixels(load(s + 48)));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

// ---- channel reorders ----

// Byte masks of a 48-byte group (16 three-byte pixels, three registers):
// mask[r][p] selects the bytes of register r that are byte p of their pixel.
struct PixelByteMasks {
  alignas(16) uint8_t m[3][3][16];
  constexpr PixelByteMasks() : m() {
    for (int r = 0; r < 3; ++r)
      for (int p = 0; p < 3; ++p)
        for (int i = 0; i < 16; ++i) m[r][p][i] = (16 * r + i) % 3 == p ? 0xFF : 0;
  }
};
constexpr PixelByteMasks kPixelBytes;

inline __m128i pixelBytes(int r, int p) { return _mm_load_si128(reinterpret_cast<const __m128i*>(kPixelBytes.m[r][p])); }

// Register r of a group with bytes 0 and 2 of each pixel exchanged: byte 0
// comes from two bytes on (next), byte 2 from two bytes back (prev).
inline __m128i swapOuter(__m128i x, __m128i next, __m128i prev, int r) {
  return _mm_or_si128(_mm_or_si128(_mm_and_si128(next, pixelBytes(r, 0)), _mm_and_si128(x, pixelBytes(r, 1))),
                      _mm_and_si128(prev, pixelBytes(r, 2)));
}

// Reads all 48 bytes of a group before writing any, so it runs in place.
void swap3Sse2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i a = load(src + 3 * x), b = load(src + 3 * x + 16), c = load(src + 3 * x + 32);
    // Bytes shifted in from outside the group land only where they are masked off.
    const __m128i oa = swapOuter(a, _mm_or_si128(_mm_srli_si128(a, 2), _mm_slli_si128(b, 14)), _mm_slli_si128(a, 2), 0);
    const __m128i ob = swapOuter(b, _mm_or_si128(_mm_srli_si128(b, 2), _mm_slli_si128(c, 14)),
                                 _mm_or_si128(_mm_slli_si128(b, 2), _mm_srli_si128(a, 14)), 1);
    const __m128i oc = swapOuter(c, _mm_srli_si128(c, 2), _mm_or_si128(_mm_slli_si128(c, 2), _mm_srli_si128(b, 14)), 2);
    store(dst + 3 * x, oa);
    store(dst + 3 * x + 16, ob);
    store(dst + 3 * x + 32, oc);
  }
  pixel::swap3Tail(src, dst, x, width);
}

// Bytes 0 and 2 of every 4-byte lane exchanged.
inline __m128i swapOuter4(__m128i p) {
  const __m128i outer = _mm_set1_epi32(0x00FF00FF);
  const __m128i rb = _mm_and_si128(p, outer);
  return _mm_or_si128(_mm_andnot_si128(outer, p), _mm_or_si128(_mm_slli_epi32(rb, 16), _mm_srli_epi32(rb, 16)));
}

template <bool Swap>
void drop4Sse2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8_t* s = src + 4 * x;
    __m128i p0 = load(s), p1 = load(s + 16), p2 = load(s + 32), p3 = load(s + 48);
    if constexpr (Swap) p0 = swapOuter4(p0), p1 = swapOuter4(p1), p2 = swapOuter4(p2), p3 = swapOuter4(p3);
    const __m128i z0 = compact4(p0), z1 = compact4(p1), z2 = compact4(p2), z3 = compact4(p3);
    uint8_t* d = dst + 3 * x;
    store(d, _mm_or_si128(z0, _mm_slli_si128(z1, 12)));
    store(d + 16, _mm_or_si128(_mm_srli_si128(z1, 4), _mm_slli_si128(z2, 8)));
    store(d + 32, _mm_or_si128(_mm_srli_si128(z2, 8), _mm_slli_si128(z3, 4)));
  }
  pixel::drop4Tail(src, dst, x, width, Swap);
}

// The four registers that hold pixels 0..3, 4..7, 8..11 and 12..15 of a
// 48-byte group at their bottom 12 bytes.
struct Group3 {
  __m128i p[4];
};

inline Group3 split3(const uint8_t* s) {
  const __m128i l0 = load(s), l1 = load(s + 16), l2 = load(s + 32);
  return {{l0, _mm_or_si128(_mm_srli_si128(l0, 12), _mm_slli_si128(l1, 4)),
           _mm_or_si128(_mm_srli_si128(l1, 8), _mm_slli_si128(l2, 8)), _mm_srli_si128(l2, 4)}};
}

template <bool Swap>
void widen3Sse2(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Group3 g = split3(src + 3 * x);
    for (int i = 0; i < 4; ++i) {
      const __m128i p = spread3(g.p[i]);  // [s0 s1 s2 0]
      store(dst + 4 * x + 16 * i, Swap ? swapOuter4(p) : p);
    }
  }
  pixel::widen3Tail(src, dst, x, width, Swap);
}

// ---- packed pixels to NV21 ----

// 16-bit weights of bytes 0, 1, 2 of a pixel for luma, V and U: the order
// decides whether byte 0 is c (kRGB, kRGBA) or e (kBGR); byte 3 weighs 0.
inline __m128i pixelWeights(int order, int wc, int wd, int we) {
  return order == kBGR ? _mm_set_epi16(0, wc, wd, we, 0, wc, wd, we) : _mm_set_epi16(0, we, wd, wc, 0, we, wd, wc);
}

template <int Bpp>
void nv21LumaSse2(const uint8_t* src, uint8_t* luma, int width, int order) {
  const __m128i w = pixelWeights(order, 29, 150, 77);
  const auto lumaOf = [&](__m128i p) { return _mm_srli_epi32(weighted4Pixels(p, w), 8); };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    if constexpr (Bpp == 4) {
      const uint8_t* s = src + 4 * x;
      storeGrey16(luma + x, lumaOf(load(s)), lumaOf(load(s + 16)), lumaOf(load(s + 32)), lumaOf(load(s + 48)));
    } else {
      const Group3 g = split3(src + 3 * x);
      storeGrey16(luma + x, lumaOf(spread3(g.p[0])), lumaOf(spread3(g.p[1])), lumaOf(spread3(g.p[2])),
                  lumaOf(spread3(g.p[3])));
    }
  }
  pixel::nv21LumaTail(src, luma, x, width, order);
}

void nv21LumaRowSse2(const uint8_t* src, uint8_t* luma, int width, int order) {
  if (order == kRGBA) return nv21LumaSse2<4>(src, luma, width, order);
  nv21LumaSse2<3>(src, luma, width, order);
}

// Odd pixels of two registers of four [s0 s1 s2 s3] pixels: 1, 3 of a and 1, 3 of b.
inline __m128i oddPixels(__m128i a, __m128i b) {
  return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(a), _mm_castsi128_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
}

// Eight pixels (two registers of four) to eight chroma words, floor(sum / 256) + 128.
inline __m128i chroma8(__m128i o0, __m128i o1, __m128i w) {
  const __m128i t = _mm_packs_epi32(_mm_srai_epi32(weighted4Pixels(o0, w), 8), _mm_srai_epi32(weighted4Pixels(o1, w), 8));
  return _mm_add_epi16(t, _mm_set1_epi16(128));
}

// 16 pixels of the bottom row of a block row give 8 pairs; the unsigned
// saturating pack stores the pair bytes clamped to 0..255.
template <int Bpp>
void nv21ChromaSse2(const uint8_t* src, uint8_t* vu, int width, int order) {
  const __m128i wv = pixelWeights(order, 131, -87, -44);
  const __m128i wu = pixelWeights(order, -21, -110, 131);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    __m128i p[4];
    if constexpr (Bpp == 4) {
      for (int i = 0; i < 4; ++i) p[i] = load(src + 4 * x + 16 * i);
    } else {
      const Group3 g = split3(src + 3 * x);
      for (int i = 0; i < 4; ++i) p[i] = spread3(g.p[i]);
    }
    const __m128i o0 = oddPixels(p[0], p[1]), o1 = oddPixels(p[2], p[3]);
    const __m128i v = chroma8(o0, o1, wv), u = chroma8(o0, o1, wu);
    store(vu + x, _mm_packus_epi16(_mm_unpacklo_epi16(v, u), _mm_unpackhi_epi16(v, u)));
  }
  pixel::nv21ChromaTail(src, vu, x, width, order);
}

void nv21ChromaRowSse2(const uint8_t* src, uint8_t* vu, int width, int order) {
  if (order == kRGBA) return nv21ChromaSse2<4>(src, vu, width, order);
  nv21ChromaSse2<3>(src, vu, width, order);
}

// ---- transposes ----

inline void tile8x8(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds) {
  const auto row = [&](int i) { return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(src + i * ss)); };
  const __m128i a0 = _mm_unpacklo_epi8(row(0), row(1));
  const __m128i a1 = _mm_unpacklo_epi8(row(2), row(3));
  const __m128i a2 = _mm_unpacklo_epi8(row(4), row(5));
  const __m128i a3 = _mm_unpacklo_epi8(row(6), row(7));
  const __m128i b0 = _mm_unpacklo_epi16(a0, a1);  // columns 0..3 of rows 0..3
  const __m128i b1 = _mm_unpackhi_epi16(a0, a1);  // columns 4..7 of rows 0..3
  const __m128i b2 = _mm_unpacklo_epi16(a2, a3);  // columns 0..3 of rows 4..7
  const __m128i b3 = _mm_unpackhi_epi16(a2, a3);
  const __m128i c[4] = {_mm_unpacklo_epi32(b0, b2), _mm_unpackhi_epi32(b0, b2), _mm_unpacklo_epi32(b1, b3),
                        _mm_unpackhi_epi32(b1, b3)};  // two columns each
  for (int i = 0; i < 4; ++i) {
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * i) * ds), c[i]);
    _mm_storel_epi64(reinterpret_cast<__m128i*>(dst + (2 * i + 1) * ds), _mm_unpackhi_epi64(c[i], c[i]));
  }
}

inline void tile8x8x16(const Pair* src, ptrdiff_t ss, Pair* dst, ptrdiff_t ds) {
  const auto row = [&](int i) { return load(src + i * ss); };
  const __m128i r0 = row(0), r1 = row(1), r2 = row(2), r3 = row(3);
  const __m128i r4 = row(4), r5 = row(5), r6 = row(6), r7 = row(7);
  const __m128i a0 = _mm_unpacklo_epi16(r0, r1), a1 = _mm_unpackhi_epi16(r0, r1);
  const __m128i a2 = _mm_unpacklo_epi16(r2, r3), a3 = _mm_unpackhi_epi16(r2, r3);
  const __m128i a4 = _mm_unpacklo_epi16(r4, r5), a5 = _mm_unpackhi_epi16(r4, r5);
  const __m128i a6 = _mm_unpacklo_epi16(r6, r7), a7 = _mm_unpackhi_epi16(r6, r7);
  const __m128i b0 = _mm_unpacklo_epi32(a0, a2), b1 = _mm_unpackhi_epi32(a0, a2);
  const __m128i b2 = _mm_unpacklo_epi32(a1, a3), b3 = _mm_unpackhi_epi32(a1, a3);
  const __m128i b4 = _mm_unpacklo_epi32(a4, a6), b5 = _mm_unpackhi_epi32(a4, a6);
  const __m128i b6 = _mm_unpacklo_epi32(a5, a7), b7 = _mm_unpackhi_epi32(a5, a7);
  store(dst + 0 * ds, _mm_unpacklo_epi64(b0, b4));
  store(dst + 1 * ds, _mm_unpackhi_epi64(b0, b4));
  store(dst + 2 * ds, _mm_unpacklo_epi64(b1, b5));
  store(dst + 3 * ds, _mm_unpackhi_epi64(b1, b5));
  store(dst + 4 * ds, _mm_unpacklo_epi64(b2, b6));
  store(dst + 5 * ds, _mm_unpackhi_epi64(b2, b6));
  store(dst + 6 * ds, _mm_unpacklo_epi64(b3, b7));
  store(dst + 7 * ds, _mm_unpackhi_epi64(b3, b7));
}

void transpose8Sse2(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int width, int height) {
  forEachTile<8, 8>(width, height, [&](int x, int y) { tile8x8(src + y * ss + x, ss, dst + x * ds + y, ds); });
  transposeEdges<8, 8>(src, ss, dst, ds, width, height);
}

void transpose16Sse2(const Pair* src, ptrdiff_t ss, Pair* dst, ptrdiff_t ds, int width, int height) {
  forEachTile<8, 8>(width, height, [&](int x, int y) { tile8x8x16(src + y * ss + x, ss, dst + x * ds + y, ds); });
  transposeEdges<8, 8>(src, ss, dst, ds, width, height);
}

// ---- reversals ----

inline __m128i reverseWords(__m128i v) {
  v = _mm_shufflelo_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  v = _mm_shufflehi_epi16(v, _MM_SHUFFLE(0, 1, 2, 3));
  return _mm_shuffle_epi32(v, _MM_SHUFFLE(1, 0, 3, 2));
}

inline __m128i reverseBytes(__m128i v) {
  return reverseWords(_mm_or_si128(_mm_slli_epi16(v, 8), _mm_srli_epi16(v, 8)));
}

struct Rev8 {
  using T = uint8_t;
  static constexpr int kLanes = 16;
  static __m128i reverse(__m128i v) { return reverseBytes(v); }
};
struct Rev16 {
  using T = Pair;
  static constexpr int kLanes = 8;
  static __m128i reverse(__m128i v) { return reverseWords(v); }
};

template <typename R>
void reverseSwapVec(typename R::T* a, typename R::T* b, int n) {
  int j = 0;
  for (; j + R::kLanes <= n; j += R::kLanes) {
    typename R::T* back = b + n - j - R::kLanes;
    const __m128i va = load(a + j), vb = load(back);
    store(a + j, R::reverse(vb));
    store(back, R::reverse(va));
  }
  pixel::reverseSwapTail(a, b, j, n, n);
}

template <typename R>
void reverseVec(typename R::T* row, int n) {
  int j = 0;
  for (; 2 * (j + R::kLanes) <= n; j += R::kLanes) {
    typename R::T* back = row + n - j - R::kLanes;
    const __m128i va = load(row + j), vb = load(back);
    store(row + j, R::reverse(vb));
    store(back, R::reverse(va));
  }
  pixel::reverseTail(row, j, n);
}

}  // namespace

const Table* sse2() {
  static const Table table = {"sse2",
                              nv21RowPairSse2,
                              grey3Sse2,
                              grey4Sse2,
                              swap3Sse2,
                              drop4Sse2<false>,
                              drop4Sse2<true>,
                              widen3Sse2<false>,
                              widen3Sse2<true>,
                              nv21LumaRowSse2,
                              nv21ChromaRowSse2,
                              transpose8Sse2,
                              transpose16Sse2,
                              reverseSwapVec<Rev8>,
                              reverseSwapVec<Rev16>,
                              reverseVec<Rev8>,
                              reverseVec<Rev16>};
  return &table;
}

}  // namespace jimgutil::kernels

#else

namespace jimgutil::kernels {
const Table* sse2() { return nullptr; }
}  // namespace jimgutil::kernels

#endif
