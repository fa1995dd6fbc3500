#pragma once
#include <cstdint>

#include "runtime/ErrorCode.h"
#include "runtime/Export.h"
#include "runtime/Matrix.h"
#include "runtime/Tensor.h"

namespace VYNTRX {
namespace CV {

// Pixel formats, by code. Sources: RGBA, RGB, BGR, GRAY, BGRA (packed,
// 4/3/3/1/4 bytes per pixel) and the two 4:2:0 frames YUV_NV21 (a W × H luma
// plane followed by W × H/2 bytes of interleaved V,U pairs, one pair per 2 × 2
// block) and YUV_NV12 (the same with U,V pairs); their width and height must
// be even, and their colours are those of the engine's NV21-to-RGB
// conversion. Destinations: RGBA, RGB, BGR, GRAY, BGRA (the alpha channel of
// an opaque source reads 255; grey is (76 R + 150 G + 30 B) >> 8 per pixel).
// The enumerations of this runtime have int as their underlying type, so a
// code cast in from a number is always a valid value that can be refused.
enum ImageFormat : int {
  RGBA = 0,
  RGB = 1,
  BGR = 2,
  GRAY = 3,
  BGRA = 4,
  YUV_NV21 = 11,
  YUV_NV12 = 12,
};

enum Filter : int { NEAREST = 0, BILINEAR = 1 };

// What a sample point outside the source reads.
enum Wrap : int {
  CLAMP_TO_EDGE = 0,  // the nearest edge pixel
  ZERO = 1,           // 0 in every channel, before the mean and normal
  REPEAT = 2,         // the source tiled
};

// Writes pixels into a float tensor, sampling the source through a matrix.
//
// Sampling convention: tensor pixel (x, y), x and y integers, samples the
// source at exactly matrix·(x, y), source pixel (i, j) being the point
// (i, j); there is no half-pixel offset. A point lies inside a W × H source
// when 0 ≤ px < W and 0 ≤ py < H. BILINEAR blends the four pixels around
// the point, weights from its fractional parts; a neighbour that would lie
// past the last column or row is the edge pixel itself (REPEAT: the first),
// so a point on or beyond the last pixel centre reads that pixel only.
// NEAREST reads the pixel at the point rounded to nearest. Points outside
// follow the wrap mode. Each channel is then written as
// (sample − mean[c]) × normal[c], c counting the destination's channels in
// order.
class VYNTRX_PUBLIC ImageProcess {
 public:
  struct Config {
    Filter filterType = NEAREST;
    ImageFormat sourceFormat = RGBA;
    ImageFormat destFormat = RGBA;
    float mean[4] = {0.f, 0.f, 0.f, 0.f};
    float normal[4] = {1.f, 1.f, 1.f, 1.f};
    Wrap wrap = CLAMP_TO_EDGE;
  };

  // A processor for `config`; the caller owns it (hold it in a
  // std::shared_ptr or unique_ptr, or delete it). Null for a configuration
  // this runtime cannot honour (an unknown format, filter or wrap mode).
  // `dstTensor` is not needed and may be null.
  static ImageProcess* create(const Config& config, const Tensor* dstTensor = nullptr);
  static void destroy(ImageProcess* process);

  ~ImageProcess();
  ImageProcess(const ImageProcess&) = delete;
  ImageProcess& operator=(const ImageProcess&) = delete;

  // The destination-to-source transform; identity until set.
  void setMatrix(const Matrix& matrix);
  const Matrix& matrix() const { return matrix_; }

  // Fills `dest` from the source image `source` of iw × ih pixels whose
  // rows lie `stride` bytes apart (0: packed rows; for the YUV formats the
  // stride of both planes). `dest` is a float tensor of CAFFE layout
  // (N, C, H, W) or TENSORFLOW layout (N, H, W, C) with C the destination
  // format's channel count; every batch gets the same picture. Reads only
  // inside the source's rows (never more than iw × bytes-per-pixel of a
  // row). Fails without writing for a null pointer, a non-positive size, a
  // stride shorter than a row or a tensor of the wrong shape.
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, Tensor* dest) const;

  // The same into a caller's buffer of ow × oh pixels, channels-first
  // float planes (destination channel count × oh × ow floats).
  ErrorCode convert(const uint8_t* source, int iw, int ih, int stride, float* dest, int ow,
                    int oh) const;

 private:
  explicit ImageProcess(const Config& config);
  Config config_;
  Matrix matrix_;
};

}  // namespace CV
}  // namespace VYNTRX
