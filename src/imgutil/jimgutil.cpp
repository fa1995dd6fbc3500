// The exported jimgutil_* functions: argument checks in their documented
// order, then the unchecked operations. Nothing is written before the last
// check passes. No call here can throw: the only allocation is nothrow.
#include "imgutil/jimgutil.h"

#include <climits>
#include <memory>
#include <new>

#include "imgutil/ImageOps.h"
#include "imgutil/ResultCodes.h"

namespace jimgutil {
namespace {

// Byte count of a width x height image of num/den bytes per pixel, or -1 when
// a dimension is not positive or the count does not fit an int.
int64_t imageBytes(int width, int height, int num, int den = 1) {
  if (width <= 0 || height <= 0) return -1;
  const int64_t pixels = static_cast<int64_t>(width) * height;  // < 2^62
  // Capping the pixel count first keeps the multiplication below within 64 bits; a product near
  // 2^62 times 4 would overflow.
  if (pixels > INT_MAX) return -1;
  // Multiplying before dividing matters for NV21's 3/2 bytes per pixel: 4 x 2 gives 8 * 3 / 2 =
  // 12. Odd sizes truncate, so 3 x 3 gives 27 / 2 = 13 and is not rejected here; evenDimensions
  // catches it later.
  const int64_t bytes = pixels * num / den;
  return bytes > INT_MAX ? -1 : bytes;
}

// The sign test keeps the -1 of imageBytes from matching a caller's count of -1.
bool countIs(int count, int64_t expected) { return expected >= 0 && count == expected; }

// Both halves must divide evenly because the chroma plane holds one V,U pair per 2 x 2 block of
// pixels. Callers run it after the size check, so both dimensions are already positive.
bool evenDimensions(int width, int height) { return width % 2 == 0 && height % 2 == 0; }

// Source rows stride bytes apart: stride >= width * bpp, count == stride * height.
bool stridedSourceFits(int count, int width, int height, int stride, int bpp) {
  // This establishes positive dimensions, so the stride test below also turns away a zero or
  // negative stride.
  if (imageBytes(width, height, bpp) < 0) return false;
  if (stride < static_cast<int64_t>(width) * bpp) return false;
  // The count includes the padding of the last row too. With width 5, height 2, 3 bytes per pixel
  // and stride 16, the row needs 15 bytes and the count must be exactly 32, not 31. The 64-bit
  // product cannot overflow for two ints.
  return static_cast<int64_t>(stride) * height == count;
}

// Checks shared by the channel reordering and grey functions.
int checkStrided(const void* src, int srcLength, int width, int height, int stride, int srcBpp, const void* dst,
                 int dstLength, int dstBpp) {
  if (src == nullptr || dst == nullptr) return kNullBuffer;
  const int64_t dstBytes = imageBytes(width, height, dstBpp);
  // The destination can exceed an int although the source fits: 30000 x 20000 pixels take 1.8
  // billion bytes at 3 per pixel but 2.4 billion at 4. That counts as a bad image size, not as a
  // wrong output count.
  if (!stridedSourceFits(srcLength, width, height, stride, srcBpp) || dstBytes < 0) return kSizeMismatch;
  // Destination rows have no stride parameter, so the count must be that of tightly packed rows.
  if (dstLength != dstBytes) return kOutputSizeMismatch;
  return kOk;
}

int reorder(const unsigned char* src, int srcLength, int width, int height, int stride, unsigned char* dst,
            int dstLength, ops::Reorder r) {
  // Both pixel sizes are derived from r, so the lengths are checked for the same reordering that
  // then runs.
  const int rc = checkStrided(src, srcLength, width, height, stride, ops::reorderSourceBytes(r), dst, dstLength,
                              ops::reorderDestinationBytes(r));
  if (rc == kOk) ops::reorder(kernels::active(), r, src, width, height, stride, dst);
  return rc;
}

int toGrey(const unsigned char* src, int srcLength, int width, int height, int stride, int srcBpp,
           unsigned char* dst, int dstLength) {
  // The final 1 is the size of a grey pixel: one output byte for each source pixel of srcBpp
  // bytes.
  const int rc = checkStrided(src, srcLength, width, height, stride, srcBpp, dst, dstLength, 1);
  if (rc == kOk) ops::grey(kernels::active(), src, width, height, stride, srcBpp, dst);
  return rc;
}

// The three NV21 converters share everything but the output order and the
// code of a wrong output count (kSizeMismatch for BGR).
int fromNv21(const unsigned char* nv21, int length, int width, int height, unsigned char* out, int outLength,
             int order, int outputMismatch) {
  if (nv21 == nullptr || out == nullptr) return kNullBuffer;
  const int64_t outBytes = imageBytes(width, height, order == kernels::kRGBA ? 4 : 3);
  // An image whose packed form would not fit an int is reported here, before outLength is looked
  // at.
  if (!countIs(length, imageBytes(width, height, 3, 2)) || outBytes < 0) return kSizeMismatch;
  if (outLength != outBytes) return outputMismatch;
  // Parity comes after both counts, so a 3 x 3 frame gets kOddDimension only if length is 13 and
  // the output count is right too; otherwise a size code wins.
  if (!evenDimensions(width, height)) return kOddDimension;
  nv21ToPacked(nv21, width, height, out, order);
  return kOk;
}

// Mirror of fromNv21, with the packed side as the source. outputMismatch is again the caller's
// choice, because the exported functions differ in the code they return for a wrong output count.
int toNv21(const unsigned char* src, int srcLength, int width, int height, unsigned char* nv21, int nv21Length,
           int order, int outputMismatch) {
  if (src == nullptr || nv21 == nullptr) return kNullBuffer;
  if (!countIs(srcLength, imageBytes(width, height, order == kernels::kRGBA ? 4 : 3))) return kSizeMismatch;
  // Once the packed source has passed, the NV21 count must fit an int as well, since 3/2 bytes per
  // pixel is less than 3 or 4. Only a wrong nv21Length can fail here.
  if (!countIs(nv21Length, imageBytes(width, height, 3, 2))) return outputMismatch;
  if (!evenDimensions(width, height)) return kOddDimension;
  packedToNv21(src, width, height, nv21, order);
  return kOk;
}

// Checks of the NV21 geometry functions up to the angle.
int checkNv21Frame(const unsigned char* nv21, int length, int width, int height) {
  // Parity is left to the callers, so that rotation can judge the angle before it.
  if (nv21 == nullptr) return kNullBuffer;
  if (!countIs(length, imageBytes(width, height, 3, 2))) return kSizeMismatch;
  return kOk;
}

// Checks of the exported kernel wrappers; the element size may be anything,
// so the product is formed in 128 bits.
int checkElementImage(const unsigned char* buffer, int length, int width, int height, int elementSize) {
  if (buffer == nullptr) return kNullBuffer;
  if (width <= 0 || height <= 0) return kSizeMismatch;
  // Two positive ints multiply to less than 2^62, and any int elementSize adds at most 31 bits, so
  // this cannot overflow.
  const __int128 expected = static_cast<__int128>(width) * height * elementSize;
  if (expected != length) return kSizeMismatch;
  // Tested after the length, so an element size of 5 yields kBadElementSize only when length
  // equals width * height * 5; otherwise the result is kSizeMismatch.
  if (elementSize < 1 || elementSize > 4) return kBadElementSize;
  return kOk;
}

// Zero is not included: both rotate functions return early for it. Angles such as -90 or 450 are
// not normalised but refused.
bool rightAngle(int angle) { return angle == 90 || angle == 180 || angle == 270; }

}  // namespace
}  // namespace jimgutil

