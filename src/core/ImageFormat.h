#pragma once
#include <cstdint>

// Pixel layout code handed to the analysis cores and, unchanged, to the
// runtime's image processor as its source format. The engine produces
// 11 (NV21), 4 (BGRA), 2 (BGR) and 1 (RGB) from the host's format index.
using ImageFormat = int32_t;

namespace ImageFormatCode {
constexpr ImageFormat RGB = 1;
constexpr ImageFormat BGR = 2;
constexpr ImageFormat BGRA = 4;
constexpr ImageFormat NV21 = 11;
}  // namespace ImageFormatCode
