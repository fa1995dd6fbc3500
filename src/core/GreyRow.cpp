/*
 * Converts a row of packed 3-byte pixels to float grey values, 16 pixels at a time where the
 * target has vector instructions. The preprocessor picks one greyRow3Simd, which returns how many
 * pixels it has written, and greyRow3 passes the remainder to the scalar reference. Each form
 * multiplies and adds in the same order, because float sums depend on it and the results have to
 * match.
 */
#include "core/GreyRow.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#elif defined(__ARM_NEON)
#include <arm_neon.h>
#endif

namespace facecore {
namespace {

constexpr float kWeight0 = 0.114f;
constexpr float kWeight1 = 0.587f;
constexpr float kWeight2 = 0.299f;

#if defined(__SSE2__)

// Bytes 0..15 of v as four vectors of four floats.
inline void bytesToFloats(__m128i v, __m128* out) {
  // Interleaving with zero widens the bytes as unsigned values, first to 16 and then to 32 bits,
  // so 255 stays 255 instead of turning negative.
  const __m128i zero = _mm_setzero_si128();
  const __m128i lo = _mm_unpacklo_epi8(v, zero);
  const __m128i hi = _mm_unpackhi_epi8(v, zero);
  out[0] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(lo, zero));
  out[1] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(lo, zero));
  out[2] = _mm_cvtepi32_ps(_mm_unpacklo_epi16(hi, zero));
  out[3] = _mm_cvtepi32_ps(_mm_unpackhi_epi16(hi, zero));
}

// 16 pixels (48 bytes) a step.
int greyRow3Simd(const unsigned char* src, float* dst, int width) {
  const __m128 w0 = _mm_set1_ps(kWeight0);
  const __m128 w1 = _mm_set1_ps(kWeight1);
  const __m128 w2 = _mm_set1_ps(kWeight2);
  int x = 0;
  // A step runs only when all 48 bytes belong to the row, so the loads never pass its end. A width
  // of 35 takes two steps and returns 32.
  for (; x + 16 <= width; x += 16) {
    const unsigned char* p = src + 3 * x;
    __m128 f[12];
    bytesToFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p)), f);
    bytesToFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 16)), f + 4);
    bytesToFloats(_mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 32)), f + 8);
    for (int g = 0; g < 4; ++g) {
      // a = (c0 c1 c2 c0), b = (c1 c2 c0 c1), c = (c2 c0 c1 c2) of 4 pixels.
      const __m128 a = f[3 * g], b = f[3 * g + 1], c = f[3 * g + 2];
      // _MM_SHUFFLE lists lanes from highest to lowest: the two low result lanes come from the
      // first operand, the two high ones from the second. This collects the c0 values of pixels 2
      // and 3, and the next line puts those of pixels 0 and 1 in front.
      const __m128 b2c1 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 c0 = _mm_shuffle_ps(a, b2c1, _MM_SHUFFLE(2, 0, 3, 0));
      const __m128 a1b0 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(0, 0, 1, 1));
      const __m128 b3c2 = _mm_shuffle_ps(b, c, _MM_SHUFFLE(2, 2, 3, 3));
      const __m128 c1 = _mm_shuffle_ps(a1b0, b3c2, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 a2b1 = _mm_shuffle_ps(a, b, _MM_SHUFFLE(1, 1, 2, 2));
      const __m128 c0c3 = _mm_shuffle_ps(c, c, _MM_SHUFFLE(3, 3, 0, 0));
      const __m128 c2 = _mm_shuffle_ps(a2b1, c0c3, _MM_SHUFFLE(2, 0, 2, 0));
      const __m128 grey =
          _mm_add_ps(_mm_add_ps(_mm_mul_ps(w0, c0), _mm_mul_ps(w1, c1)), _mm_mul_ps(w2, c2));
      _mm_storeu_ps(dst + x + 4 * g, grey);
    }
  }
  return x;
}

#elif defined(__ARM_NEON)

inline float32x4_t lane(uint16x8_t v, bool high) {
  return vcvtq_f32_u32(high ? vmovl_u16(vget_high_u16(v)) : vmovl_u16(vget_low_u16(v)));
}

// 16 pixels (48 bytes) a step.
int greyRow3Simd(const unsigned char* src, float* dst, int width) {
  const float32x4_t w0 = vdupq_n_f32(kWeight0);
  const float32x4_t w1 = vdupq_n_f32(kWeight1);
  const float32x4_t w2 = vdupq_n_f32(kWeight2);
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    // The load itself separates the three channels, so no shuffles are needed here.
    const uint8x16x3_t px = vld3q_u8(src + 3 * x);
    const uint16x8_t wide[3][2] = {
        {vmovl_u8(vget_low_u8(px.val[0])), vmovl_u8(vget_high_u8(px.val[0]))},
        {vmovl_u8(vget_low_u8(px.val[1])), vmovl_u8(vget_high_u8(px.val[1]))},
        {vmovl_u8(vget_low_u8(px.val[2])), vmovl_u8(vget_high_u8(px.val[2]))}};
    for (int q = 0; q < 4; ++q) {
      // q / 2 picks the lower or upper eight pixels and q % 2 the half of those: q = 2 covers
      // pixels 8 to 11.
      const float32x4_t c0 = lane(wide[0][q / 2], q % 2);
      const float32x4_t c1 = lane(wide[1][q / 2], q % 2);
      const float32x4_t c2 = lane(wide[2][q / 2], q % 2);
      // Separate multiplies and adds: a fused multiply-add would round
      // differently from the reference.
      const float32x4_t grey = vaddq_f32(vaddq_f32(vmulq_f32(w0, c0), vmulq_f32(w1, c1)),
                                         vmulq_f32(w2, c2));
      vst1q_f32(dst + x + 4 * q, grey);
    }
  }
  return x;
}

#else

// Reporting 0 pixels done leaves the whole row to the reference loop.
int greyRow3Simd(const unsigned char*, float*, int) { return 0; }

#endif

}  // namespace

void greyRow3Reference(const unsigned char* src, float* dst, int width) {
  for (int x = 0; x < width; ++x) {
    const unsigned char* p = src + 3 * x;
    // Bytes 10, 20, 30 give 1.14 + 11.74 + 8.97 = 21.85.
    dst[x] = kWeight0 * static_cast<float>(p[0]) + kWeight1 * static_cast<float>(p[1]) +
             kWeight2 * static_cast<float>(p[2]);
  }
}

void greyRow3(const unsigned char* src, float* dst, int width) {
  const int done = greyRow3Simd(src, dst, width);
  // The source advances three bytes per pixel, the output one float: at width 35 the last 3 pixels
  // start at src + 96 and dst + 32.
  greyRow3Reference(src + 3 * done, dst + done, width - done);
}

}  // namespace facecore
