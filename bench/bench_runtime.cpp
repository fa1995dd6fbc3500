// ImageProcess::convert against OpenCV (one thread) producing the same
// channels-first float tensor:
//   letterbox  a 640 x 480 RGB frame into the 1 x 3 x 256 x 256 detection
//              input (scale 2.5, top-left aligned, rest 0; mean 0, normal
//              1/255);
//   stretch    a 200 x 200 RGB crop into a 1 x 3 x 112 x 112 input (mean
//              127.5, normal 1/127.5).
// OpenCV peers: resize + copyMakeBorder (letterbox only) + convertTo + split
// into the tensor's planes, and warpAffine + convertTo + split. After Google
// Benchmark's output a table gives the medians and ours / fastest peer.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "Machine.h"
#include "runtime/VYNTRX.h"
#include "MedianReporter.h"

namespace {

namespace CV = VYNTRX::CV;

struct Job {
  const char* name;
  int srcW, srcH, side;
  float scale;  // source pixels per tensor pixel
  bool letterbox;
  float mean, normal;
};

const Job kJobs[] = {
    {"letterbox_640x480_to_256", 640, 480, 256, 2.5f, true, 0.f, 1.f / 255},
    {"stretch_200x200_to_112", 200, 200, 112, 200.f / 112, false, 127.5f, 1.f / 127.5f},
};

std::vector<uint8_t> randomImage(const Job& j) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(static_cast<size_t>(j.srcW) * j.srcH * 3);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

void ours(benchmark::State& state, const Job& j) {
  const std::vector<uint8_t> img = randomImage(j);
  CV::ImageProcess::Config c;
  c.filterType = CV::BILINEAR;
  c.sourceFormat = CV::RGB;
  c.destFormat = CV::RGB;
  c.wrap = CV::ZERO;
  for (int k = 0; k < 3; ++k) c.mean[k] = j.mean, c.normal[k] = j.normal;
  std::unique_ptr<CV::ImageProcess> proc(CV::ImageProcess::create(c));
  CV::Matrix m;
  m.setScale(j.scale, j.scale);
  proc->setMatrix(m);
  VYNTRX::Tensor t({1, 3, j.side, j.side});
  for (auto _ : state) {
    proc->convert(img.data(), j.srcW, j.srcH, 0, &t);
    benchmark::DoNotOptimize(t.host<float>());
  }
}

// The tensor's three planes as OpenCV matrices over its memory.
std::vector<cv::Mat> planesOf(std::vector<float>& tensor, int side) {
  std::vector<cv::Mat> planes;
  for (int c = 0; c < 3; ++c) planes.emplace_back(side, side, CV_32F, tensor.data() + c * side * side);
  return planes;
}

void opencvResize(benchmark::State& state, const Job& j) {
  std::vector<uint8_t> img = randomImage(j);
  const cv::Mat src(j.srcH, j.srcW, CV_8UC3, img.data());
  std::vector<float> tensor(3 * j.side * j.side);
  std::vector<cv::Mat> planes = planesOf(tensor, j.side);
  const int w = j.letterbox ? static_cast<int>(j.srcW / j.scale) : j.side;
  const int h = j.letterbox ? static_cast<int>(j.srcH / j.scale) : j.side;
  cv::Mat resized, boxed, asFloat;
  for (auto _ : state) {
    cv::resize(src, resized, cv::Size(w, h), 0, 0, cv::INTER_LINEAR);
    if (j.letterbox) {
      cv::copyMakeBorder(resized, boxed, 0, j.side - h, 0, j.side - w, cv::BORDER_CONSTANT, cv::Scalar::all(0));
    } else {
      boxed = resized;
    }
    boxed.convertTo(asFloat, CV_32FC3, j.normal, -j.mean * j.normal);
    cv::split(asFloat, planes);
    benchmark::DoNotOptimize(tensor.data());
  }
}

void opencvWarp(benchmark::State& state, const Job& j) {
  std::vector<uint8_t> img = randomImage(j);
  const cv::Mat src(j.srcH, j.srcW, CV_8UC3, img.data());
  std::vector<float> tensor(3 * j.side * j.side);
  std::vector<cv::Mat> planes = planesOf(tensor, j.side);
  // Destination-to-source map, as ours: (x, y) -> (s x, s y).
  const cv::Mat map = (cv::Mat_<double>(2, 3) << j.scale, 0, 0, 0, j.scale, 0);
  cv::Mat warped, asFloat;
  for (auto _ : state) {
    cv::warpAffine(src, warped, map, cv::Size(j.side, j.side), cv::INTER_LINEAR | cv::WARP_INVERSE_MAP,
                   cv::BORDER_CONSTANT, cv::Scalar::all(0));
    warped.convertTo(asFloat, CV_32FC3, j.normal, -j.mean * j.normal);
    cv::split(asFloat, planes);
    benchmark::DoNotOptimize(tensor.data());
  }
}


void printTable(const std::map<std::string, double>& m) {
  const auto get = [&](const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? -1.0 : it->second;
  };
  std::printf("\nMedians in microseconds; ratio = ours / fastest OpenCV peer (same run), target <= 1.00\n");
  std::printf("%-26s %9s %14s %14s %7s\n", "operation", "ours", "opencv_resize", "opencv_warp", "ratio");
  for (const Job& j : kJobs) {
    const std::string n = j.name;
    const double o = get(n + "/ours"), r = get(n + "/opencv_resize"), w = get(n + "/opencv_warp");
    if (o < 0 || r < 0 || w < 0) continue;
    const double ratio = o / std::min(r, w);
    std::printf("%-26s %9.1f %14.1f %14.1f %7.2f %s\n", j.name, o, r, w, ratio, ratio <= 1.0 ? "ok" : "MISSED");
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  for (const Job& j : kJobs) {
    const std::string name = j.name;
    const std::pair<const char*, void (*)(benchmark::State&, const Job&)> impls[] = {
        {"/ours", ours}, {"/opencv_resize", opencvResize}, {"/opencv_warp", opencvWarp}};
    for (const auto& impl : impls) {
      auto run = impl.second;
      // Seven repetitions, medians only: the table compares medians.
      benchmark::RegisterBenchmark((name + impl.first).c_str(), [&j, run](benchmark::State& s) { run(s, j); })
          ->Unit(benchmark::kMicrosecond)
          ->UseRealTime()
          ->MinTime(0.05)
          ->Repetitions(7)
          ->ReportAggregatesOnly(true);
    }
  }
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter.medians);
  benchmark::Shutdown();
  return 0;
}
