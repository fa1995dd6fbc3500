#pragma once

// Grey values of packed 3-byte pixels, the kernel of the brightness and
// clarity measures: dst[x] = 0.114 * b0 + 0.587 * b1 + 0.299 * b2 in 32-bit
// floats, the products summed in that order.
namespace facecore {

// Vector form (SSE2 or NEON where the target has it); gives exactly the
// reference's floats.
void greyRow3(const unsigned char* src, float* dst, int width);

// One pixel at a time.
void greyRow3Reference(const unsigned char* src, float* dst, int width);

}  // namespace facecore
