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

// ---- transposes ----
//
// Three rounds of trn1/trn2 on 1-, 2- and 4-byte lanes (2-, 4- and 8-byte
// lanes for pairs) turn eight rows into eight columns. In a 16-byte register
// the byte tile is two 8x8 tiles side by side: 16 source columns of 8 rows.

// Source tile 16 wide and 8 high to 16 destination rows of 8 bytes.
inline void tile16x8(const uint8_t* src, ptrdiff_t ss, uint8_t* dst, ptrdiff_t ds) {
  uint8x16_t r[8];
  for (int i = 0; i < 8; ++i) r[i] = vld1q_u8(src + i * ss);
  // Round 1, byte lanes: s[2i] holds rows 2i, 2i+1 of the even columns,
  // s[2i+1] of the odd ones, as 2-byte lanes.
  uint16x8_t s[8];
  for (int i = 0; i < 4; ++i) {
    s[2 * i] = vreinterpretq_u16_u8(vtrn1q_u8(r[2 * i], r[2 * i + 1]));
    s[2 * i + 1] = vreinterpretq_u16_u8(vtrn2q_u8(r[2 * i], r[2 * i + 1]));
  }
  // Round 2, 2-byte lanes: four rows of columns c and c+4 as 4-byte lanes,
  // for c = 0, 1, 2, 3 (q[c] rows 0..3, q[4 + c] rows 4..7).
  uint32x4_t q[8];
  for (int h = 0; h < 2; ++h) {
    const uint16x8_t* sh = s + 4 * h;
    uint32x4_t* qh = q + 4 * h;
    qh[0] = vreinterpretq_u32_u16(vtrn1q_u16(sh[0], sh[2]));
    qh[1] = vreinterpretq_u32_u16(vtrn1q_u16(sh[1], sh[3]));
    qh[2] = vreinterpretq_u32_u16(vtrn2q_u16(sh[0], sh[2]));
    qh[3] = vreinterpretq_u32_u16(vtrn2q_u16(sh[1], sh[3]));
  }
  // Round 3, 4-byte lanes: whole columns c and c+4, each with its partner
  // c+8 and c+12 in the high half.
  for (int c = 0; c < 4; ++c) {
    const uint8x16_t lo = vreinterpretq_u8_u32(vtrn1q_u32(q[c], q[4 + c]));  // columns c, c+8
    const uint8x16_t hi = vreinterpretq_u8_u32(vtrn2q_u32(q[c], q[4 + c]));  // columns c+4, c+12
    vst1_u8(dst + c * ds, vget_low_u8(lo));
    vst1_u8(dst + (c + 8) * ds, vget_high_u8(lo));
    vst1_u8(dst + (c + 4) * ds, vget_low_u8(hi));
    vst1_u8(dst + (c + 12) * ds, vget_high_u8(hi));
  }
}

// Source tile of 8 x 8 pairs to 8 destination rows of 8 pairs.
inline void tile8x8x16(const Pair* src, ptrdiff_t ss, Pair* dst, ptrdiff_t ds) {
  uint16x8_t r[8];
  for (int i = 0; i < 8; ++i) r[i] = vreinterpretq_u16_u8(vld1q_u8(bytes(src + i * ss)));
  uint32x4_t s[8];
  for (int i = 0; i < 4; ++i) {
    s[2 * i] = vreinterpretq_u32_u16(vtrn1q_u16(r[2 * i], r[2 * i + 1]));
    s[2 * i + 1] = vreinterpretq_u32_u16(vtrn2q_u16(r[2 * i], r[2 * i + 1]));
  }
  uint64x2_t q[8];
  for (int h = 0; h < 2; ++h) {
    const uint32x4_t* sh = s + 4 * h;
    uint64x2_t* qh = q + 4 * h;
    qh[0] = vreinterpretq_u64_u32(vtrn1q_u32(sh[0], sh[2]));
    qh[1] = vreinterpretq_u64_u32(vtrn1q_u32(sh[1], sh[3]));
    qh[2] = vreinterpretq_u64_u32(vtrn2q_u32(sh[0], sh[2]));
    qh[3] = vreinterpretq_u64_u32(vtrn2q_u32(sh[1], sh[3]));
  }
  for (int c = 0; c < 4; ++c) {
    vst1q_u8(bytes(dst + c * ds), vreinterpretq_u8_u64(vtrn1q_u64(q[c], q[4 + c])));
    vst1q_u8(bytes(dst + (c + 4) * ds), vreinterpretq_u8_u64(vtrn2q_u64(q[c], q[4 + c])));
  }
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