using namespace jimgutil;

extern "C" {

int jimgutil_nv21Rotate(unsigned char* nv21, int length, int width, int height, int angle) {
  if (const int rc = checkNv21Frame(nv21, length, width, height); rc != kOk) return rc;
  // A zero angle succeeds before the parity check, so an odd-sized frame of matching length is
  // accepted unchanged.
  if (angle == 0) return kOk;
  if (!rightAngle(angle)) return kBadAngle;
  if (!evenDimensions(width, height)) return kOddDimension;
  const size_t lumaBytes = static_cast<size_t>(width) * static_cast<size_t>(height);
  // One scratch buffer serves both planes (the chroma plane is half the
  // size), so nothing is rotated unless both can be.
  std::unique_ptr<unsigned char[]> scratch;
  // For 180 degrees nothing is allocated and both rotatePlane calls below receive a null scratch
  // pointer.
  if (angle != 180) {
    scratch.reset(new (std::nothrow) unsigned char[lumaBytes]);
    // Returning before either plane is touched leaves the frame as it was.
    if (!scratch) return kNoScratch;
  }
  const kernels::Table& k = kernels::active();
  ops::rotatePlane(k, nv21, width, height, 1, angle, scratch.get());
  // Chroma is handled as a plane of two-byte elements at half size, so each V,U pair moves as a
  // unit and its byte order survives. A 4 x 2 frame has 8 luma bytes followed by a 2 x 1 plane of
  // pairs.
  ops::rotatePlane(k, nv21 + lumaBytes, width / 2, height / 2, 2, angle, scratch.get());
  return kOk;
}

int jimgutil_nv21Hflip(unsigned char* nv21, int length, int width, int height) {
  if (const int rc = checkNv21Frame(nv21, length, width, height); rc != kOk) return rc;
  if (!evenDimensions(width, height)) return kOddDimension;
  const kernels::Table& k = kernels::active();
  ops::hflipPlane(k, nv21, width, height, 1);
  // Element size 2 mirrors whole V,U pairs; mirroring single bytes would exchange V and U. The
  // cast makes the offset a size_t product.
  ops::hflipPlane(k, nv21 + static_cast<size_t>(width) * height, width / 2, height / 2, 2);
  return kOk;
}

int jimgutil_nv21Vflip(unsigned char* nv21, int length, int width, int height) {
  if (const int rc = checkNv21Frame(nv21, length, width, height); rc != kOk) return rc;
  if (!evenDimensions(width, height)) return kOddDimension;
  ops::vflipPlane(nv21, width, height, 1);
  // The chroma rows are flipped within their own plane, which starts right after the width *
  // height luma bytes.
  ops::vflipPlane(nv21 + static_cast<size_t>(width) * height, width / 2, height / 2, 2);
  return kOk;
}

int jimgutil_NV212RGB(const unsigned char* nv21, int length, int width, int height, unsigned char* rgb,
                      int rgbLength) {
  return fromNv21(nv21, length, width, height, rgb, rgbLength, kernels::kRGB, kOutputSizeMismatch);
}

int jimgutil_NV212BGR(const unsigned char* nv21, int length, int width, int height, unsigned char* bgr,
                      int bgrLength) {
  // Unlike the RGB and RGBA variants, a wrong bgrLength returns kSizeMismatch, the same code as a
  // wrong input length, so callers cannot tell the two apart.
  return fromNv21(nv21, length, width, height, bgr, bgrLength, kernels::kBGR, kSizeMismatch);
}

int jimgutil_NV212RGBA(const unsigned char* nv21, int length, int width, int height, unsigned char* rgba,
                       int rgbaLength) {
  return fromNv21(nv21, length, width, height, rgba, rgbaLength, kernels::kRGBA, kOutputSizeMismatch);
}

int jimgutil_RGBA2BGR(const unsigned char* src, int srcLength, int width, int height, int stride,
                      unsigned char* dst, int dstLength) {
  return reorder(src, srcLength, width, height, stride, dst, dstLength, ops::Reorder::kDropSwap4);
}

int jimgutil_RGBA2RGB(const unsigned char* src, int srcLength, int width, int height, int stride,
                      unsigned char* dst, int dstLength) {
  return reorder(src, srcLength, width, height, stride, dst, dstLength, ops::Reorder::kDrop4);
}

int jimgutil_RGBA2GRAY(const unsigned char* src, int srcLength, int width, int height, int stride,
                       unsigned char* dst, int dstLength) {
  // The 4 is the source pixel size, which sets both the minimum stride and the step between
  // pixels.
  return toGrey(src, srcLength, width, height, stride, 4, dst, dstLength);
}

int jimgutil_RGB2BGR(const unsigned char* src, int srcLength, int width, int height, int stride, unsigned char* dst,
                     int dstLength) {
  return reorder(src, srcLength, width, height, stride, dst, dstLength, ops::Reorder::kSwap3);
}

int jimgutil_RGB2GRAY(const unsigned char* src, int srcLength, int width, int height, int stride,
                      unsigned char* dst, int dstLength) {
  return toGrey(src, srcLength, width, height, stride, 3, dst, dstLength);
}

int jimgutil_BGR2RGBA(const unsigned char* src, int srcLength, int width, int height, int stride,
                      unsigned char* dst, int dstLength) {
  return reorder(src, srcLength, width, height, stride, dst, dstLength, ops::Reorder::kWidenSwap3);
}

int jimgutil_RGB2RGBA(const unsigned char* src, int srcLength, int width, int height, int stride,
                      unsigned char* dst, int dstLength) {
  return reorder(src, srcLength, width, height, stride, dst, dstLength, ops::Reorder::kWiden3);
}

// Works in place, so there is one buffer and one length to check; length covers stride * height
// bytes, row padding included.
int jimgutil_swap3byte(unsigned char* buffer, int length, int width, int height, int stride) {
  if (buffer == nullptr) return kNullBuffer;
  if (!stridedSourceFits(length, width, height, stride, 3)) return kSizeMismatch;
  ops::swap3InPlace(kernels::active(), buffer, width, height, stride);
  return kOk;
}

int jimgutil_RGB2NV21(const unsigned char* src, int srcLength, int width, int height, unsigned char* nv21,
                      int nv21Length) {
  // Here the RGB variant is the one that reports a wrong output count as kSizeMismatch, whereas in
  // the opposite direction it is BGR. Making the codes uniform would change what callers receive.
  return toNv21(src, srcLength, width, height, nv21, nv21Length, kernels::kRGB, kSizeMismatch);
}

int jimgutil_BGR2NV21(const unsigned char* src, int srcLength, int width, int height, unsigned char* nv21,
                      int nv21Length) {
  return toNv21(src, srcLength, width, height, nv21, nv21Length, kernels::kBGR, kOutputSizeMismatch);
}

int jimgutil_RGBA2NV21(const unsigned char* src, int srcLength, int width, int height, unsigned char* nv21,
                       int nv21Length) {
  return toNv21(src, srcLength, width, height, nv21, nv21Length, kernels::kRGBA, kOutputSizeMismatch);
}

int jimgutil_rotate(unsigned char* buffer, int length, int width, int height, int elementSize, int angle) {
  if (const int rc = checkElementImage(buffer, length, width, height, elementSize); rc != kOk) return rc;
  // As in jimgutil_nv21Rotate, zero is accepted before the angle test, but the buffer and element
  // size must already have passed. There is no parity check, since this image has no subsampled
  // plane.
  if (angle == 0) return kOk;
  if (!rightAngle(angle)) return kBadAngle;
  // The result is passed on as it is, so a failure reported by the operation itself reaches the
  // caller too.
  return jimgutil::rotate(buffer, width, height, elementSize, angle);
}

int jimgutil_hflip(unsigned char* buffer, int length, int width, int height, int elementSize) {
  if (const int rc = checkElementImage(buffer, length, width, height, elementSize); rc != kOk) return rc;
  return jimgutil::hflip(buffer, width, height, elementSize);
}

int jimgutil_vflip(unsigned char* buffer, int length, int width, int height, int elementSize) {
  if (const int rc = checkElementImage(buffer, length, width, height, elementSize); rc != kOk) return rc;
  // checkElementImage has already limited elementSize to 1 through 4 and the whole image to an
  // int's worth of bytes.
  return jimgutil::vflip(buffer, width, height, elementSize);
}

}  // extern "C"
