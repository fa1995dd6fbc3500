// Work of each kernel table against the scalar table on one frame, for
// information: bench/kernel_walltime.sh runs it natively and under
// qemu-aarch64, where the times say little about a device but the ratio of a
// vector table to the scalar one still shows roughly how much work it saves.
//
//   kernel_walltime [width height [repetitions]]   (default 1280 720 9)
//       median wall time of every operation on every table of this build;
//       each output is compared with the scalar table's first, and a
//       difference ends the program with status 1
//   kernel_walltime --ops
//       the operation names, one a line, in the order --once numbers them
//   kernel_walltime --once OPERATION TABLE width height
//       builds the frame, prepares operation number OPERATION and runs it
//       once on TABLE (scalar or a vector table), or not at all for "none";
//       the script counts the emulated instructions of such runs and
//       subtracts the "none" run
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <cstring>
#include <string>
#include <vector>

#include "imgutil/ImageOps.h"
#include "imgutil/Kernels.h"

namespace {

using Bytes = std::vector<uint8_t>;
using jimgutil::kernels::Table;

struct Frame {
  int width, height;
  Bytes nv21, rgb, rgba;
};

// splitmix64, eight bytes a step: cheap to emulate, the same on every build.
Bytes randomBytes(size_t n, uint64_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i += 8) {
    uint64_t z = (seed += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    std::memcpy(&b[i], &z, std::min<size_t>(8, n - i));
  }
  return b;
}

// One operation on a table. prepare sizes out (and fills it for the in-place
// operations) outside the timed part; run reads the frame and writes out.
struct Operation {
  const char* name;
  std::function<void(const Frame&, Bytes& out)> prepare;
  std::function<void(const Table&, const Frame&, Bytes& out, Bytes& scratch)> run;
};

size_t lumaBytes(const Frame& f) { return static_cast<size_t>(f.width) * f.height; }

std::function<void(const Frame&, Bytes&)> sized(int bytesPerPixel) {
  return [bytesPerPixel](const Frame& f, Bytes& out) { out.assign(lumaBytes(f) * bytesPerPixel, 0); };
}

void copyFrame(const Frame& f, Bytes& out) { out = f.nv21; }

void rotateNv21(const Table& k, const Frame& f, Bytes& out, Bytes& scratch, int angle) {
  jimgutil::ops::rotatePlane(k, out.data(), f.width, f.height, 1, angle, scratch.data());
  jimgutil::ops::rotatePlane(k, out.data() + lumaBytes(f), f.width / 2, f.height / 2, 2, angle, scratch.data());
}

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"NV21 to RGB", sized(3),
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::nv21ToPacked(k, f.nv21.data(), f.width, f.height, out.data(), jimgutil::kernels::kRGB);
       }},
      {"NV21 to BGR", sized(3),
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::nv21ToPacked(k, f.nv21.data(), f.width, f.height, out.data(), jimgutil::kernels::kBGR);
       }},
      {"NV21 to RGBA", sized(4),
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::nv21ToPacked(k, f.nv21.data(), f.width, f.height, out.data(), jimgutil::kernels::kRGBA);
       }},
      {"RGB to grey", sized(1),
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::grey(k, f.rgb.data(), f.width, f.height, 3 * static_cast<ptrdiff_t>(f.width), 3, out.data());
       }},
      {"RGBA to grey", sized(1),
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::grey(k, f.rgba.data(), f.width, f.height, 4 * static_cast<ptrdiff_t>(f.width), 4,
                             out.data());
       }},
      {"NV21 rotate 90", copyFrame,
       [](const Table& k, const Frame& f, Bytes& out, Bytes& s) { rotateNv21(k, f, out, s, 90); }},
      {"NV21 rotate 180", copyFrame,
       [](const Table& k, const Frame& f, Bytes& out, Bytes& s) { rotateNv21(k, f, out, s, 180); }},
      {"NV21 rotate 270", copyFrame,
       [](const Table& k, const Frame& f, Bytes& out, Bytes& s) { rotateNv21(k, f, out, s, 270); }},
      {"NV21 mirror", copyFrame,
       [](const Table& k, const Frame& f, Bytes& out, Bytes&) {
         jimgutil::ops::hflipPlane(k, out.data(), f.width, f.height, 1);
         jimgutil::ops::hflipPlane(k, out.data() + lumaBytes(f), f.width / 2, f.height / 2, 2);
       }},
  };
  return ops;
}

