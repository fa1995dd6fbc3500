/*
 * Stateless helpers for the float planes and pixel buffers of card detection, plus text dumps of
 * their results. Nms and Sigmoid overwrite the caller's array, while transpose and cropImage leave
 * their input alone and return a new buffer. The functions taking raw pointers test them first and
 * then do nothing or return an empty vector, so an empty result means refused input. The print
 * functions write to standard output and share its formatting state.
 */
#include "doc/DocUtils.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <iomanip>
#include <iostream>

namespace doc {

void Nms(float* heat, int batch, int channels, int height, int width, int kernel) {
  if (heat == nullptr || batch < 1 || channels < 1 || height < 1 || width < 1 || kernel < 1) {
    return;
  }
  // Integer division makes an even size act like the odd one below it: kernel 3 and kernel 4 both
  // give pad 1, a 3x3 window.
  const int pad = (kernel - 1) / 2;
  const size_t planeSize = static_cast<size_t>(height) * static_cast<size_t>(width);
  // The verdicts go to a mask first, because zeroing cells during the scan would change the
  // windows of cells not yet visited.
  std::vector<unsigned char> keep(planeSize);
  const size_t planes = static_cast<size_t>(batch) * static_cast<size_t>(channels);
  for (size_t p = 0; p < planes; ++p) {
    float* plane = heat + p * planeSize;
    // Cells the scan does not reach stay 0 here and are cleared below; that covers the border, and
    // the whole plane when it is smaller than the window.
    std::fill(keep.begin(), keep.end(), 0);
    for (int row = pad; row < height - pad; ++row) {
      for (int col = pad; col < width - pad; ++col) {
        const float value = plane[static_cast<size_t>(row) * width + col];
        float largest = value;
        for (int r = row - pad; r <= row + pad; ++r) {
          for (int c = col - pad; c <= col + pad; ++c) {
            largest = std::max(largest, plane[static_cast<size_t>(r) * width + c]);
          }
        }
        // Equal peaks inside one window all survive. A NaN cell fails this comparison with itself
        // and is suppressed.
        keep[static_cast<size_t>(row) * width + col] = largest == value ? 1 : 0;
      }
    }
    // Suppressed cells are set to 0 rather than multiplied by the mask, so
    // that a non-finite value cannot survive as NaN.
    for (size_t i = 0; i < planeSize; ++i) {
      if (!keep[i]) plane[i] = 0.0f;
    }
  }
}

std::vector<float> transpose(const float* data, int n, int c, int h, int w) {
  if (data == nullptr || n < 1 || c < 1 || h < 1 || w < 1) return {};
  const size_t N = n, C = c, H = h, W = w;
  std::vector<float> out(N * C * H * W);
  for (size_t i = 0; i < N; ++i) {
    for (size_t k = 0; k < C; ++k) {
      const float* src = data + ((i * C + k) * H) * W;
      for (size_t y = 0; y < H; ++y) {
        for (size_t x = 0; x < W; ++x) {
          // With h = 2, w = 3, c = 2, the value at y = 1, x = 0, channel 1 is read from index 6 +
          // 3 = 9 and written to (1 * 3 + 0) * 2 + 1 = 7.
          out[((i * H + y) * W + x) * C + k] = src[y * W + x];
        }
      }
    }
  }
  return out;
}

// For a strongly negative value such as -100 the exponential overflows to infinity and the
// quotient becomes 0, not NaN.
void Sigmoid(float* values, int count) {
  if (values == nullptr) return;
  for (int i = 0; i < count; ++i) values[i] = 1.0f / (std::exp(-values[i]) + 1.0f);
}

std::vector<unsigned char> cropImage(const unsigned char* src, int width, int height,
                                     int channels, int left, int top, int right, int bottom) {
  if (src == nullptr || width < 1 || height < 1 || channels < 1 || left < 0 || top < 0 ||
      right > width || bottom > height || right <= left || bottom <= top) {
    return {};
  }
  // right and bottom are exclusive: left 2, right 5 and 3 channels copy 9 bytes per row, starting
  // at byte 6 of the source row.
  const size_t rowBytes = static_cast<size_t>(right - left) * channels;
  const size_t srcStride = static_cast<size_t>(width) * channels;
  std::vector<unsigned char> out(rowBytes * static_cast<size_t>(bottom - top));
  for (int y = top; y < bottom; ++y) {
    const unsigned char* from = src + static_cast<size_t>(y) * srcStride +
                                static_cast<size_t>(left) * channels;
    std::copy(from, from + rowBytes, out.begin() + static_cast<size_t>(y - top) * rowBytes);
  }
  return out;
}

void printTensorData(const float* data, int count) {
  if (data == nullptr || count < 0) return;
  std::cout << "Tensor content (" << count << " elements):\n";
  std::cout << std::fixed << std::setprecision(4);
  for (int i = 0; i < count; ++i) {
    std::cout << data[i] << ((i % 10 == 9 || i + 1 == count) ? "\n" : " ");
  }
  // The fixed notation and precision stick to std::cout, so the defaults are put back for whatever
  // prints next.
  std::cout.unsetf(std::ios_base::floatfield);
  std::cout << std::setprecision(6);
}

void printDetectionResult(const DetectionResult& r) {
  std::cout << "Detection Result:\n"
            << "Score: " << r.score << "\n"
            << "Angle: " << r.angle << "\n"
            << "Corners: ";
  const float corners[8] = {r.x1, r.y1, r.x2, r.y2, r.x3, r.y3, r.x4, r.y4};
  for (int i = 0; i < 8; i += 2) std::cout << "(" << corners[i] << ", " << corners[i + 1] << ") ";
  std::cout << "\n";
}

void printDetections(const std::vector<DetectionResult>& results) {
  std::cout << "Total detections: " << results.size() << "\n";
  for (const auto& r : results) printDetectionResult(r);
}

}  // namespace doc
