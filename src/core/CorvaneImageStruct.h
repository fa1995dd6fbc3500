#pragma once
#include <cstdint>

#include "core/ImageFormat.h"

// One camera frame on its way through the face path. A plain value record:
// copying it copies the two buffer pointers, never the buffers. The buffers
// belong to whoever filled the descriptor and are valid only for the call
// that receives it; anything that must outlive the frame copies the bytes.
// A value-initialised descriptor (null pointers, zero sizes) is the empty
// value used before the first frame.
struct CorvaneImageStruct {
  // Upright frame, packed: channels bytes per pixel, rows of width*channels
  // bytes without gaps, top row first (RGB in the face path).
  unsigned char* pixels = nullptr;
  // The host's NV21 bytes as received, before rotation.
  unsigned char* frameData = nullptr;
  int32_t height = 0;       // rows of pixels
  int32_t width = 0;        // pixels per row of pixels
  int32_t frameWidth = 0;   // host frame width before rotation
  int32_t frameHeight = 0;  // host frame height before rotation
  int32_t channels = 0;     // bytes per pixel (3 in the face path)
  int32_t rotation = 0;     // degrees: 0, 90, 180 or 270
  int32_t frameIndex = 0;   // the host's frame number
  ImageFormat format = 0;   // configured pixel format code
};
