// Brightness and clarity scores: the worked values, the small-image rules and
// the row kernels against a direct per-pixel evaluation of the formulas.
#include <cmath>
#include <cstdint>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "core/GreyRow.h"
#include "core/ImageQuality.h"

namespace {

// A flat image has no gradient, which fixes its sharpness at 99 / (1 + e^2) + 1 = 12.80 and leaves
// the exposure to decide the brightness score.
std::vector<unsigned char> uniform(int width, int height, int channels, unsigned char value) {
  return std::vector<unsigned char>(static_cast<size_t>(width) * height * channels, value);
}

// Deterministic texture with edges of every strength.
std::vector<unsigned char> textured(int width, int height, int channels, uint32_t seed) {
  std::vector<unsigned char> image(static_cast<size_t>(width) * height * channels);
  uint32_t state = seed;
  for (size_t i = 0; i < image.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t pixel = i / channels;
    const int x = static_cast<int>(pixel % width), y = static_cast<int>(pixel / width);
    // Cells of 7 x 5 pixels alternate between 60 and 150, plus 0 to 31 of noise; the largest sum,
    // 181, still fits a byte.
    image[i] = static_cast<unsigned char>(((x / 7 + y / 5) % 2) * 90 + 60 + ((state >> 24) & 31));
  }
  return image;
}

// The formulas evaluated pixel by pixel, sums in the order of the pixels.
struct Reference {
  int w, h;
  std::vector<float> grey;
  Reference(const std::vector<unsigned char>& image, int width, int height, int channels)
      : w(width), h(height), grey(static_cast<size_t>(width) * height) {
    for (int i = 0; i < w * h; ++i) {
      // Three-channel pixels are weighted as blue, green, red in memory order; any other count
      // takes byte i for pixel i, whatever the count says.
      grey[i] = channels == 3 ? 0.114f * image[3 * i] + 0.587f * image[3 * i + 1] + 0.299f * image[3 * i + 2]
                              : static_cast<float>(image[i]);
    }
  }
  // No bounds check: the callers stay one pixel inside the image, so that neighbours at -1 and +1
  // exist.
  float g(int x, int y) const { return grey[static_cast<size_t>(y) * w + x]; }

  // Averages a sharpness part, from the mean Sobel magnitude, and an exposure part, from the mean
  // grey value. A 3 x 3 image is the smallest that works, since the magnitude is divided by (w -
  // 2) * (h - 2).
  float brightness() const {
    double sum = 0;
    for (float v : grey) sum += v;
    const float mean = static_cast<float>(sum / (static_cast<double>(w) * h));
    double mag = 0;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        const float gx = (g(x + 1, y - 1) - g(x - 1, y - 1)) + 2 * (g(x + 1, y) - g(x - 1, y)) +
                         (g(x + 1, y + 1) - g(x - 1, y + 1));
        const float gy = (g(x - 1, y + 1) + 2 * g(x, y + 1) + g(x + 1, y + 1)) -
                         (g(x - 1, y - 1) + 2 * g(x, y - 1) + g(x + 1, y - 1));
        mag += std::sqrt(gx * gx + gy * gy);
      }
    const float e = static_cast<float>(mag / ((w - 2.0) * (h - 2.0)));
    // Logistic curve with its middle at e = 20, where it gives 99 / 2 + 1 = 50.5.
    const float sharp = 99.0f / (1.0f + std::exp((e - 20.0f) / -10.0f)) + 1.0f;
    // Exposure climbs from 1 at grey 40 to 100 at 120 and falls back to 1 at 210; outside it stays
    // 1. Grey 60 gives 20 * 99 / 80 + 1 = 25.75.
    float exposure = 1.0f;
    if (mean >= 40.0f && mean <= 120.0f) exposure = (mean - 40.0f) * 99.0f / 80.0f + 1.0f;
    if (mean > 120.0f && mean <= 210.0f) exposure = (210.0f - mean) * 99.0f / 90.0f + 1.0f;
    float score = (sharp + exposure) * 0.5f;
    if ((mean < 70.0f || mean > 180.0f) && e < 15.0f) score *= 0.6f;
    return std::fmin(std::fmax(score, 1.0f), 100.0f);
  }

