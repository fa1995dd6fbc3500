#pragma once
// Checks of a host frame's geometry, kept free of JNI so they can be tested
// on their own.
#include <cstdint>

namespace vynjni {

struct FrameGeometry {
  int32_t outWidth = 0;   // upright width: height for 90 and 270, else width
  int32_t outHeight = 0;  // upright height
  int32_t nv21Bytes = 0;  // width * height * 3 / 2
  int32_t rgbBytes = 0;   // width * height * 3
};

// Fills geometry and returns true when width and height are positive,
// width * height * 3 fits a 32-bit int and dataLength is exactly the NV21
// byte count; false otherwise (the frame is refused before any allocation).
bool checkFrameGeometry(int32_t width, int32_t height, int32_t rotation, int64_t dataLength,
                        FrameGeometry& geometry);

}  // namespace vynjni
