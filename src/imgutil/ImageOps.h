// Unchecked image operations behind the exported functions, each taking the
// kernel table to run on so that tests can hold every table against the
// reference. Callers have validated the arguments: dimensions positive,
// buffers large enough, NV21 dimensions even.
#pragma once

#include <cstddef>
#include <cstdint>

#include "imgutil/Kernels.h"

namespace jimgutil {

// NV21 to packed pixels; order 0 RGB, 1 BGR, 2 RGBA (kernels::PackedOrder).
void nv21ToPacked(const unsigned char* nv21, int width, int height, unsigned char* output, int order);
// Packed pixels to NV21; order 0 takes bytes 0,1,2 of 3-byte pixels, 1 bytes
// 2,1,0 of 3-byte pixels, 2 bytes 0,1,2 of 4-byte pixels.
void packedToNv21(const unsigned char* src, int width, int height, unsigned char* nv21, int order);

namespace ops {

void nv21ToPacked(const kernels::Table& k, const uint8_t* nv21, int width, int height, uint8_t* out, int order);

// Grey of 3- or 4-byte source pixels (bytesPerPixel), source rows stride bytes apart.
void grey(const kernels::Table& k, const uint8_t* src, int width, int height, ptrdiff_t stride, int bytesPerPixel,
          uint8_t* dst);

// The channel reorders of the exported functions, each one row function of
// the table (see kernels::Table::swap3 and the slots after it).
enum class Reorder { kSwap3, kDrop4, kDropSwap4, kWiden3, kWidenSwap3 };
int reorderSourceBytes(Reorder r);
int reorderDestinationBytes(Reorder r);

// Source rows stride bytes apart, destination packed.
void reorder(const kernels::Table& k, Reorder r, const uint8_t* src, int width, int height, ptrdiff_t stride,
             uint8_t* dst);
// Exchanges bytes 0 and 2 of the width 3-byte pixels of every row; the bytes
// between the end of a row and the next row are left alone.
void swap3InPlace(const kernels::Table& k, uint8_t* data, int width, int height, ptrdiff_t stride);

// Packed pixels (tightly packed rows) to NV21; width and height even.
void packedToNv21(const kernels::Table& k, const uint8_t* src, int width, int height, uint8_t* nv21, int order);

// angle is 90, 180 or 270; scratch holds width * height * elementSize bytes
// for 90 and 270 and may be null for 180.
void rotatePlane(const kernels::Table& k, void* data, int width, int height, int elementSize, int angle,
                 void* scratch);
void hflipPlane(const kernels::Table& k, void* data, int width, int height, int elementSize);
void vflipPlane(void* data, int width, int height, int elementSize);

}  // namespace ops
}  // namespace jimgutil