  // Maps the variance of the absolute 8-neighbour Laplacian through a logistic curve. Zero
  // variance gives 99 / (1 + e) + 1 = 27.63, not 0.
  float clarity() const {
    std::vector<float> lap;
    for (int y = 1; y < h - 1; ++y)
      for (int x = 1; x < w - 1; ++x) {
        float s = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) s += (dx == 0 && dy == 0) ? -8 * g(x, y) : g(x + dx, y + dy);
        lap.push_back(std::fabs(s));
      }
    // Float sums in pixel order, as the measure is defined.
    const float n = static_cast<float>(lap.size());
    // A double accumulator would be more accurate but would round differently, and the tests
    // compare this score for exact equality.
    float sum = 0;
    for (float v : lap) sum += v;
    const float mean = sum / n;
    float var = 0;
    for (float v : lap) var += (v - mean) * (v - mean);
    var /= n;
    const float score = 99.0f / (1.0f + std::exp((var - 100.0f) / -100.0f)) + 1.0f;
    return std::fmin(std::fmax(score, 1.0f), 100.0f);
  }
};

}  // namespace

TEST(CoreBrightness, WorkedValues) {
  struct Case {
    unsigned char value;
    int channels;
    float expected;
  } cases[] = {
      {120, 3, 56.40f},  // sharpness 12.80, exposure 100
      {60, 3, 11.57f},   // (12.80 + 25.75) / 2, then * 0.6 for a dark flat frame
      {120, 1, 56.40f},
      {200, 3, 7.44f},   // bright and flat: (12.80 + 12.0) / 2 * 0.6
      {20, 3, 4.14f},    // under 40: exposure 1, then * 0.6
  };
  for (const Case& c : cases) {
    const auto image = uniform(64, 48, c.channels, c.value);
    EXPECT_NEAR(calculateRelativeBrightnessScore(image.data(), 64, 48, c.channels), c.expected, 0.005f)
        << int(c.value) << " x" << c.channels;
  }
}

// The smallest size with an inner pixel is 3 x 3; a width or height of 2, no data or no channels
// gives the lowest score.
TEST(CoreBrightness, SmallOrMissingImagesScoreOne) {
  const auto image = uniform(10, 10, 3, 120);
  EXPECT_EQ(calculateRelativeBrightnessScore(nullptr, 10, 10, 3), 1.0f);
  EXPECT_EQ(calculateRelativeBrightnessScore(image.data(), 10, 2, 3), 1.0f);
  EXPECT_EQ(calculateRelativeBrightnessScore(image.data(), 2, 10, 3), 1.0f);
  EXPECT_EQ(calculateRelativeBrightnessScore(image.data(), 10, 10, 0), 1.0f);
  EXPECT_GT(calculateRelativeBrightnessScore(image.data(), 3, 3, 3), 1.0f);
}

TEST(CoreBrightness, OtherChannelCountsReadOneBytePerPixel) {
  // A 4-channel buffer is read as its first width * height bytes.
  std::vector<unsigned char> image(16 * 8 * 4, 0);
  // With a stride of 4 these 128 bytes would cover 32 of the 128 pixels and the mean would be 30
  // instead of 120.
  for (size_t i = 0; i < 16 * 8; ++i) image[i] = 120;
  EXPECT_NEAR(calculateRelativeBrightnessScore(image.data(), 16, 8, 4), 56.40f, 0.005f);
}

// Clarity refuses with 0 where brightness gives 1, and it turns down 2 and 4 channels, while
// brightness reads a 4-channel buffer.
TEST(CoreClarity, WorkedValueAndSmallImages) {
  const auto flat = uniform(20, 20, 3, 77);
  EXPECT_NEAR(calculateClarity(flat.data(), 20, 20, 3), 27.63f, 0.005f);
  EXPECT_NEAR(calculateClarity(flat.data(), 20, 20, 1), 27.63f, 0.005f);
  EXPECT_EQ(calculateClarity(flat.data(), 2, 20, 3), 0.0f);
  EXPECT_EQ(calculateClarity(flat.data(), 20, 2, 3), 0.0f);
  EXPECT_EQ(calculateClarity(nullptr, 20, 20, 3), 0.0f);
  EXPECT_EQ(calculateClarity(flat.data(), 20, 20, 4), 0.0f);
  EXPECT_EQ(calculateClarity(flat.data(), 20, 20, 2), 0.0f);
}

