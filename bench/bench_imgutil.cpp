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
//
// Channel reorders, matched by what they do to the bytes (libyuv names
// formats by the order of a little-endian word: RGB24 is B,G,R in memory,
// RAW is R,G,B, ARGB is B,G,R,A): RGB2BGR against RGB24ToRAW (a swap either
// way), RGBA2RGB against ARGBToRGB24 (drops byte 3), RGBA2BGR against
// ARGBToRAW (drops byte 3 and swaps), RGB2RGBA against RGB24ToARGB and
// BGR2RGBA against RAWToARGB (libyuv and OpenCV write alpha 255, we write
// 0: the same work). RGB2NV21 has no exact peer: libyuv RAWToI420 (BT.601
// studio range, chroma averaged over each 2x2 block) into the luma plane and
// two scratch planes, then MergeUVPlane to interleave V,U; and OpenCV
// cvtColor(RGB2YUV_YV12) then the same MergeUVPlane. Different arithmetic
// (we take the bottom-right pixel of a block), same memory traffic.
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

#include "Machine.h"
#include "imgutil/jimgutil.h"
#include "MedianReporter.h"

namespace {

// Times each image operation at three frame sizes, in our version and in whichever libyuv, OpenCV
// and memcpy versions are registered for it, then judges ours against the fastest yardstick.
// registerAll gives every benchmark a name of the form operation/implementation/size, and
// printTable rebuilds the same names from kRows and kSizes to find the medians, so the three
// places have to agree on spelling. The benchmark functions allocate and fill their buffers first
// and hand only the work itself to loop, which holds the timed region. main has to register before
// it runs and run before it prints, because the table reads the medians that the reporter
// collected.
struct Size {
  int w, h;
  std::string name() const { return std::to_string(w) + "x" + std::to_string(h); }
};
// Width and height must be even: the chroma code halves both, and an odd value would make the
// plane sizes and strides disagree with the w * h * 3 / 2 total.
const Size kSizes[] = {{640, 480}, {1280, 720}, {1920, 1080}};

// The fixed seed gives all implementations of an operation identical input in each run. The cast
// keeps the low 8 bits of each 32-bit draw.
std::vector<uint8_t> randomFrame(size_t n) {
  std::mt19937 rng(42);
  std::vector<uint8_t> v(n);
  for (auto& b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// A full-size luma plane plus one V,U byte pair per 2x2 block: 640x480 gives 307200 + 153600 =
// 460800 bytes. The cast comes first so that the product is computed in size_t.
size_t nv21Bytes(const Size& s) { return static_cast<size_t>(s.w) * s.h * 3 / 2; }
size_t rgbBytes(const Size& s) { return static_cast<size_t>(s.w) * s.h * 3; }

// Runs the body once per iteration. It takes the callable as a template parameter, so no
// std::function call is added to the measured time.
template <typename F>
void loop(benchmark::State& state, size_t bytes, F&& body) {
  for (auto _ : state) {
    body();
    // Makes the compiler treat memory as read and written here, so stores from one iteration
    // cannot be merged with those of the next.
    benchmark::ClobberMemory();
  }
  // Only feeds the bytes-per-second figure. Callers choose which buffer counts, output for some
  // operations and input for others, so rates are not directly comparable between operations; the
  // table uses times only.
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
    // The chroma plane starts right after the w * h luma bytes. Its stride is also w, since a row
    // holds w / 2 pairs of two bytes.
    libyuv::NV21ToRAW(in.data(), s.w, in.data() + s.w * s.h, s.w, out.data(), s.w * 3, s.w, s.h);
  });
}

void nv21ToRgbOpencv(benchmark::State& st, Size s) {
  auto in = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> out(rgbBytes(s));
  // OpenCV describes NV21 as a single-channel image of h * 3 / 2 rows, so 480 picture rows become
  // 720. Both Mats are headers over the vectors and copy nothing.
  const cv::Mat src(s.h * 3 / 2, s.w, CV_8UC1, in.data());
  // Size and type must be exactly what cvtColor produces. It then writes into out; on a mismatch
  // it would allocate a new buffer and the timing would include that.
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

// ---- channel reorders ----

using Packed = int (*)(const unsigned char*, int, int, int, int, unsigned char*, int);

// Shared by all the channel reorders; the bytes per pixel size both buffers. Rows are packed
// without padding, so the stride passed on is w * inBpp.
void reorderOurs(benchmark::State& st, Size s, Packed fn, int inBpp, int outBpp) {
  auto in = randomFrame(static_cast<size_t>(s.w) * s.h * inBpp);
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h * outBpp);
  loop(st, out.size(), [&] {
    fn(in.data(), static_cast<int>(in.size()), s.w, s.h, s.w * inBpp, out.data(), static_cast<int>(out.size()));
  });
}

using LibyuvPacked = int (*)(const uint8_t*, int, uint8_t*, int, int, int);

void reorderLibyuv(benchmark::State& st, Size s, LibyuvPacked fn, int inBpp, int outBpp) {
  auto in = randomFrame(static_cast<size_t>(s.w) * s.h * inBpp);
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h * outBpp);
  loop(st, out.size(), [&] { fn(in.data(), s.w * inBpp, out.data(), s.w * outBpp, s.w, s.h); });
}

