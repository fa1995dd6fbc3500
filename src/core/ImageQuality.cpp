#include "core/ImageQuality.h"

#include "core/GreyRow.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <vector>

// Row kernels: the grey conversion in vector form (GreyRow.h), the rest
// plain loops over contiguous floats that the compiler vectorises. The
// brightness stage's double sums are kept in kLanes independent
// accumulators (another order, far below float precision); clarity's float
// sums run in pixel order.
namespace {

constexpr int kLanes = 8;

void greyRow(const unsigned char* src, float* dst, int width, int channels) {
  if (channels == 3) {
    facecore::greyRow3(src, dst, width);
  } else {
    for (int x = 0; x < width; ++x) dst[x] = static_cast<float>(src[x]);
  }
}

// Start of row y of the packed image as the grey plane reads it: pixels of
// 3 bytes for 3 channels, otherwise one byte per pixel.
const unsigned char* greySource(const unsigned char* pixels, int width, int channels, int y) {
  const size_t stride = static_cast<size_t>(width) * (channels == 3 ? 3 : 1);
  return pixels + static_cast<size_t>(y) * stride;
}

double sumRow(const float* row, int count) {
  double acc[kLanes] = {};
  int x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    for (int k = 0; k < kLanes; ++k) acc[k] += static_cast<double>(row[x + k]);
  }
  for (; x < count; ++x) acc[0] += static_cast<double>(row[x]);
  double sum = 0.0;
  for (int k = 0; k < kLanes; ++k) sum += acc[k];
  return sum;
}

// Sobel magnitude of the interior columns 1 .. width-2 of the middle row r1.
void sobelMagnitudeRow(const float* r0, const float* r1, const float* r2, float* out, int width) {
  for (int x = 1; x < width - 1; ++x) {
    const float gx = (r0[x + 1] - r0[x - 1]) + 2.0f * (r1[x + 1] - r1[x - 1]) + (r2[x + 1] - r2[x - 1]);
    const float gy = (r2[x - 1] + 2.0f * r2[x] + r2[x + 1]) - (r0[x - 1] + 2.0f * r0[x] + r0[x + 1]);
    out[x - 1] = std::sqrt(gx * gx + gy * gy);
  }
}

// Absolute 8-neighbour Laplacian of the interior columns of row r1.
void laplacianRow(const float* r0, const float* r1, const float* r2, float* out, int width) {
  for (int x = 1; x < width - 1; ++x) {
    const float l = r0[x - 1] + r0[x] + r0[x + 1] + r1[x - 1] - 8.0f * r1[x] + r1[x + 1] +
                    r2[x - 1] + r2[x] + r2[x + 1];
    out[x - 1] = std::fabs(l);
  }
}

// Clarity's float sums run in pixel order, one rounding per addition, so the
// score is the one a plain loop over the interior gives. (Independent
// accumulators would round differently: a different score in the third or
// fourth digit.) The Laplacian itself is computed row-wise in vector form.
float sumInOrder(const float* values, size_t count) {
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) sum += values[i];
  return sum;
}

float sumSquaredDeviationsInOrder(const float* values, size_t count, float mean) {
  float sum = 0.0f;
  for (size_t i = 0; i < count; ++i) {
    const float d = values[i] - mean;
    sum += d * d;
  }
  return sum;
}

float clampScore(float score) { return std::min(std::max(score, 1.0f), 100.0f); }

float exposureTerm(float mean) {
  if (mean < 40.0f || mean > 210.0f) return 1.0f;
  if (mean > 120.0f) return (210.0f - mean) * 99.0f / 90.0f + 1.0f;
  return (mean - 40.0f) * 99.0f / 80.0f + 1.0f;
}

}  // namespace

float calculateRelativeBrightnessScore(const unsigned char* pixels, int width, int height,
                                       int channels) {
  if (pixels == nullptr || width < 3 || height < 3 || channels < 1) return 1.0f;

  // Three grey rows in a ring: each frame row is converted once, and the
  // Sobel pass reads the rows above and below from the ring.
  const size_t w = static_cast<size_t>(width);
  std::vector<float> ring(3 * w);
  std::vector<float> magnitudes(w - 2);
  float* rows[3] = {ring.data(), ring.data() + w, ring.data() + 2 * w};

  double greySum = 0.0;
  double magnitudeSum = 0.0;
  for (int y = 0; y < height; ++y) {
    float* row = rows[y % 3];
    greyRow(greySource(pixels, width, channels, y), row, width, channels);
    greySum += sumRow(row, width);
    if (y >= 2) {
      sobelMagnitudeRow(rows[(y - 2) % 3], rows[(y - 1) % 3], row, magnitudes.data(), width);
      magnitudeSum += sumRow(magnitudes.data(), width - 2);
    }
  }

  const float mean = static_cast<float>(greySum / (static_cast<double>(width) * height));
  const float edge = static_cast<float>(
      magnitudeSum / (static_cast<double>(width - 2) * static_cast<double>(height - 2)));

  const float sharpness = 99.0f / (1.0f + std::exp((edge - 20.0f) / -10.0f)) + 1.0f;
  float score = (sharpness + exposureTerm(mean)) * 0.5f;
  if (mean < 70.0f && edge < 15.0f) score *= 0.6f;
  if (mean > 180.0f && edge < 15.0f) score *= 0.6f;
  return clampScore(score);
}

float calculateClarity(const unsigned char* pixels, int width, int height, int channels) {
  if (pixels == nullptr || width < 3 || height < 3) return 0.0f;
  if (channels != 1 && channels != 3) return 0.0f;

  const size_t w = static_cast<size_t>(width);
  const size_t inner = w - 2;
  const size_t count = inner * static_cast<size_t>(height - 2);
  std::vector<float> ring(3 * w);
  std::vector<float> laplacian(count);
  float* rows[3] = {ring.data(), ring.data() + w, ring.data() + 2 * w};

  for (int y = 0; y < height; ++y) {
    float* row = rows[y % 3];
    greyRow(greySource(pixels, width, channels, y), row, width, channels);
    if (y >= 2) {
      laplacianRow(rows[(y - 2) % 3], rows[(y - 1) % 3], row,
                   laplacian.data() + static_cast<size_t>(y - 2) * inner, width);
    }
  }

  const float n = static_cast<float>(count);
  const float mean = sumInOrder(laplacian.data(), count) / n;
  const float variance = sumSquaredDeviationsInOrder(laplacian.data(), count, mean) / n;
  return clampScore(99.0f / (1.0f + std::exp((variance - 100.0f) / -100.0f)) + 1.0f);
}
