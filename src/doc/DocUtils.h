#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "doc/DocExport.h"

namespace VYNTRX {
class Tensor;
}

namespace doc {

// One decoded card: corners in image pixels, in order around the card.
struct DetectionResult {
  float x1 = 0, y1 = 0, x2 = 0, y2 = 0, x3 = 0, y3 = 0, x4 = 0, y4 = 0;
  float score = 0.0f;
  int32_t angle = 0;  // orientation class 0..3
};

// In-place peak suppression over batch * channels planes of height x width
// floats: a cell keeps its value only when no cell of the kernel x kernel
// window centred on it is larger; the border of width (kernel - 1) / 2 and
// every suppressed cell become 0. Does nothing for null data or
// non-positive sizes.
VYN_DOC_EXPORT void Nms(float* heat, int batch, int channels, int height, int width, int kernel);

// Channel-major (n, c, h, w) to channel-last (n, h, w, c). Empty for null
// data or non-positive sizes.
VYN_DOC_EXPORT std::vector<float> transpose(const float* data, int n, int c, int h, int w);

// v -> 1 / (exp(-v) + 1) for count values, in place.
VYN_DOC_EXPORT void Sigmoid(float* values, int count);

// Divides every float of the tensor's host data by 255.
VYN_DOC_EXPORT void normalizeTensorInPlace(VYNTRX::Tensor* tensor);

// Rows top..bottom-1 and columns left..right-1 of a packed image of
// width x height pixels of channels bytes. A rectangle that is empty or
// reaches outside the image gives an empty buffer.
VYN_DOC_EXPORT std::vector<unsigned char> cropImage(const unsigned char* src, int width,
                                                    int height, int channels, int left, int top,
                                                    int right, int bottom);

// Diagnostics: one float per line to a file; the first count values to
// standard output; a result or a list of results to standard output.
VYN_DOC_EXPORT void saveTensorToTxt2(VYNTRX::Tensor* tensor, const std::string& path);
VYN_DOC_EXPORT void printTensorContent(VYNTRX::Tensor* tensor, int count);
VYN_DOC_EXPORT void printTensorData(const float* data, int count);
VYN_DOC_EXPORT void printDetectionResult(const DetectionResult& result);
VYN_DOC_EXPORT void printDetections(const std::vector<DetectionResult>& results);

}  // namespace doc