void reorderOpencv(benchmark::State& st, Size s, int code, int inBpp, int outBpp) {
  auto in = randomFrame(static_cast<size_t>(s.w) * s.h * inBpp);
  std::vector<uint8_t> out(static_cast<size_t>(s.w) * s.h * outBpp);
  // CV_8UC(n) builds the 8-bit type with n channels, so inBpp and outBpp must match the channel
  // counts of the conversion code.
  const cv::Mat src(s.h, s.w, CV_8UC(inBpp), in.data());
  cv::Mat dst(s.h, s.w, CV_8UC(outBpp), out.data());
  loop(st, out.size(), [&] { cv::cvtColor(src, dst, code); });
}

// Ties together the three implementations of one reorder, so that registerAll can register them in
// a loop.
struct ReorderBench {
  // Becomes the first part of the benchmark name, and needs a row of the same name in kRows to
  // appear in the table.
  const char* op;
  Packed ours;
  LibyuvPacked libyuv;
  int opencvCode, inBpp, outBpp;
};

// The last two numbers must fit the functions in the row, because the buffers are sized from them.
// For rgba_to_rgb at 640x480, 4 and 3 give 1228800 bytes in and 921600 out.
const ReorderBench kReorderBenches[] = {
    {"rgb_to_bgr", jimgutil_RGB2BGR, libyuv::RGB24ToRAW, cv::COLOR_RGB2BGR, 3, 3},
    {"rgba_to_rgb", jimgutil_RGBA2RGB, libyuv::ARGBToRGB24, cv::COLOR_RGBA2RGB, 4, 3},
    {"rgba_to_bgr", jimgutil_RGBA2BGR, libyuv::ARGBToRAW, cv::COLOR_RGBA2BGR, 4, 3},
    {"rgb_to_rgba", jimgutil_RGB2RGBA, libyuv::RGB24ToARGB, cv::COLOR_RGB2RGBA, 3, 4},
    {"bgr_to_rgba", jimgutil_BGR2RGBA, libyuv::RAWToARGB, cv::COLOR_BGR2RGBA, 3, 4},
};

// ---- packed pixels to NV21 ----

void toNv21Ours(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  std::vector<uint8_t> out(nv21Bytes(s));
  loop(st, in.size(), [&] {
    jimgutil_RGB2NV21(in.data(), static_cast<int>(in.size()), s.w, s.h, out.data(), static_cast<int>(out.size()));
  });
}

void toNv21Libyuv(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  std::vector<uint8_t> out(nv21Bytes(s));
  // Each chroma plane has one byte per 2x2 block, a quarter of the luma: 76800 bytes for 307200 at
  // 640x480.
  const size_t luma = static_cast<size_t>(s.w) * s.h, quarter = luma / 4;
  std::vector<uint8_t> u(quarter), v(quarter);
  loop(st, in.size(), [&] {
    libyuv::RAWToI420(in.data(), s.w * 3, out.data(), s.w, u.data(), s.w / 2, v.data(), s.w / 2, s.w, s.h);
    // MergeUVPlane writes its first source to the even bytes. V goes first because NV21 stores V
    // before U; the other order would give NV12.
    libyuv::MergeUVPlane(v.data(), s.w / 2, u.data(), s.w / 2, out.data() + luma, s.w, s.w / 2, s.h / 2);
  });
}

void toNv21Opencv(benchmark::State& st, Size s) {
  auto in = randomFrame(rgbBytes(s));
  // The planar YV12 image takes as many bytes as NV21, so one size serves both buffers.
  std::vector<uint8_t> out(nv21Bytes(s)), yv12(nv21Bytes(s));
  const size_t luma = static_cast<size_t>(s.w) * s.h, quarter = luma / 4;
  const cv::Mat src(s.h, s.w, CV_8UC3, in.data());
  cv::Mat dst(s.h * 3 / 2, s.w, CV_8UC1, yv12.data());
  loop(st, in.size(), [&] {
    cv::cvtColor(src, dst, cv::COLOR_RGB2YUV_YV12);  // Y, then V and U planes
    // cvtColor leaves its result in one contiguous planar buffer, so the luma needs a copy of its
    // own to reach out, and that copy is part of the measured time.
    std::memcpy(out.data(), yv12.data(), luma);
    // V begins at luma and U a quarter later, at 307200 and 384000 for 640x480.
    libyuv::MergeUVPlane(yv12.data() + luma, s.w / 2, yv12.data() + luma + quarter, s.w / 2, out.data() + luma, s.w,
                         s.w / 2, s.h / 2);
  });
}

