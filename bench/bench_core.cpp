// The face analysis core on one 640 x 480 RGB frame.
//
// Brightness and clarity against the same computation written with OpenCV
// on one thread: grey conversion to float, Sobel (or the 8-neighbour
// Laplacian), magnitude, mean and variance. Both sides are checked to agree
// before anything is timed. The program prints the ratio of the medians of
// this run.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "core/ImageOps.h"
#include "core/ImageQuality.h"

namespace {

constexpr int kWidth = 640, kHeight = 480;
constexpr int kFaceLeft = 220, kFaceTop = 140, kFaceSide = 200;

// A frame with soft block edges and a little noise: brightness and clarity
// both land inside their scales, not on a bound.
std::vector<unsigned char> makeFrame() {
  std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 12345u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int base = ((x / 24 + y / 16) % 3) * 12 + 90 + 10 * c;
        frame[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<unsigned char>(base + ((state >> 29) & 7));
      }
  return frame;
}

const std::vector<unsigned char>& frame() {
  static const std::vector<unsigned char> f = makeFrame();
  return f;
}

const std::vector<unsigned char>& faceCrop() {
  static const std::vector<unsigned char> crop =
      cropImage(frame().data(), kWidth, kHeight, 3, kFaceLeft, kFaceTop, kFaceLeft + kFaceSide,
                kFaceTop + kFaceSide);
  return crop;
}

// The peer: the same measures with OpenCV. Byte 0 weighs 0.114 and byte 2
// 0.299, which is OpenCV's BGR order.
cv::Mat greyOf(const unsigned char* pixels, int width, int height) {
  const cv::Mat bytes(height, width, CV_8UC3, const_cast<unsigned char*>(pixels));
  cv::Mat floats, grey;
  bytes.convertTo(floats, CV_32F);
  cv::cvtColor(floats, grey, cv::COLOR_BGR2GRAY);
  return grey;
}

float openCvBrightness(const unsigned char* pixels, int width, int height) {
  const cv::Mat grey = greyOf(pixels, width, height);
  const float mean = static_cast<float>(cv::mean(grey)[0]);
  cv::Mat gx, gy, magnitude;
  cv::Sobel(grey, gx, CV_32F, 1, 0, 3);
  cv::Sobel(grey, gy, CV_32F, 0, 1, 3);
  cv::magnitude(gx, gy, magnitude);
  const float edge = static_cast<float>(cv::mean(magnitude(cv::Rect(1, 1, width - 2, height - 2)))[0]);
  const float sharpness = 99.0f / (1.0f + std::exp((edge - 20.0f) / -10.0f)) + 1.0f;
  float exposure = 1.0f;
  if (mean >= 40.0f && mean <= 120.0f) exposure = (mean - 40.0f) * 99.0f / 80.0f + 1.0f;
  if (mean > 120.0f && mean <= 210.0f) exposure = (210.0f - mean) * 99.0f / 90.0f + 1.0f;
  float score = (sharpness + exposure) * 0.5f;
  if ((mean < 70.0f || mean > 180.0f) && edge < 15.0f) score *= 0.6f;
  return std::min(std::max(score, 1.0f), 100.0f);
}

float openCvClarity(const unsigned char* pixels, int width, int height) {
  const cv::Mat grey = greyOf(pixels, width, height);
  const cv::Mat kernel = (cv::Mat_<float>(3, 3) << 1, 1, 1, 1, -8, 1, 1, 1, 1);
  cv::Mat laplacian;
  cv::filter2D(grey, laplacian, CV_32F, kernel);
  const cv::Mat inner = cv::abs(laplacian(cv::Rect(1, 1, width - 2, height - 2)));
  cv::Scalar mean, deviation;
  cv::meanStdDev(inner, mean, deviation);
  const float variance = static_cast<float>(deviation[0] * deviation[0]);
  return std::min(std::max(99.0f / (1.0f + std::exp((variance - 100.0f) / -100.0f)) + 1.0f, 1.0f),
                  100.0f);
}

void BM_Brightness(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculateRelativeBrightnessScore(frame().data(), kWidth, kHeight, 3));
  }
}

void BM_BrightnessOpenCV(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(openCvBrightness(frame().data(), kWidth, kHeight));
}

void BM_Clarity(benchmark::State& state) {
  for (auto _ : state) {
    benchmark::DoNotOptimize(calculateClarity(faceCrop().data(), kFaceSide, kFaceSide, 3));
  }
}

void BM_ClarityOpenCV(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(openCvClarity(faceCrop().data(), kFaceSide, kFaceSide));
}

BENCHMARK(BM_Brightness)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_BrightnessOpenCV)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_Clarity)->Unit(benchmark::kMicrosecond)->Repetitions(9);
BENCHMARK(BM_ClarityOpenCV)->Unit(benchmark::kMicrosecond)->Repetitions(9);

// Console output as usual, plus the medians kept for the ratios.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs) {
      if (r.aggregate_name == "median") medians[r.run_name.function_name] = r.GetAdjustedRealTime();
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> medians;
};

bool agree(const char* what, float ours, float peer) {
  const float difference = std::fabs(ours - peer);
  const bool ok = difference <= 1e-4f * std::fabs(peer);
  std::printf("%-10s ours %.6f  OpenCV %.6f  difference %.2e%s\n", what, ours, peer, difference,
              ok ? "" : "  DISAGREE");
  return ok;
}

void printRatio(const MedianReporter& reporter, const char* ours, const char* peer) {
  const auto a = reporter.medians.find(ours);
  const auto b = reporter.medians.find(peer);
  if (a == reporter.medians.end() || b == reporter.medians.end() || b->second <= 0) return;
  std::printf("%-22s %9.1f us   %-22s %9.1f us   ratio %.2f\n", ours, a->second, peer, b->second,
              a->second / b->second);
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  const bool brightnessAgrees =
      agree("brightness", calculateRelativeBrightnessScore(frame().data(), kWidth, kHeight, 3),
            openCvBrightness(frame().data(), kWidth, kHeight));
  const bool clarityAgrees = agree("clarity", calculateClarity(faceCrop().data(), kFaceSide, kFaceSide, 3),
                                   openCvClarity(faceCrop().data(), kFaceSide, kFaceSide));
  if (!brightnessAgrees || !clarityAgrees) return 1;

  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printRatio(reporter, "BM_Brightness", "BM_BrightnessOpenCV");
  printRatio(reporter, "BM_Clarity", "BM_ClarityOpenCV");
  benchmark::Shutdown();
  return 0;
}
