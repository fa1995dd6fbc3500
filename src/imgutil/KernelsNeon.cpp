// NEON kernels: Advanced SIMD is part of the arm64 baseline, so this table is
// always there on arm64 and is chosen at compile time.
//
// Colour conversion: the chroma terms of eight V,U pairs are computed in
// 16-bit lanes, split into a positive and a negative byte (one of them 0),
// spread to the sixteen pixels the pairs cover, and applied to the luma bytes
// with saturating adds and subtracts, which is exactly clamp(Y +/- term).
// vld2/vld3/vld4 and vst3/vst4 do the (de)interleaving of pairs and pixels.
//
// Every load and store goes through byte pointers: the callers hand in any
// address, and NEON byte loads carry no alignment requirement.
#include "imgutil/Kernels.h"
#include "imgutil/PixelMath.h"
#include "imgutil/TileWalk.h"

#if defined(__aarch64__)
#include <arm_neon.h>

namespace jimgutil::kernels {
namespace {

inline const uint8_t* bytes(const Pair* p) { return reinterpret_cast<const uint8_t*>(p); }
inline uint8_t* bytes(Pair* p) { return reinterpret_cast<uint8_t*>(p); }

// ---- NV21 to packed pixels, 16 pixels of two rows per step ----

struct Terms16 {
  uint8x16_t rpos, rneg, gpos, gneg, bpos, bneg;  // one byte per pixel
};

// A signed term of eight pairs as positive and negative bytes, each byte
// doubled for the two pixels of its pair.
inline void splitTerm(int16x8_t t, uint8x16_t& pos, uint8x16_t& neg) {
  const uint8x8_t p = vqmovun_s16(t);
  const uint8x8_t n = vqmovun_s16(vnegq_s16(t));
  pos = vcombine_u8(vzip1_u8(p, p), vzip2_u8(p, p));
  neg = vcombine_u8(vzip1_u8(n, n), vzip2_u8(n, n));
}

inline Terms16 chromaTerms16(const uint8_t* vu) {
  const uint8x8x2_t c = vld2_u8(vu);  // val[0]: V, val[1]: U
  const uint8x8_t k128 = vdup_n_u8(128);
  // The wrapped difference read as signed is V - 128 (U - 128) in -128..127.
  const int16x8_t v = vreinterpretq_s16_u16(vsubl_u8(c.val[0], k128));
  const int16x8_t u = vreinterpretq_s16_u16(vsubl_u8(c.val[1], k128));
  // (2 * (x * 128) * w) >> 16 is floor(w * x / 256); the doubling multiply
  // saturates only for -32768 * -32768, which x * 128 never reaches.
  const int16x8_t red = vqdmulhq_s16(vshlq_n_s16(v, 7), vdupq_n_s16(443));
  const int16x8_t blue = vqdmulhq_s16(vshlq_n_s16(u, 7), vdupq_n_s16(351));
  // The green sum 179 u + 86 v needs 32 bits before the (arithmetic) shift.
  int32x4_t gLo = vmull_n_s16(vget_low_s16(u), 179);
  int32x4_t gHi = vmull_high_n_s16(u, 179);
  gLo = vmlal_n_s16(gLo, vget_low_s16(v), 86);
  gHi = vmlal_high_n_s16(gHi, v, 86);
  const int16x8_t green = vcombine_s16(vshrn_n_s32(gLo, 8), vshrn_n_s32(gHi, 8));
  Terms16 t;
  splitTerm(red, t.rpos, t.rneg);
  splitTerm(green, t.gpos, t.gneg);
  splitTerm(blue, t.bpos, t.bneg);
  return t;
}

template <int Order>
inline void convert16(const uint8_t* yRow, const Terms16& t, uint8_t* out) {
  const uint8x16_t y = vld1q_u8(yRow);
  const uint8x16_t r = vqsubq_u8(vqaddq_u8(y, t.rpos), t.rneg);
  const uint8x16_t g = vqaddq_u8(vqsubq_u8(y, t.gpos), t.gneg);
  const uint8x16_t b = vqsubq_u8(vqaddq_u8(y, t.bpos), t.bneg);
  if constexpr (Order == kRGBA) {
    vst4q_u8(out, (uint8x16x4_t{{r, g, b, vdupq_n_u8(0)}}));
  } else if constexpr (Order == kBGR) {
    vst3q_u8(out, (uint8x16x3_t{{b, g, r}}));
  } else {
    vst3q_u8(out, (uint8x16x3_t{{r, g, b}}));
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

void nv21RowPairNeon(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1,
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
//
// 76 s0 + 150 s1 + 30 s2 is at most 256 * 255, so the sum fits unsigned
// 16-bit lanes and the narrowing shift truncates exactly like the reference.

inline uint8x8_t grey8(uint8x8_t s0, uint8x8_t s1, uint8x8_t s2) {
  uint16x8_t sum = vmull_u8(s0, vdup_n_u8(76));
  sum = vmlal_u8(sum, s1, vdup_n_u8(150));
  sum = vmlal_u8(sum, s2, vdup_n_u8(30));
  return vshrn_n_u16(sum, 8);
}

inline uint8x16_t grey16(uint8x16_t s0, uint8x16_t s1, uint8x16_t s2) {
  return vcombine_u8(grey8(vget_low_u8(s0), vget_low_u8(s1), vget_low_u8(s2)),
                     grey8(vget_high_u8(s0), vget_high_u8(s1), vget_high_u8(s2)));
}

void grey3Neon(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t p = vld3q_u8(src + 3 * x);
    vst1q_u8(dst + x, grey16(p.val[0], p.val[1], p.val[2]));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

void grey4Neon(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x4_t p = vld4q_u8(src + 4 * x);
    vst1q_u8(dst + x, grey16(p.val[0], p.val[1], p.val[2]));
  }
  for (; x < width; ++x) dst[x] = pixel::grey(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

// ---- channel reorders ----
//
// vld3/vld4 split a run of pixels into byte planes and vst3/vst4 join them
// again, so every reorder is a load, a choice of planes and a store. Each
// step loads all its bytes before it stores any, so swap3 runs in place.

void swap3Neon(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t p = vld3q_u8(src + 3 * x);
    vst3q_u8(dst + 3 * x, (uint8x16x3_t{{p.val[2], p.val[1], p.val[0]}}));
  }
  pixel::swap3Tail(src, dst, x, width);
}

template <bool Swap>
void drop4Neon(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x4_t p = vld4q_u8(src + 4 * x);
    vst3q_u8(dst + 3 * x, (uint8x16x3_t{{p.val[Swap ? 2 : 0], p.val[1], p.val[Swap ? 0 : 2]}}));
  }
  pixel::drop4Tail(src, dst, x, width, Swap);
}

template <bool Swap>
void widen3Neon(const uint8_t* src, uint8_t* dst, int width) {
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const uint8x16x3_t p = vld3q_u8(src + 3 * x);
    vst4q_u8(dst + 4 * x, (uint8x16x4_t{{p.val[Swap ? 2 : 0], p.val[1], p.val[Swap ? 0 : 2], vdupq_n_u8(0)}}));
  }
  pixel::widen3Tail(src, dst, x, width, Swap);
}

// ---- packed pixels to NV21 ----

// Planes c, d, e of 16 pixels: bytes 0, 1, 2 of each pixel, or 2, 1, 0 for kBGR.
struct Planes {
  uint8x16_t c, d, e;
};

template <int Bpp>
inline Planes loadPlanes(const uint8_t* s, bool bgr) {
  uint8x16_t p0, p1, p2;
  if constexpr (Bpp == 4) {
    const uint8x16x4_t p = vld4q_u8(s);
    p0 = p.val[0], p1 = p.val[1], p2 = p.val[2];
  } else {
    const uint8x16x3_t p = vld3q_u8(s);
    p0 = p.val[0], p1 = p.val[1], p2 = p.val[2];
  }
  return bgr ? Planes{p2, p1, p0} : Planes{p0, p1, p2};
}

// 29 c + 150 d + 77 e is at most 256 * 255: unsigned 16-bit lanes hold it
// and the narrowing shift truncates like the reference.
inline uint8x8_t luma8(uint8x8_t c, uint8x8_t d, uint8x8_t e) {
  uint16x8_t sum = vmull_u8(c, vdup_n_u8(29));
  sum = vmlal_u8(sum, d, vdup_n_u8(150));
  sum = vmlal_u8(sum, e, vdup_n_u8(77));
  return vshrn_n_u16(sum, 8);
}

template <int Bpp>
void nv21LumaNeon(const uint8_t* src, uint8_t* luma, int width, int order) {
  const bool bgr = order == kBGR;
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const Planes p = loadPlanes<Bpp>(src + Bpp * x, bgr);
    vst1q_u8(luma + x, vcombine_u8(luma8(vget_low_u8(p.c), vget_low_u8(p.d), vget_low_u8(p.e)),
                                   luma8(vget_high_u8(p.c), vget_high_u8(p.d), vget_high_u8(p.e))));
  }
  pixel::nv21LumaTail(src, luma, x, width, order);
}

void nv21LumaRowNeon(const uint8_t* src, uint8_t* luma, int width, int order) {
  if (order == kRGBA) return nv21LumaNeon<4>(src, luma, width, order);
  nv21LumaNeon<3>(src, luma, width, order);
}

inline int16x8_t widenLow(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_u8(vget_low_u8(v))); }
inline int16x8_t widenHigh(uint8x16_t v) { return vreinterpretq_s16_u16(vmovl_high_u8(v)); }

// wc c + wd d + we e of eight pixels in 32 bits (131 * 255 does not fit 16),
// floor-divided by 256 (the narrowing keeps bits 8..23, the same for an
// arithmetic shift), plus 128, saturated to 0..255.
inline uint8x8_t chroma8(int16x8_t c, int16x8_t d, int16x8_t e, int16_t wc, int16_t wd, int16_t we) {
  int32x4_t lo = vmull_n_s16(vget_low_s16(c), wc);
  lo = vmlal_n_s16(lo, vget_low_s16(d), wd);
  lo = vmlal_n_s16(lo, vget_low_s16(e), we);
  int32x4_t hi = vmull_high_n_s16(c, wc);
  hi = vmlal_high_n_s16(hi, d, wd);
  hi = vmlal_high_n_s16(hi, e, we);
  const int16x8_t t = vcombine_s16(vshrn_n_s32(lo, 8), vshrn_n_s32(hi, 8));
  return vqmovun_s16(vaddq_s16(t, vdupq_n_s16(128)));
}

// 32 pixels of the bottom row of a block row give 16 pairs, from the odd
// pixels (vuzp2 keeps the odd lanes of two planes).
template <int Bpp>
void nv21ChromaNeon(const uint8_t* src, uint8_t* vu, int width, int order) {
  const bool bgr = order == kBGR;
  int x = 0;
  for (; x + 32 <= width; x += 32) {
    const Planes a = loadPlanes<Bpp>(src + Bpp * x, bgr);
    const Planes b = loadPlanes<Bpp>(src + Bpp * (x + 16), bgr);
    const uint8x16_t c = vuzp2q_u8(a.c, b.c), d = vuzp2q_u8(a.d, b.d), e = vuzp2q_u8(a.e, b.e);
    const int16x8_t cl = widenLow(c), dl = widenLow(d), el = widenLow(e);
    const int16x8_t ch = widenHigh(c), dh = widenHigh(d), eh = widenHigh(e);
    const uint8x16_t v = vcombine_u8(chroma8(cl, dl, el, 131, -87, -44), chroma8(ch, dh, eh, 131, -87, -44));
    const uint8x16_t u = vcombine_u8(chroma8(cl, dl, el, -21, -110, 131), chroma8(ch, dh, eh, -21, -110, 131));
    vst2q_u8(vu + x, (uint8x16x2_t{{v, u}}));
  }
  pixel::nv21ChromaTail(src, vu, x, width, order);
}

void nv21ChromaRowNeon(const uint8_t* src, uint8_t* vu, int width, int order) {
  if (order == kRGBA) return nv21ChromaNeon<4>(src, vu, width, order);
  nv21ChromaNeon<3>(src, vu, width, order);
}

// ---- transposes ----
//
// Three rounds of trn1/trn2 on 1-, 2- and 4-byte lanes (2-, 4- and 8-byte
// lanes for pairs) turn eight rows into eight columns. In a 16-byte register
// the byte tile is two 8x8 tiles side by side: 16 source columns of 8 rows.

// Round 1 on byte lanes: even gets two consecutive rows r0, r1 of the even
// columns, odd of the odd ones, each column's two bytes as a 2-byte lane.
inline void trn8(uint8x16_t r0, uint8x16_t r1, uint16x8_t& even, uint16x8_t& odd) {
  even = vreinterpretq_u16_u8(vtrn1q_u8(r0, r1));
  odd = vreinterpretq_u16_u8(vtrn2q_u8(r0, r1));
}

// Source tile 16 wide and 8 high to 16 destination rows of 8 bytes. Written
// out without arrays or loops so that the whole tile stays in registers.
inline void tile16x8(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds) {
  uint16x8_t e01, o01, e23, o23, e45, o45, e67, o67;
  trn8(vld1q_u8(src), vld1q_u8(src + ss), e01, o01);
  trn8(vld1q_u8(src + 2 * ss), vld1q_u8(src + 3 * ss), e23, o23);
  trn8(vld1q_u8(src + 4 * ss), vld1q_u8(src + 5 * ss), e45, o45);
  trn8(vld1q_u8(src + 6 * ss), vld1q_u8(src + 7 * ss), e67, o67);
  // Round 2 on 2-byte lanes: cK holds four rows of columns K, K+4, K+8 and
  // K+12 as 4-byte lanes (rows 0..3 in cK, rows 4..7 in dK).
  const uint32x4_t c0 = vreinterpretq_u32_u16(vtrn1q_u16(e01, e23));
  const uint32x4_t c1 = vreinterpretq_u32_u16(vtrn1q_u16(o01, o23));
  const uint32x4_t c2 = vreinterpretq_u32_u16(vtrn2q_u16(e01, e23));
  const uint32x4_t c3 = vreinterpretq_u32_u16(vtrn2q_u16(o01, o23));
  const uint32x4_t d0 = vreinterpretq_u32_u16(vtrn1q_u16(e45, e67));
  const uint32x4_t d1 = vreinterpretq_u32_u16(vtrn1q_u16(o45, o67));
  const uint32x4_t d2 = vreinterpretq_u32_u16(vtrn2q_u16(e45, e67));
  const uint32x4_t d3 = vreinterpretq_u32_u16(vtrn2q_u16(o45, o67));
  // Round 3 on 4-byte lanes: whole columns K (low half) and K+8 (high half),
  // and K+4 and K+12.
  const auto columns = [&](int k, uint32x4_t c, uint32x4_t d) {
    const uint8x16_t lo = vreinterpretq_u8_u32(vtrn1q_u32(c, d));
    const uint8x16_t hi = vreinterpretq_u8_u32(vtrn2q_u32(c, d));
    vst1_u8(dst + k * ds, vget_low_u8(lo));
    vst1_u8(dst + (k + 8) * ds, vget_high_u8(lo));
    vst1_u8(dst + (k + 4) * ds, vget_low_u8(hi));
    vst1_u8(dst + (k + 12) * ds, vget_high_u8(hi));
  };
  columns(0, c0, d0);
  columns(1, c1, d1);
  columns(2, c2, d2);
  columns(3, c3, d3);
}

// The same three rounds one lane size up, for pairs.
inline void trn16(const Pair* r0, const Pair* r1, uint32x4_t& even, uint32x4_t& odd) {
  const uint16x8_t a = vreinterpretq_u16_u8(vld1q_u8(bytes(r0)));
  const uint16x8_t b = vreinterpretq_u16_u8(vld1q_u8(bytes(r1)));
  even = vreinterpretq_u32_u16(vtrn1q_u16(a, b));
  odd = vreinterpretq_u32_u16(vtrn2q_u16(a, b));
}

// Source tile of 8 x 8 pairs to 8 destination rows of 8 pairs.
inline void tile8x8x16(const Pair* src, ptrdiff_t ss, Pair* dst, ptrdiff_t ds) {
  uint32x4_t e01, o01, e23, o23, e45, o45, e67, o67;
  trn16(src, src + ss, e01, o01);
  trn16(src + 2 * ss, src + 3 * ss, e23, o23);
  trn16(src + 4 * ss, src + 5 * ss, e45, o45);
  trn16(src + 6 * ss, src + 7 * ss, e67, o67);
  const uint64x2_t c0 = vreinterpretq_u64_u32(vtrn1q_u32(e01, e23));
  const uint64x2_t c1 = vreinterpretq_u64_u32(vtrn1q_u32(o01, o23));
  const uint64x2_t c2 = vreinterpretq_u64_u32(vtrn2q_u32(e01, e23));
  const uint64x2_t c3 = vreinterpretq_u64_u32(vtrn2q_u32(o01, o23));
  const uint64x2_t d0 = vreinterpretq_u64_u32(vtrn1q_u32(e45, e67));
  const uint64x2_t d1 = vreinterpretq_u64_u32(vtrn1q_u32(o45, o67));
  const uint64x2_t d2 = vreinterpretq_u64_u32(vtrn2q_u32(e45, e67));
  const uint64x2_t d3 = vreinterpretq_u64_u32(vtrn2q_u32(o45, o67));
  const auto columns = [&](int k, uint64x2_t c, uint64x2_t d) {
    vst1q_u8(bytes(dst + k * ds), vreinterpretq_u8_u64(vtrn1q_u64(c, d)));
    vst1q_u8(bytes(dst + (k + 4) * ds), vreinterpretq_u8_u64(vtrn2q_u64(c, d)));
  };
  columns(0, c0, d0);
  columns(1, c1, d1);
  columns(2, c2, d2);
  columns(3, c3, d3);
}

void transpose8Neon(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds, int width, int height) {
  forEachTile<16, 8>(width, height, [&](int x, int y) { tile16x8(src + y * ss + x, ss, dst + x * ds + y, ds); });
  transposeEdges<16, 8>(src, ss, dst, ds, width, height);
}

void transpose16Neon(const Pair* src, ptrdiff_t ss, Pair* dst, ptrdiff_t ds, int width, int height) {
  forEachTile<8, 8>(width, height, [&](int x, int y) { tile8x8x16(src + y * ss + x, ss, dst + x * ds + y, ds); });
  transposeEdges<8, 8>(src, ss, dst, ds, width, height);
}

// ---- reversals ----
//
// rev64 reverses the elements within each 8-byte half; swapping the halves
// completes the reversal of the register.

struct Rev8 {
  using T = uint8_t;
  static constexpr int kLanes = 16;
  static uint8x16_t reverse(uint8x16_t v) {
    const uint8x16_t h = vrev64q_u8(v);
    return vextq_u8(h, h, 8);
  }
};
struct Rev16 {
  using T = Pair;
  static constexpr int kLanes = 8;
  static uint8x16_t reverse(uint8x16_t v) {
    const uint8x16_t h = vreinterpretq_u8_u16(vrev64q_u16(vreinterpretq_u16_u8(v)));
    return vextq_u8(h, h, 8);
  }
};

inline uint8x16_t load(const uint8_t* p) { return vld1q_u8(p); }
inline uint8x16_t load(const Pair* p) { return vld1q_u8(bytes(p)); }
inline void store(uint8_t* p, uint8x16_t v) { vst1q_u8(p, v); }
inline void store(Pair* p, uint8x16_t v) { vst1q_u8(bytes(p), v); }

template <typename R>
void reverseSwapVec(typename R::T* a, typename R::T* b, int n) {
  int j = 0;
  for (; j + R::kLanes <= n; j += R::kLanes) {
    typename R::T* back = b + n - j - R::kLanes;
    const uint8x16_t va = load(a + j), vb = load(back);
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
    const uint8x16_t va = load(row + j), vb = load(back);
    store(row + j, R::reverse(vb));
    store(back, R::reverse(va));
  }
  pixel::reverseTail(row, j, n);
}

}  // namespace

const Table* neon() {
  static const Table table = {"neon",
                              nv21RowPairNeon,
                              grey3Neon,
                              grey4Neon,
                              swap3Neon,
                              drop4Neon<false>,
                              drop4Neon<true>,
                              widen3Neon<false>,
                              widen3Neon<true>,
                              nv21LumaRowNeon,
                              nv21ChromaRowNeon,
                              transpose8Neon,
                              transpose16Neon,
                              reverseSwapVec<Rev8>,
                              reverseSwapVec<Rev16>,
                              reverseVec<Rev8>,
                              reverseVec<Rev16>};
  return &table;
}

}  // namespace jimgutil::kernels

#endif