// ---- NV21 rotation, in place ----

void rotateOurs(benchmark::State& st, Size s, int angle) {
  auto frame = randomFrame(nv21Bytes(s));
  // The rotation is in place, so each iteration starts from the bytes the last one left, read
  // again as a w x h frame. The byte count stays the same at every angle.
  loop(st, frame.size(), [&] { jimgutil_nv21Rotate(frame.data(), static_cast<int>(frame.size()), s.w, s.h, angle); });
}

void rotateLibyuv(benchmark::State& st, Size s, int angle) {
  auto frame = randomFrame(nv21Bytes(s));
  std::vector<uint8_t> scratch(frame.size());
  // Any angle other than 90 and 180 is taken as 270.
  const libyuv::RotationMode mode =
      angle == 90 ? libyuv::kRotate90 : angle == 180 ? libyuv::kRotate180 : libyuv::kRotate270;
  // A quarter turn swaps the sides, so the destination stride becomes the old height: 480 for a
  // 640x480 frame.
  const int outW = angle == 180 ? s.w : s.h;
  const size_t luma = static_cast<size_t>(s.w) * s.h;
  loop(st, frame.size(), [&] {
    // The copy is timed on purpose: the peer needs a separate source, and the result has to end up
    // in frame as it does with our in-place call.
    std::memcpy(scratch.data(), frame.data(), frame.size());
    libyuv::RotatePlane(scratch.data(), s.w, frame.data(), outW, s.w, s.h, mode);
    // Strides here count 16-bit elements, hence w / 2 and outW / 2. Moving each V,U pair as one
    // element keeps its byte order; rotating single bytes would break up the pairs.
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
  // Only the half turn keeps width and height as they are.
  const bool swap = angle != 180;
  const size_t luma = static_cast<size_t>(s.w) * s.h;
  // Views over scratch, built once outside the loop; the memcpy in each iteration refreshes what
  // they show. Two channels keep each V,U pair together.
  const cv::Mat srcY(s.h, s.w, CV_8UC1, scratch.data()), srcVU(s.h / 2, s.w / 2, CV_8UC2, scratch.data() + luma);
  // These shapes must equal the rotated size, or cv::rotate would allocate new storage and leave
  // frame untouched. For 1280x720 the luma becomes 1280 rows of 720, and the chroma 640 rows of
  // 360 pairs.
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

// The yardstick for memory bandwidth: a plain copy between two separate buffers of the given size.
void copyBytes(benchmark::State& st, size_t bytes) {
  auto src = randomFrame(bytes);
  std::vector<uint8_t> dst(bytes);
  loop(st, bytes, [&] { std::memcpy(dst.data(), src.data(), bytes); });
}

// ---- the table ----

struct Row {
  std::string op;
  std::vector<std::string> peers;  // the fastest of these is the yardstick
  // The largest ratio of our time to the yardstick that still counts as ok: 1.0 asks for at least
  // the speed of the fastest peer, 1.5 allows half as much time again.
  double target;
};

// The half turn and the mirrors are judged against memcpy alone. libyuv and OpenCV times for the
// half turn are still printed, but do not affect its ratio.
const Row kRows[] = {
    {"nv21_to_rgb", {"libyuv", "opencv"}, 1.0},   {"rgb_to_grey", {"libyuv", "opencv"}, 1.0},
    {"rgb_to_bgr", {"libyuv", "opencv"}, 1.0},    {"rgba_to_rgb", {"libyuv", "opencv"}, 1.0},
    {"rgba_to_bgr", {"libyuv", "opencv"}, 1.0},   {"rgb_to_rgba", {"libyuv", "opencv"}, 1.0},
    {"bgr_to_rgba", {"libyuv", "opencv"}, 1.0},   {"rgb_to_nv21", {"libyuv", "opencv"}, 1.0},
    {"nv21_rotate90", {"libyuv", "opencv"}, 1.5}, {"nv21_rotate270", {"libyuv", "opencv"}, 1.5},
    {"nv21_rotate180", {"memcpy"}, 2.0},          {"nv21_hflip", {"memcpy"}, 2.0},
    {"nv21_vflip", {"memcpy"}, 2.0},
};


void printTable(const std::map<std::string, double>& m) {
  // Returns -1 for a benchmark that did not run, a value no real time can have; the code below
  // tests for it by sign.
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
        // Keeps the smallest time found and passes over missing ones: with 120 and 90 the
        // yardstick is 90, and with only one peer present it is that peer.
        if (t > 0 && (best < 0 || t < best)) best = t;
      }
      // Hands out four static buffers in turn, because one printf below needs four results alive
      // at once. A fifth cell in that call would overwrite the first.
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
      // Leaves the line out when our time or all of its yardsticks are missing, as after a run
      // with a benchmark filter; this also keeps the -1 marker out of the division.
      if (ours < 0 || best < 0) continue;
      const double ratio = ours / best;
      std::printf("%-15s %-10s %9s %9s %9s %9s %7.2f %7.2f %s\n", row.op.c_str(), s.name().c_str(), cell(ours),
                  cell(yuv), cell(ocv), cell(copy), ratio, row.target, ratio <= row.target ? "ok" : "MISSED");
    }
}

void registerAll() {
  for (const Size& s : kSizes) {
    const std::string sz = "/" + s.name();
    // Wall-clock time is used for all variants, and microseconds are the unit the table heading
    // states.
    const auto add = [&](const std::string& name, auto fn) {
      benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond)->UseRealTime();
    };
    // The lambdas capture by value because they run only later, from RunSpecifiedBenchmarks, when
    // the locals of this function, such as angle, are gone.
    add("nv21_to_rgb/ours" + sz, [s](benchmark::State& st) { nv21ToRgbOurs(st, s); });
    add("nv21_to_rgb/libyuv" + sz, [s](benchmark::State& st) { nv21ToRgbLibyuv(st, s); });
    add("nv21_to_rgb/opencv" + sz, [s](benchmark::State& st) { nv21ToRgbOpencv(st, s); });
    add("nv21_to_rgb/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, rgbBytes(s)); });
    add("rgb_to_grey/ours" + sz, [s](benchmark::State& st) { rgbToGreyOurs(st, s); });
    add("rgb_to_grey/libyuv" + sz, [s](benchmark::State& st) { rgbToGreyLibyuv(st, s); });
    add("rgb_to_grey/opencv" + sz, [s](benchmark::State& st) { rgbToGreyOpencv(st, s); });
    add("rgb_to_grey/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, rgbBytes(s)); });
    for (const ReorderBench& r : kReorderBenches) {
      const std::string op = r.op;
      add(op + "/ours" + sz, [s, r](benchmark::State& st) { reorderOurs(st, s, r.ours, r.inBpp, r.outBpp); });
      add(op + "/libyuv" + sz, [s, r](benchmark::State& st) { reorderLibyuv(st, s, r.libyuv, r.inBpp, r.outBpp); });
      add(op + "/opencv" + sz,
          [s, r](benchmark::State& st) { reorderOpencv(st, s, r.opencvCode, r.inBpp, r.outBpp); });
      add(op + "/memcpy" + sz, [s, r](benchmark::State& st) {
        // Copies the larger side of the conversion: 4 bytes per pixel for both rgba_to_rgb and
        // rgb_to_rgba.
        copyBytes(st, static_cast<size_t>(s.w) * s.h * std::max(r.inBpp, r.outBpp));
      });
    }
    add("rgb_to_nv21/ours" + sz, [s](benchmark::State& st) { toNv21Ours(st, s); });
    add("rgb_to_nv21/libyuv" + sz, [s](benchmark::State& st) { toNv21Libyuv(st, s); });
    add("rgb_to_nv21/opencv" + sz, [s](benchmark::State& st) { toNv21Opencv(st, s); });
    add("rgb_to_nv21/memcpy" + sz, [s](benchmark::State& st) { copyBytes(st, rgbBytes(s)); });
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
  // Keeps OpenCV from spreading its work over several cores, which would make its times
  // incomparable with the single-threaded calls beside it.
  cv::setNumThreads(1);
  // Defaults that give medians of interleaved repetitions in a short run;
  // flags on the command line come later and win.
  std::vector<char*> args(argv, argv + argc);
  // Random interleaving mixes the repetitions of different benchmarks, so a slow spell of the
  // machine is less likely to hit just one side of a ratio.
  const char* defaults[] = {"--benchmark_repetitions=7", "--benchmark_report_aggregates_only=true",
                            "--benchmark_enable_random_interleaving=true", "--benchmark_min_time=0.05"};
  // Inserted right after the program name, which therefore has to be present in argv. The casts
  // are needed because Initialize takes non-const char pointers.
  args.insert(args.begin() + 1, const_cast<char**>(std::begin(defaults)), const_cast<char**>(std::end(defaults)));
  int n = static_cast<int>(args.size());
  // Removes the flags it recognises from args and lowers n to match, so the check that follows
  // sees only what is left over.
  benchmark::Initialize(&n, args.data());
  if (benchmark::ReportUnrecognizedArguments(n, args.data())) return 1;
  registerAll();
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  printTable(reporter.medians);
  benchmark::Shutdown();
  return 0;
}