// Brightness may differ by a relative 1e-4, while clarity must match exactly. Widths such as 37,
// 31 and 101 are odd, so row code that works in blocks has a remainder to handle, and 3 x 3 leaves
// a single inner pixel.
TEST(CoreImageMeasures, MatchThePerPixelFormulas) {
  struct Case {
    int w, h, channels;
  } cases[] = {{640, 480, 3}, {200, 200, 3}, {37, 23, 3}, {31, 17, 3}, {3, 3, 3}, {3, 3, 1}, {101, 9, 1}, {64, 5, 1}};
  for (const Case& c : cases) {
    const auto image = textured(c.w, c.h, c.channels, 7u + c.w + c.h);
    const Reference reference(image, c.w, c.h, c.channels);
    const float brightness = reference.brightness();
    const float clarity = reference.clarity();
    EXPECT_NEAR(calculateRelativeBrightnessScore(image.data(), c.w, c.h, c.channels), brightness,
                1e-4f * brightness)
        << c.w << "x" << c.h;
    EXPECT_EQ(calculateClarity(image.data(), c.w, c.h, c.channels), clarity) << c.w << "x" << c.h;
  }
}

// Clarity is exact, not close: over many textured crops of face-box sizes
// every score equals the pixel-order float evaluation to the last bit.
TEST(CoreClarity, EqualsThePixelOrderSumsOnEveryCrop) {
  int differing = 0;
  for (int i = 0; i < 200; ++i) {
    const int w = 60 + (i * 37) % 180, h = 60 + (i * 53) % 180;
    const auto image = textured(w, h, 3, 1000u + static_cast<unsigned>(i));
    if (calculateClarity(image.data(), w, h, 3) != Reference(image, w, h, 3).clarity()) ++differing;
  }
  EXPECT_EQ(differing, 0);
}

// The same exactness where the score can show it: textured crops score 100
// (their variance saturates the curve), so on those any summation order
// passes. Soft crops (steps of a few grey levels and small noise) keep the
// variance on the steep part of the curve, where a sum in another order
// moves the score's last bits. The crops are checked to be such first.
std::vector<unsigned char> soft(int width, int height, int step, int noise, uint32_t seed) {
  std::vector<unsigned char> image(static_cast<size_t>(width) * height * 3);
  uint32_t state = seed;
  for (size_t i = 0; i < image.size(); ++i) {
    state = state * 1664525u + 1013904223u;
    const size_t pixel = i / 3;
    const int x = static_cast<int>(pixel % width), y = static_cast<int>(pixel / width);
    image[i] = static_cast<unsigned char>(((x / 7 + y / 5) % 2) * step + 100 + (state >> 24) % (noise + 1));
  }
  return image;
}

TEST(CoreClarity, EqualsThePixelOrderSumsWhereTheScoreIsNotSaturated) {
  int differing = 0;
  std::set<float> scores;
  for (int i = 0; i < 200; ++i) {
    const int w = 60 + (i * 37) % 180, h = 60 + (i * 53) % 180;
    const auto image = soft(w, h, i % 5, 2 + i % 4, 5000u + static_cast<unsigned>(i));
    const float expected = Reference(image, w, h, 3).clarity();
    ASSERT_GT(expected, 1.0f) << i;
    ASSERT_LT(expected, 99.0f) << i;
    scores.insert(expected);
    if (calculateClarity(image.data(), w, h, 3) != expected) ++differing;
  }
  EXPECT_GT(scores.size(), 150u);  // the crops span the curve, not one value
  EXPECT_EQ(differing, 0);
}

TEST(CoreClarity, SharperImagesScoreHigher) {
  const auto sharp = textured(64, 64, 3, 11u);
  std::vector<unsigned char> soft(sharp.size());
  // Dividing by 16 squeezes 60..181 into 103..111: the same pattern with far less contrast, hence
  // a smaller variance.
  for (size_t i = 0; i < sharp.size(); ++i) soft[i] = static_cast<unsigned char>(100 + sharp[i] / 16);
  EXPECT_GT(calculateClarity(sharp.data(), 64, 64, 3), calculateClarity(soft.data(), 64, 64, 3));
}

TEST(CoreGreyRow, VectorFormGivesTheReferenceFloats) {
  // Every width up to three vector steps, so that each tail length is seen;
  // bytes of every value.
  std::vector<unsigned char> row(3 * 50);
  for (size_t i = 0; i < row.size(); ++i) row[i] = static_cast<unsigned char>(i * 97 + 13);
  row[0] = 255;
  row[1] = 255;
  row[2] = 255;
  for (int width = 0; width <= 50; ++width) {
    // Grey values cannot be negative, so the -1 in the extra last slot shows whether a kernel
    // wrote past width.
    std::vector<float> ours(width + 1, -1.0f), reference(width + 1, -1.0f);
    facecore::greyRow3(row.data(), ours.data(), width);
    facecore::greyRow3Reference(row.data(), reference.data(), width);
    EXPECT_EQ(ours, reference) << "width " << width;  // bit for bit, nothing written past width
  }
}