std::vector<const Table*> vectorTables() {
  std::vector<const Table*> tables;
#if defined(__x86_64__)
  tables.push_back(jimgutil::kernels::sse2());
  if (const Table* t = jimgutil::kernels::avx2()) tables.push_back(t);
#endif
#if defined(__aarch64__)
  tables.push_back(jimgutil::kernels::neon());
#endif
  return tables;
}

// Median of the repetitions, in milliseconds.
double medianMs(const Table& k, const Operation& op, const Frame& f, Bytes& out, Bytes& scratch, int reps) {
  std::vector<double> ms;
  for (int i = 0; i < reps; ++i) {
    op.prepare(f, out);
    const auto t0 = std::chrono::steady_clock::now();
    op.run(k, f, out, scratch);
    const auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  return ms[ms.size() / 2];
}

Frame makeFrame(int width, int height) {
  Frame f{width, height, {}, {}, {}};
  f.nv21 = randomBytes(lumaBytes(f) * 3 / 2, 1);
  f.rgb = randomBytes(lumaBytes(f) * 3, 2);
  f.rgba = randomBytes(lumaBytes(f) * 4, 3);
  return f;
}

bool validSize(int width, int height) { return width > 0 && height > 0 && width % 2 == 0 && height % 2 == 0; }

const Table* tableNamed(const std::string& name) {
  if (name == "scalar") return &jimgutil::kernels::scalar();
  for (const Table* t : vectorTables())
    if (name == t->name) return t;
  return nullptr;
}

int runOnce(int index, const std::string& table, int width, int height) {
  const Table* k = tableNamed(table);
  if (index < 0 || index >= static_cast<int>(operations().size()) || (k == nullptr && table != "none") ||
      !validSize(width, height)) {
    std::fprintf(stderr, "--once: no operation %d, no table %s or odd size %dx%d\n", index, table.c_str(), width,
                 height);
    return 2;
  }
  const Frame f = makeFrame(width, height);
  const Operation& op = operations()[static_cast<size_t>(index)];
  Bytes out, scratch(lumaBytes(f));
  op.prepare(f, out);
  if (k != nullptr) op.run(*k, f, out, scratch);
  return out.empty() ? 3 : 0;  // uses the output, so the run is not dropped
}

int timeAll(int width, int height, int reps) {
  const Frame f = makeFrame(width, height);
  Bytes scratch(lumaBytes(f));
  const Table& ref = jimgutil::kernels::scalar();
  const std::vector<const Table*> tables = vectorTables();

  std::printf("%dx%d, median of %d, milliseconds; ratio = table / scalar\n", f.width, f.height, reps);
  std::printf("%-16s %10s", "operation", "scalar");
  for (const Table* t : tables) std::printf(" %10s %7s", t->name, "ratio");
  std::printf("\n");
  for (const Operation& op : operations()) {
    Bytes expected, actual;
    const double base = medianMs(ref, op, f, expected, scratch, reps);
    std::printf("%-16s %10.3f", op.name, base);
    for (const Table* t : tables) {
      op.prepare(f, actual);
      op.run(*t, f, actual, scratch);
      if (actual != expected) {
        std::printf("\n%s: %s differs from the scalar table\n", op.name, t->name);
        return 1;
      }
      const double ms = medianMs(*t, op, f, actual, scratch, reps);
      std::printf(" %10.3f %7.3f", ms, ms / base);
    }
    std::printf("\n");
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 1 && args[0] == "--ops") {
    for (const Operation& op : operations()) std::printf("%s\n", op.name);
    return 0;
  }
  if (args.size() == 5 && args[0] == "--once")
    return runOnce(std::atoi(args[1].c_str()), args[2], std::atoi(args[3].c_str()), std::atoi(args[4].c_str()));
  int width = 1280, height = 720, reps = 9;
  if (args.size() >= 2) width = std::atoi(args[0].c_str()), height = std::atoi(args[1].c_str());
  if (args.size() >= 3) reps = std::atoi(args[2].c_str());
  if (args.size() == 1 || args.size() > 3 || !validSize(width, height) || reps <= 0) {
    std::fprintf(stderr,
                 "usage: %s [width height [repetitions]] | --ops | --once OPERATION TABLE width height"
                 "  (even sizes)\n",
                 argv[0]);
    return 2;
  }
  return timeAll(width, height, reps);
}
