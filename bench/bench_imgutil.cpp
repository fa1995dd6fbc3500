// Image utilities against libyuv and OpenCV (one thread), and memcpy of the
// same bytes as the bandwidth limit, on 640x480, 1280x720 and 1920x1080
// frames. After Google Benchmark's own output, prints a table of medians and
// the ratio of each of ours to the fastest peer measured in the same run.
//
// Peers do the same work with their own coefficients: libyuv NV21ToRAW
// (writes R,G,B) and RAWToJ400; libyuv's in-place rotation is a copy to
// scratch and RotatePlane90/270 on luma plus RotatePlane_16 on the chroma
// plane viewed as 16-bit pairs; OpenCV is cvtColor and cv::rotate after the
// same copy.
#include <benchmark/benchmark.h>
#include <libyuv.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>
#include <random>
#include <string>
#include <vector>

#include "imgutil/jimgutil.h"
#include "MedianReporter.h"

namespace {

struct Size {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
const Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

std::vector<uint8_t> randomFrame(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

size_t nv21Bytes(const Size& s) { return static_cast<size_t>(s.w) * s.h * 3 / 2; }
size_t rgbBytes(const Size& s) { return static_cast<size_t>(s.w) * s.h * 3; }

template <typename F>
void loop(benchmark::State& state, size_t bytes, F&& body) {
  for (auto _ : state) {
    body();
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes));
}

// ---- NV21 to RGB ----

void nv21ToRgbOurs(benchmark::State& st, Size s) {
  auto in = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> out(rgbBytes(s));
  loop(st, out.size(), [&] {
    jimgutil_NV212RGB(in.data(), static_cast<int>(in.size()), s.w, s.h, out.data(), static_cast<int>(out.size()));
  });
}

void nv21ToRgbLibyuv(benchmark::State& st, Size s) {
  auto in = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> out(rgbBytes(s));
  loop(st, out.size(), [&] {
    libyuv::NV21ToRAW(in.data(), s.w, in.data() + s.w * s.h, s.w, out.data(), s.w * 3, s.w, s.h);
  });
}

void nv21ToRgbOpencv(benchmark::State& st, Size s) {
  auto in = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> out(rgbBytes(s));
  const cv::Mat src(s.h * 3 / 2, s.w, CV_8UC1, in.data());
  cv::Mat dst(s.h, s.w, CV_8UC3, out.data());
  loop(st, out.size(), [&] { cv::cvtColor(src, dst, cv::COLOR_YUV2RGB_NV21); });
}

// ---- RGB to grey ----

void rgbToGreyOurs(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h);
  loop(st, in.size(), [&] {
    jimgutil_RGB2GRAY(in.data(), static_cast<int>(in.size()), s.w, s.h, s.w * 3, out.data(),
                      static_cast<int>(out.size()));
  });
}

void rgbToGreyLibyuv(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h);
  loop(st, in.size(), [&] { libyuv::RAWToJ400(in.data(), s.w * 3, out.data(), s.w, s.w, s.h); });
}

void rgbToGreyOpencv(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h);
  const cv::Mat src(s.h, s.w, CV_8UC3, in.data());
  cv::Mat dst(s.h, s.w, CV_8UC1, out.data());
  loop(st, in.size(), [&] { cv::cvtColor(src, dst, cv::COLOR_RGB2GRAY); });
}

// ---- NV21 rotation, in place ----

void rotateOurs(benchmark::State& st, Size s, int angle) {
  auto frame = randomFrame(nv21Bytes(s));
  loop(st, frame.size(), [&] { jimgutil_nv21Rotate(frame.data(), static_cast<int>(frame.size()), s.w, s.h, angle); });
}

void rotateLibyuv(benchmark::State& st, Size s, int angle) {
  auto frame = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> scratch(frame.size());
  const libyuv::RotationMode mode =
      angle == 90 ? libyuv::kRotate90 : angle == 180 ? libyuv::kRotate180 : libyuv::kRotate270;
  const int outW = angle == 180 ? s.w : s.h;
  const size_t luma = static_cast<size_t>(s.w) * s.h;
  loop(st, frame.size(), [&] {
    std::memcpy(scratch.data(), frame.data(), frame.size());
    libyuv::RotatePlane(scratch.data(), s.w, frame.data(), outW, s.w, s.h, mode);
    libyuv::RotatePlane_16(reinterpret_cast<const uint16_t*>(scratch.data() + luma), s.w / 2,
                           reinterpret_cast<uint16_t*>(frame.data() + luma), outW / 2, s.w / 2, s.h / 2, mode);
  });
}

void rotateOpencv(benchmark::State& st, Size s, int angle) {
  auto frame = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> scratch(frame.size());
  const int code = angle == 90    ? cv::ROTATE_90_CLOCKWISE
                   : angle == 180 ? cv::ROTATE_180
                                  : cv::ROTATE_90_COUNTERCLOCKWISE;
  const bool swap = angle != 180;
  const size_t luma = static_cast<size_t>(s.w) * s.h;
  const cv::Mat srcY(s.h, s.w, CV_8UC1, scratch.data()), srcVU(s.h / 2, s.w / 2, CV_8UC2, scratch.data() + luma);
  cv::Mat dstY(swap ? s.w : s.h, swap ? s.h : s.w, CV_8UC1, frame.data());
  cv::Mat dstVU(swap ? s.w / 2 : s.h / 2, swap ? s.h / 2 : s.w / 2, CV_8UC2, frame.data() + luma);
  loop(st, frame.size(), [&] {
    std::memcpy(scratch.data(), frame.data(), frame.size());
    cv::rotate(srcY, dstY, code);
    cv::rotate(srcVU, dstVU, code);
  });
}

