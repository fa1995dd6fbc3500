#pragma once
#include <cstdint>

namespace doc {

// Pixel format of the images the card core receives, in the runtime's
// image-format numbering (1 = packed RGB); handed unchanged to the image
// processor as its source format.
using ImageFormat = int32_t;

// The card core's image record: a packed image of 3 bytes per pixel, rows
// of width * 3 bytes without padding, top row first. The pixels stay owned
// by the caller for the duration of the call that receives the record.
struct CorvaneImageStruct {
  unsigned char* pixels = nullptr;
  int32_t height = 0;
  int32_t width = 0;
  int32_t rotation = 0;  // applied to the camera frame, degrees; not read by the core
  int32_t channels = 0;  // 3; not read by the core
  int32_t reserved[2] = {0, 0};
};

}  // namespace doc
