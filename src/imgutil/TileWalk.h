// Cache blocking for the transposes: the full tiles of a plane are visited a
// block of kBlock x kBlock elements at a time, so the source rows and the
// destination rows a block touches stay in the first-level cache while its
// tiles are moved.
#pragma once

#include <algorithm>
#include <cstddef>

#include "imgutil/PixelMath.h"

namespace jimgutil::kernels {

constexpr int kBlock = 64;

// Calls tile(x, y) for the top-left corner of every full TW x TH tile.
template <int TW, int TH, typename F>
inline void forEachTile(int width, int height, F&& tile) {
  const int fullW = width - width % TW;
  const int fullH = height - height % TH;
  for (int by = 0; by < fullH; by += kBlock) {
    const int endY = std::min(by + kBlock, fullH);
    for (int bx = 0; bx < fullW; bx += kBlock) {
      const int endX = std::min(bx + kBlock, fullW);
      for (int y = by; y < endY; y += TH)
        for (int x = bx; x < endX; x += TW) tile(x, y);
    }
  }
}

// Transposes what forEachTile leaves: the right columns and the bottom rows.
template <int TW, int TH, typename T>
inline void transposeEdges(const T* src, ptrdiff_t ss, T* dst, ptrdiff_t ds, int width, int height) {
  const int fullW = width - width % TW;
  const int fullH = height - height % TH;
  pixel::transposeTail(src, ss, dst, ds, fullW, width, 0, height);
  pixel::transposeTail(src, ss, dst, ds, 0, fullW, fullH, height);
}

}  // namespace jimgutil::kernels
