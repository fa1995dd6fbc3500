// Reference kernels: the pixel formulas and element walks written out
// literally. The vector tables are tested against these byte for byte.
#include "imgutil/Kernels.h"
#include "imgutil/PixelMath.h"

namespace jimgutil::kernels {
namespace {

// Starting the shared row-pair routine at pixel 0 makes it convert the whole width. The vector
// tables call the same routine from the first pixel their 16-pixel steps leave over, so a change
// to it alters the reference and those remainders together.
void nv21RowPairScalar(const uint8_t* y0, const uint8_t* y1, const uint8_t* vu, uint8_t* out0, uint8_t* out1,
                       int width, int order) {
  pixel::nv21RowPairTail(y0, y1, vu, out0, out1, 0, width, order);
}

void grey3Scalar(const uint8_t* src, uint8_t* dst, int width) {
  // Three source bytes per pixel: x = 5 reads bytes 15, 16 and 17. A width of zero or less writes
  // nothing.
  for (int x = 0; x < width; ++x) dst[x] = pixel::grey(src[3 * x], src[3 * x + 1], src[3 * x + 2]);
}

void grey4Scalar(const uint8_t* src, uint8_t* dst, int width) {
  // Byte 3 of each pixel is never read, so it cannot affect the grey value.
  for (int x = 0; x < width; ++x) dst[x] = pixel::grey(src[4 * x], src[4 * x + 1], src[4 * x + 2]);
}

void swap3Scalar(const uint8_t* src, uint8_t* dst, int width) { pixel::swap3Tail(src, dst, 0, width); }
void drop4Scalar(const uint8_t* src, uint8_t* dst, int width) { pixel::drop4Tail(src, dst, 0, width, false); }
// Differs from drop4Scalar only in the final flag, which exchanges bytes 0 and 2 of each pixel.
void dropSwap4Scalar(const uint8_t* src, uint8_t* dst, int width) { pixel::drop4Tail(src, dst, 0, width, true); }
void widen3Scalar(const uint8_t* src, uint8_t* dst, int width) { pixel::widen3Tail(src, dst, 0, width, false); }
void widenSwap3Scalar(const uint8_t* src, uint8_t* dst, int width) { pixel::widen3Tail(src, dst, 0, width, true); }

void nv21LumaScalar(const uint8_t* src, uint8_t* luma, int width, int order) {
  pixel::nv21LumaTail(src, luma, 0, width, order);
}
void nv21ChromaScalar(const uint8_t* src, uint8_t* vu, int width, int order) {
  pixel::nv21ChromaTail(src, vu, 0, width, order);
}

void transpose8Scalar(const uint8_t* src, ptrdiff_t srcStride, uint8_t* dst, ptrdiff_t dstStride, int width,
                      int height) {
  // Ranges are in source coordinates and strides count elements. The source element at x = 3, y =
  // 1 goes to dst[3 * dstStride + 1], so the destination has width rows of height elements.
  pixel::transposeTail(src, srcStride, dst, dstStride, 0, width, 0, height);
}

void transpose16Scalar(const Pair* src, ptrdiff_t srcStride, Pair* dst, ptrdiff_t dstStride, int width,
                       int height) {
  // Here a stride of 1 means one Pair, not one byte.
  pixel::transposeTail(src, srcStride, dst, dstStride, 0, width, 0, height);
}

void reverseSwap8Scalar(uint8_t* a, uint8_t* b, int n) { pixel::reverseSwapTail(a, b, 0, n, n); }
void reverseSwap16Scalar(Pair* a, Pair* b, int n) { pixel::reverseSwapTail(a, b, 0, n, n); }
void reverse8Scalar(uint8_t* row, int n) { pixel::reverseTail(row, 0, n); }
void reverse16Scalar(Pair* row, int n) { pixel::reverseTail(row, 0, n); }

}  // namespace

const Table& scalar() {
  // Entries are matched by position. Several kernels share a signature, so exchanging two of them,
  // such as drop4Scalar and dropSwap4Scalar, would still compile.
  static const Table table = {"scalar",
                              nv21RowPairScalar,
                              grey3Scalar,
                              grey4Scalar,
                              swap3Scalar,
                              drop4Scalar,
                              dropSwap4Scalar,
                              widen3Scalar,
                              widenSwap3Scalar,
                              nv21LumaScalar,
                              nv21ChromaScalar,
                              transpose8Scalar,
                              transpose16Scalar,
                              reverseSwap8Scalar,
                              reverseSwap16Scalar,
                              reverse8Scalar,
                              reverse16Scalar};
  return table;
}

const Table& active() {
  // Picked once, on first use (and the static below forces that to happen
  // while the library loads), so no call pays for the feature test.
  static const Table& chosen = [] () -> const Table& {
#if defined(__x86_64__)
    // A null result means this table cannot be used, and selection falls through to SSE2.
    if (const Table* t = avx2()) return *t;
    return *sse2();
#elif defined(__aarch64__)
    return *neon();
#else
    return scalar();
#endif
  }();
  return chosen;
}

namespace {
// If another static initializer calls active() earlier, the function-local static is set up then
// and this line just binds to the same table.
[[maybe_unused]] const Table& chosenAtLoad = active();
}  // namespace

}  // namespace jimgutil::kernels
