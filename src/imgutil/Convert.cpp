// Colour conversions: NV21 to packed pixels, packed pixels to NV21 and grey.
#include "imgutil/ImageOps.h"
#include "imgutil/PixelMath.h"

namespace jimgutil {
namespace ops {

// The luma plane comes first, then one chroma row of width bytes for every two luma rows, hence
// the walk in row pairs. In a 4x4 image chroma starts at byte 16, and luma rows 2 and 3 use the
// chroma row at byte 20. The height must be even for the last row to be converted.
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

// stride counts bytes and is signed, so a bottom-up image can be read from its last row with a
// negative value. The grey rows are written without padding, and a pixel size other than 4 is read
// as 3 bytes.
void grey(const kernels::Table& k, const uint8_t* src, int width, int height, ptrdiff_t stride, int bytesPerPixel,
          uint8_t* dst) {
  const auto row = bytesPerPixel == 4 ? k.grey4 : k.grey3;
  for (int y = 0; y < height; ++y) row(src + y * stride, dst + static_cast<ptrdiff_t>(y) * width, width);
}

// These two sizes must agree with the kernel that reorder() picks for the same mode, since the
// destination row length is computed from them.
int reorderSourceBytes(Reorder r) { return r == Reorder::kDrop4 || r == Reorder::kDropSwap4 ? 4 : 3; }
int reorderDestinationBytes(Reorder r) { return r == Reorder::kWiden3 || r == Reorder::kWidenSwap3 ? 4 : 3; }

void reorder(const kernels::Table& k, Reorder r, const uint8_t* src, int width, int height, ptrdiff_t stride,
             uint8_t* dst) {
  // Starting from swap3 serves kSwap3 and keeps the pointer valid for a value outside the
  // enumerators.
  void (*row)(const uint8_t*, uint8_t*, int) = k.swap3;
  switch (r) {
    case Reorder::kSwap3:
      break;
    case Reorder::kDrop4:
      row = k.drop4;
      break;
    case Reorder::kDropSwap4:
      row = k.dropSwap4;
      break;
    case Reorder::kWiden3:
      row = k.widen3;
      break;
    case Reorder::kWidenSwap3:
      row = k.widenSwap3;
      break;
  }
  // Destination rows are packed whatever the source stride is: kWiden3 at width 640 gives rows of
  // 2560 bytes.
  const ptrdiff_t dstRow = static_cast<ptrdiff_t>(width) * reorderDestinationBytes(r);
  for (int y = 0; y < height; ++y) row(src + y * stride, dst + y * dstRow, width);
}

void swap3InPlace(const kernels::Table& k, uint8_t* data, int width, int height, ptrdiff_t stride) {
  // Source and destination are the same row, so a swap3 kernel must read a pixel's bytes before it
  // overwrites them. Padding between rows is not passed to it.
  for (int y = 0; y < height; ++y) k.swap3(data + y * stride, data + y * stride, width);
}

void packedToNv21(const kernels::Table& k, const uint8_t* src, int width, int height, uint8_t* nv21, int order) {
  // Every pixel of a 2x2 block writes the block's pair in scan order, so the
  // value that stays is the bottom-right pixel's: only that one is computed.
  const size_t w = static_cast<size_t>(width);
  const size_t srcRow = w * static_cast<size_t>(pixel::packedBytes(order));
  // A 4x2 image fills 8 luma bytes and then one chroma row of 4, so the buffer holds width *
  // height * 3 / 2 bytes.
  uint8_t* chroma = nv21 + w * static_cast<size_t>(height);
  for (int r = 0; r < height / 2; ++r) {
    const size_t y = 2 * static_cast<size_t>(r);
    k.nv21Luma(src + y * srcRow, nv21 + y * w, width, order);
    k.nv21Luma(src + (y + 1) * srcRow, nv21 + (y + 1) * w, width, order);
    k.nv21Chroma(src + (y + 1) * srcRow, chroma + static_cast<size_t>(r) * w, width, order);
  }
}

}  // namespace ops

// The public forms differ from the ops ones only in taking the kernel table from
// kernels::active(). Neither form checks its arguments: the caller provides buffers of full size.
void nv21ToPacked(const unsigned char* nv21, int width, int height, unsigned char* output, int order) {
  ops::nv21ToPacked(kernels::active(), nv21, width, height, output, order);
}

void packedToNv21(const unsigned char* src, int width, int height, unsigned char* nv21, int order) {
  ops::packedToNv21(kernels::active(), src, width, height, nv21, order);
}

}  // namespace jimgutil
