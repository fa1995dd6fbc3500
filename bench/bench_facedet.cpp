// The detection stage on one 480 x 640 (portrait) RGB frame: the real
// pack's facedet_yolo.trx (BlazeFace with its decode and calibration in the
// graph, 896 rows) against the stand-in detector of the build tree, each
// through InferFaceDetection: the letterbox into the 256 x 256 input, the
// inference, the host copy, the threshold and the suppression.
//
// VYN_MODELS names the stand-ins' folder and VYN_REAL_MODELS the pack's
// (defaults: the build tree's models and models/real). The program prints
// both medians and their ratio.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "Machine.h"
#include "CoreStages.h"
#include "MedianReporter.h"

namespace {

constexpr int kWidth = 480, kHeight = 640;

using nlohmann::json;
using Impl = BaseCore::BaseCoreImpl;

std::vector<unsigned char> makeFrame() {
  std::vector<unsigned char> frame(static_cast<size_t>(kWidth) * kHeight * 3);
  uint32_t state = 777u;
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x)
      for (int c = 0; c < 3; ++c) {
        state = state * 1664525u + 1013904223u;
        const int base = ((x / 40 + y / 30) % 4) * 30 + 60 + 15 * c;
        frame[(static_cast<size_t>(y) * kWidth + x) * 3 + c] =
            static_cast<unsigned char>(base + ((state >> 28) & 15));
      }
  return frame;
}

std::string folder(const char* variable, const char* fallback) {
  const char* env = std::getenv(variable);
  return env != nullptr ? env : fallback;
}

struct Detector {
  Impl impl;
  bool built = false;
};

std::unique_ptr<Detector> load(const std::string& dir) {
  auto d = std::make_unique<Detector>();
  d->built = d->impl.Build(dir.c_str(), 1, json{{"build_facedetection_model", true}});
  return d;
}

void runDetection(benchmark::State& state, const std::string& dir) {
  static const std::vector<unsigned char> pixels = makeFrame();
  const std::unique_ptr<Detector> detector = load(dir);
  if (!detector->built) {
    state.SkipWithError(("no detector in " + dir).c_str());
    return;
  }
  const CorvaneImageStruct image = corestages::rgbImage(pixels, kWidth, kHeight);
  for (auto _ : state) {
    json document = {{"message", "Success"}};
    if (!detector->impl.InferFaceDetection(image, document)) {
      state.SkipWithError("detection failed");
      return;
    }
    benchmark::DoNotOptimize(document);
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string standIns = folder("VYN_MODELS", VYN_DEFAULT_MODELS);
  const std::string real = folder("VYN_REAL_MODELS", VYN_DEFAULT_REAL_MODELS);
  benchmark::Initialize(&argc, argv);
  benchmark::RegisterBenchmark("BM_DetectionReal", [&](benchmark::State& s) { runDetection(s, real); })
      ->Unit(benchmark::kMicrosecond)->Repetitions(9);
  benchmark::RegisterBenchmark("BM_DetectionStandIn", [&](benchmark::State& s) { runDetection(s, standIns); })
      ->Unit(benchmark::kMicrosecond)->Repetitions(9);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double a = reporter.median("BM_DetectionReal");
  const double b = reporter.median("BM_DetectionStandIn");
  if (a > 0 && b > 0) {
    std::printf("\ndetection stage, 480 x 640 frame: real BlazeFace %.1f us, stand-in %.1f us, ratio %.1f\n", a, b,
                a / b);
  }
  benchmark::Shutdown();
  return 0;
}