// ---- mirrors ----

void hflipOurs(benchmark::State& st, Size s) {
  auto frame = randomFrame(nv21Bytes(s));
  loop(st, frame.size(), [&] { jimgutil_nv21Hflip(frame.data(), static_cast<int>(frame.size()), s.w, s.h); });
}

void vflipOurs(benchmark::State& st, Size s) {
  auto frame = randomFrame(nv21Bytes(s));
  loop(st, frame.size(), [&] { jimgutil_nv21Vflip(frame.data(), static_cast<int>(frame.size()), s.w, s.h); });
}

void copyBytes(benchmark::State& st, size_t bytes) {
  auto src = randomFrame(bytes);
  std::vector<uint8_t> dst(bytes);
  loop(st, bytes, [&] { std::memcpy(dst.data(), src.data(), bytes); });
}

// ---- the table ----

struct Row {
  std::string op;
  std::vector<std::string> peers;  // the fastest of these is the yardstick
  double target;
};

const Row kRows[] = {
    {"nv21_to_rgb", {"libyuv", "opencv"}, 1.0},   {"rgb_to_grey", {"libyuv", "opencv"}, 1.0},
    {"nv21_rotate90", {"libyuv", "opencv"}, 1.5}, {"nv21_rotate270", {"libyuv", "opencv"}, 1.5},
    {"nv21_rotate180", {"memcpy"}, 2.0},          {"nv21_hflip", {"memcpy"}, 2.0},
    {"nv21_vflip", {"memcpy"}, 2.0},
};


void printTable(const std::map<std::string, double>& m) {
  const auto get = [&](const std::string& k) {
    const auto it = m.find(k);
    return it == m.end() ? -1.0 : it->second;
  };
  std::printf("\nMedians in microseconds; ratio = ours / fastest yardstick of the row (same run)\n");
  std::printf("%-15s %-10s %9s %9s %9s %9s %7s %7s %s\n", "operation", "size", "ours", "libyuv", "opencv", "memcpy",
              "ratio", "target", "");
  for (const Row& row : kRows)
    for (const Size& s : kSizes) {
      const std::string suffix = "/" + s.name();
      const double ours = get(row.op + "/ours" + suffix);
      const double yuv = get(row.op + "/libyuv" + suffix);
      const double ocv = get(row.op + "/opencv" + suffix);
      const double copy = get(row.op + "/memcpy" + suffix);
      double best = -1;
      for (const auto& p : row.peers) {
        const double t = get(row.op + "/" + p + suffix);
        if (t > 0 && (best < 0 || t < best)) best = t;
      }
      const auto cell = [](double v) {
        static char buf[4][16];
        static int i = 0;
        char* b = buf[i++ % 4];
        if (v < 0) {
          std::snprintf(b, 16, "%s", "-");
        } else {
          std::snprintf(b, 16, "%.1f", v);
        }
        return b;
      };
      if (ours < 0 || best < 0) continue;
      const double ratio = ours / best;
      std::printf("%-15s %-10s %9s %9s %9s %9s %7.2f %7.2f %s\n", row.op.c_str(), s.name().c_str(), cell(ours),
                  cell(yuv), cell(ocv), cell(copy), ratio, row.target, ratio <= row.target ? "ok" : "MISSED");
    }
}

void registerAll() {
  for (const Size& s : kSizes) {
    const std::string sz = "/" + s.name();
    const auto add = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
    };
    add("nv21_to_rgb/ours" + sz, [s](benchmark::State& st) { nv21ToRgbOurs(st, s); });
    add("nv21_to_rgb/libyuv" + sz, [s](benchmark::State& st) { nv21ToRgbLibyuv(st, s); });
    add("nv21_to_rgb/opencv" + sz, [s](benchmark::State& st) { nv21ToRgbOpencv(st, s); });
    add("nv21_to_rgb/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, rgbBytes(s)); });
    add("rgb_to_grey/ours" + sz, [s](benchmark::State& st) { rgbToGreyOurs(st, s); });
    add("rgb_to_grey/libyuv" + sz, [s](benchmark::State& st) { rgbToGreyLibyuv(st, s); });
    add("rgb_to_grey/opencv" + sz, [s](benchmark::State& st) { rgbToGreyOpencv(st, s); });
    add("rgb_to_grey/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, rgbBytes(s)); });
    for (int angle : {90, 270, 180}) {
      const std::string op = "nv21_rotate" + std::to_string(angle);
      add(op + "/ours" + sz, [s, angle](benchmark::State& st) { rotateOurs(st, s, angle); });
      add(op + "/libyuv" + sz, [s, angle](benchmark::State& st) { rotateLibyuv(st, s, angle); });
      add(op + "/opencv" + sz, [s, angle](benchmark::State& st) { rotateOpencv(st, s, angle); });
      add(op + "/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, nv21Bytes(s)); });
    }
    add("nv21_hflip/ours" + sz, [s](benchmark::State& st) { hflipOurs(st, s); });
    add("nv21_hflip/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, nv21Bytes(s)); });
    add("nv21_vflip/ours" + sz, [s](benchmark::State& st) { vflipOurs(st, s); });
    add("nv21_vflip/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, nv21Bytes(s)); });
  }
}

}  // namespace

int main(int argc, char** argv) {
  cv::setNumThreads(1);
  // Defaults that give medians of interleaved repetitions in a short run;
  // flags on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  const char* defaults[] = {"--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true",
                            "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.05"};
  args.insert(args.begin() + 1, const_cast<char**>(std::begin(defaults)), const_cast<char**>(std::end(defaults)));
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  registerAll();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter.medians);
  benchmark::Shutdown();
  return 0;
}
