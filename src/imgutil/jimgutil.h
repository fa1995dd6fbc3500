// Image utilities: NV21 frame rotation and conversion, packed-pixel
// conversions and the in-place geometric kernels behind them.
//
// Every function works on buffers the caller owns, keeps no state and may
// run on any thread for unshared buffers. Each returns 0 on success or a
// negative code; a function that returns a negative code has not written a
// single byte. Sizes, dimensions and strides are 32-bit signed ints; byte
// counts are checked in 64-bit arithmetic, and a dimension that is zero or
// negative, or a byte count that does not fit an int, is a size mismatch.
//
// Result codes:
//    0  done (also: angle 0, nothing to do)
//   -1  a required buffer pointer is null
//   -2  a byte count does not match the dimensions (for jimgutil_NV212BGR and
//       jimgutil_RGB2NV21 also the output byte count), or a dimension is not
//       positive, or a byte count does not fit an int
//   -3  the output byte count does not match the dimensions
//   -4  element size outside 1..4 (jimgutil_rotate, jimgutil_hflip, jimgutil_vflip)
//   -5  angle not one of 0, 90, 180, 270 (jimgutil_nv21Rotate, jimgutil_rotate)
//   -6  width or height odd where the NV21 layout needs them even
//   -7  scratch memory for a 90 or 270 degree rotation could not be allocated
//   -8  element size not 1..4, or angle not 0, 90, 180, 270 (the jimgutil:: kernels)
//
// NV21 frame of width W and height H: W*H luma bytes (row-major, stride W)
// followed by H/2 chroma rows of W bytes, each holding W/2 pairs V,U; the
// pair of pixel (x, y) starts at byte W*(H + y/2) + (x & ~1). W and H must
// be even.
#pragma once

#include <cstddef>
#include <cstdint>

#define JIMGUTIL_EXPORT __attribute__((visibility("default")))

extern "C" {

// NV21 geometry, in place. After a 90 or 270 degree rotation the buffer holds
// a frame H wide and W high; the caller swaps the dimensions itself.
JIMGUTIL_EXPORT int jimgutil_nv21Rotate(unsigned char* nv21, int length, int width, int height, int angle);
JIMGUTIL_EXPORT int jimgutil_nv21Hflip(unsigned char* nv21, int length, int width, int height);
JIMGUTIL_EXPORT int jimgutil_nv21Vflip(unsigned char* nv21, int length, int width, int height);

// NV21 to packed pixels. Output counts: RGB and BGR W*H*3, RGBA W*H*4 (the
// fourth byte of every pixel is 0).
JIMGUTIL_EXPORT int jimgutil_NV212RGB(const unsigned char* nv21, int length, int width, int height,
                                      unsigned char* rgb, int rgbLength);
JIMGUTIL_EXPORT int jimgutil_NV212BGR(const unsigned char* nv21, int length, int width, int height,
                                      unsigned char* bgr, int bgrLength);
JIMGUTIL_EXPORT int jimgutil_NV212RGBA(const unsigned char* nv21, int length, int width, int height,
                                       unsigned char* rgba, int rgbaLength);

// Channel reordering and grey. The source rows are stride bytes apart
// (stride >= width * source bytes per pixel, source count == stride * height);
// the destination is tightly packed.
JIMGUTIL_EXPORT int jimgutil_RGBA2BGR(const unsigned char* src, int srcLength, int width, int height, int stride,
                                      unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_RGBA2RGB(const unsigned char* src, int srcLength, int width, int height, int stride,
                                      unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_RGBA2GRAY(const unsigned char* src, int srcLength, int width, int height, int stride,
                                       unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_RGB2BGR(const unsigned char* src, int srcLength, int width, int height, int stride,
                                     unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_RGB2GRAY(const unsigned char* src, int srcLength, int width, int height, int stride,
                                      unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_BGR2RGBA(const unsigned char* src, int srcLength, int width, int height, int stride,
                                      unsigned char* dst, int dstLength);
JIMGUTIL_EXPORT int jimgutil_RGB2RGBA(const unsigned char* src, int srcLength, int width, int height, int stride,
                                      unsigned char* dst, int dstLength);

// Exchanges bytes 0 and 2 of every 3-byte pixel, in place.
JIMGUTIL_EXPORT int jimgutil_swap3byte(unsigned char* buffer, int length, int width, int height, int stride);

// Packed pixels to NV21 (destination W*H*3/2 bytes; W and H even).
JIMGUTIL_EXPORT int jimgutil_RGB2NV21(const unsigned char* src, int srcLength, int width, int height,
                                      unsigned char* nv21, int nv21Length);
JIMGUTIL_EXPORT int jimgutil_BGR2NV21(const unsigned char* src, int srcLength, int width, int height,
                                      unsigned char* nv21, int nv21Length);
JIMGUTIL_EXPORT int jimgutil_RGBA2NV21(const unsigned char* src, int srcLength, int width, int height,
                                       unsigned char* nv21, int nv21Length);

// Checked wrappers of the kernels below; length == width * height * elementSize.
JIMGUTIL_EXPORT int jimgutil_rotate(unsigned char* buffer, int length, int width, int height, int elementSize,
                                    int angle);
JIMGUTIL_EXPORT int jimgutil_hflip(unsigned char* buffer, int length, int width, int height, int elementSize);
JIMGUTIL_EXPORT int jimgutil_vflip(unsigned char* buffer, int length, int width, int height, int elementSize);

}  // extern "C"

namespace jimgutil {

// In-place kernels on an element image: width x height elements of
// elementSize (1..4) bytes, rows tightly packed. An element moves as a unit.
// They return 0, -1 (null data), -2 (width or height not positive), -7 (no
// scratch memory for 90/270) or -8 (element size or angle not supported).
//
// rotate: 90 is clockwise and 270 counter-clockwise; both leave an image
// height wide and width high and need one scratch copy of the image.
JIMGUTIL_EXPORT int rotate(void* data, int width, int height, int elementSize, int angle);
// Reverses every row.
JIMGUTIL_EXPORT int hflip(void* data, int width, int height, int elementSize);
// Reverses the order of the rows.
JIMGUTIL_EXPORT int vflip(void* data, int width, int height, int elementSize);

// The per-element-type operations behind the kernels, instantiated for
// <unsigned char, 1>, <unsigned short, 2>, <unsigned char, 3> and
// <unsigned int, 4>: an element is N bytes moved as N / sizeof(T) values of
// T. They do no checking. rotate90 and rotate270 take a scratch buffer of at
// least width * height * N bytes (the copy they read from).
template <typename T, std::size_t N>
void rotate90(void* data, int width, int height, void* scratch);
template <typename T, std::size_t N>
void rotate180(void* data, int width, int height);
template <typename T, std::size_t N>
void rotate270(void* data, int width, int height, void* scratch);
// hflip for element sizes 2..4; single bytes go through jimgutil::hflip.
template <typename T, std::size_t N>
void hflip(void* data, int width, int height);

}  // namespace jimgutil
