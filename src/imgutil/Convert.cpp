// Colour conversions: NV21 to packed pixels, packed pixels to NV21 and grey.
#include "imgutil/ImageOps.h"
#include "imgutil/PixelMath.h"

namespace jimgutil {
namespace {

// Chroma bytes can leave 0..255 for strongly saturated colours (from -3 to
// 258); they are stored saturated.
inline uint8_t chromaByte(int weighted) { return pixel::clampByte(pixel::floorShift8(weighted) + 128); }

}  // namespace

namespace ops {

void nv21ToPacked(const kernels::Table& k, const uint8_t* nv21, int width, int height, uint8_t* out, int order) {
  const size_t w = static_cast<size_t>(width);
  const size_t outRow = w * static_cast<size_t>(pixel::packedBytes(order));
  const uint8_t* chroma = nv21 + w * static_cast<size_t>(height);
  for (int r = 0; r < height / 2; ++r) {
    const size_t y = 2 * static_cast<size_t>(r);
    k.nv21RowPair(nv21 + y * w, nv21 + (y + 1) * w, chroma + static_cast<size_t>(r) * w, out + y * outRow,
                  out + (y + 1) * outRow, width, order);
  }
}

void grey(const kernels::Table& k, const uint8_t* src, int width, int height, ptrdiff_t stride, int bytesPerPixel,
          uint8_t* dst) {
  const auto row = bytesPerPixel == 4 ? k.grey4 : k.grey3;
  for (int y = 0; y < height; ++y) row(src + y * stride, dst + static_cast<ptrdiff_t>(y) * width, width);
}

}  // namespace ops

void nv21ToPacked(const unsigned char* nv21, int width, int height, unsigned char* output, int order) {
  ops::nv21ToPacked(kernels::active(), nv21, width, height, output, order);
}

void packedToNv21(const unsigned char* src, int width, int height, unsigned char* nv21, int order) {
  const int bpp = order == kernels::kRGBA ? 4 : 3;
  const size_t w = static_cast<size_t>(width);
  uint8_t* chroma = nv21 + w * static_cast<size_t>(height);
  for (int y = 0; y < height; ++y) {
    const uint8_t* s = src + static_cast<size_t>(y) * w * bpp;
    uint8_t* luma = nv21 + static_cast<size_t>(y) * w;
    uint8_t* pairs = chroma + static_cast<size_t>(y / 2) * w;
    for (int x = 0; x < width; ++x, s += bpp) {
      const int c = order == kernels::kBGR ? s[2] : s[0];
      const int d = s[1];
      const int e = order == kernels::kBGR ? s[0] : s[2];
      luma[x] = static_cast<uint8_t>((29u * c + 150u * d + 77u * e) >> 8);
      // Every pixel of a 2x2 block writes the pair in scan order, so the
      // value that stays is the bottom-right pixel's: compute only that one.
      if ((x & y & 1) != 0) {
        uint8_t* pair = pairs + (x & ~1);
        pair[0] = chromaByte(131 * c - 87 * d - 44 * e);
        pair[1] = chromaByte(-21 * c - 110 * d + 131 * e);
      }
    }
  }
}

}  // namespace jimgutil
