// bench_memory: what a face session and a card session add to the resident
// set, with the real model pack. Each case runs in a child process of its
// own (fork), so that no case inherits another's heap: the child reads its
// resident set (VmRSS) before the core is built (the baseline: the
// libraries loaded, the frame read), after the build, and after 20 frames,
// and its peak (VmHWM) at the end.
//
// Cases: the face core with every model, stages in turn (one session per
// model) and side by side (the second eye-state session made on the first
// frame), both on the runtime's default path and the first also on OpenCV
// alone (VYNTRX_BACKEND=opencv, in a runtime that has it); the card core.
// Each case is one benchmark of one iteration whose counters are the
// figures (MiB); the table after the benchmarks lists them.
//
// VYN_REAL_MODELS names the pack's folder (the kit's form works as well)
// and VYN_SELFIE_FRAME the face frame (a binary PPM); the card frame is a
// 720 x 1280 image of noise. Without the pack nothing is measured.
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "CoreStages.h"
#include "Machine.h"
#include "MedianReporter.h"
#include "ProcessMemory.h"
#include "doc/BaseCoreImpl.h"

namespace {

constexpr int kFrames = 20;

std::string setting(const char* variable, const char* fallback) {
  const char* env = std::getenv(variable);
  return env != nullptr && *env != '\0' ? env : fallback;
}

// The peak resident set in KiB, -1 when /proc cannot tell.
long peakResidentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr)
    if (std::sscanf(line, "VmHWM: %ld kB", &kib) == 1) break;
  std::fclose(f);
  return kib;
}

bool readPpm(const std::string& path, int* width, int* height, std::vector<unsigned char>* rgb) {
  std::ifstream in(path, std::ios::binary);
  std::string magic;
  int maxValue = 0;
  if (!(in >> magic >> *width >> *height >> maxValue) || magic != "P6" || maxValue != 255 || *width <= 0 ||
      *height <= 0)
    return false;
  in.get();
  rgb->resize(static_cast<size_t>(*width) * *height * 3);
  in.read(reinterpret_cast<char*>(rgb->data()), static_cast<std::streamsize>(rgb->size()));
  return static_cast<size_t>(in.gcount()) == rgb->size();
}

// What one child measured, in KiB; ok false when the core did not build or
// a frame failed.
struct Figures {
  long baseline = 0, built = 0, frames = 0, peak = 0;
  bool ok = false;
};

enum class Case { kFaceInTurn, kFaceSideBySide, kFaceOpenCv, kCard };

struct Inputs {
  std::string dir;
  int width = 0, height = 0;
  std::vector<unsigned char> face;
  std::vector<unsigned char> card;
};

Figures measureHere(Case c, const Inputs& in) {
  Figures f;
  if (c == Case::kFaceOpenCv) ::setenv("VYNTRX_BACKEND", "opencv", 1);
  corestages::QuietStdout quiet;
  f.baseline = residentKiB();
  if (c == Case::kCard) {
    doc::BaseCore::BaseCoreImpl core;
    if (!core.Build(in.dir.c_str(), 1)) return f;
    f.built = residentKiB();
    doc::CorvaneImageStruct image;
    image.pixels = const_cast<unsigned char*>(in.card.data());
    image.width = 720;
    image.height = 1280;
    image.channels = 3;
    for (int k = 0; k < kFrames; ++k) {
      nlohmann::json document;
      if (!core.InferCardDetection(image, document)) return f;
    }
    f.frames = residentKiB();
  } else {
    corestages::Impl core;
    core.parallelStages = c == Case::kFaceSideBySide;
    if (!core.Build(in.dir.c_str(), 1, corestages::everyModel())) return f;
    f.built = residentKiB();
    const CorvaneImageStruct image = corestages::rgbImage(in.face, in.width, in.height);
    for (int k = 0; k < kFrames; ++k) {
      nlohmann::json document;
      if (!core.InferSingleImageFromBuffer(image, corestages::everyStage(), document)) return f;
    }
    f.frames = residentKiB();
  }
  f.peak = peakResidentKiB();
  f.ok = true;
  return f;
}

// Runs one case in a child and returns its figures through a shared page.
Figures measure(Case c, const Inputs& in) {
  void* page = ::mmap(nullptr, sizeof(Figures), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (page == MAP_FAILED) return Figures();
  Figures* shared = new (page) Figures();
  std::fflush(stdout);
  std::fflush(stderr);
  const pid_t child = ::fork();
  if (child == 0) {
    *shared = measureHere(c, in);
    ::_exit(0);
  }
  int status = 0;
  if (child > 0) ::waitpid(child, &status, 0);
  const Figures f = child > 0 && WIFEXITED(status) ? *shared : Figures();
  ::munmap(page, sizeof(Figures));
  return f;
}

struct Row {
  const char* name;
  Case c;
  Figures f;
};

Row rows[] = {
    {"face, stages in turn", Case::kFaceInTurn, {}},
    {"face, side by side (2 eye sessions)", Case::kFaceSideBySide, {}},
    {"face, stages in turn, OpenCV only", Case::kFaceOpenCv, {}},
    {"card", Case::kCard, {}},
};

double mib(long kib) { return kib / 1024.0; }

}  // namespace

int main(int argc, char** argv) {
  Inputs in;
  in.dir = setting("VYN_REAL_MODELS", VYN_DEFAULT_REAL_MODELS);
  if (::access((in.dir + "/facedet_yolo.trx").c_str(), R_OK) != 0 ||
      ::access((in.dir + "/CardDetection.trx").c_str(), R_OK) != 0) {
    std::printf("bench_memory: no real model pack in %s: run ./run models; nothing measured\n", in.dir.c_str());
    return 0;
  }
  const std::string frame = setting("VYN_SELFIE_FRAME", VYN_DEFAULT_SELFIE);
  if (!readPpm(frame, &in.width, &in.height, &in.face)) {
    std::fprintf(stderr, "bench_memory: cannot read the selfie frame %s\n", frame.c_str());
    return 1;
  }
  in.card.resize(720 * 1280 * 3);
  unsigned seed = 26;
  for (unsigned char& v : in.card) v = static_cast<unsigned char>((seed = seed * 1103515245u + 12345u) >> 24);

  if (!initializeInterleaved(argc, argv)) return 1;
  for (Row& r : rows) {
    // Without OpenCV in the runtime, VYNTRX_BACKEND=opencv names no backend
    // and the case would measure XNNPACK again.
    if (r.c == Case::kFaceOpenCv && !VYN_BENCH_HAS_OPENCV) continue;
    benchmark::RegisterBenchmark(r.name, [&r, &in](benchmark::State& state) {
      for (auto _ : state) r.f = measure(r.c, in);
      if (!r.f.ok) {
        state.SkipWithError("the core did not build or a frame failed");
        return;
      }
      state.counters["baseline_MiB"] = mib(r.f.baseline);
      state.counters["built_MiB"] = mib(r.f.built - r.f.baseline);
      state.counters["frames_MiB"] = mib(r.f.frames - r.f.baseline);
      state.counters["peak_MiB"] = mib(r.f.peak - r.f.baseline);
    })->Iterations(1)->Unit(benchmark::kMillisecond);
  }
  benchmark::RunSpecifiedBenchmarks();
  std::printf("\nresident set above the child's baseline (MiB), pack %s, %d frames\n", in.dir.c_str(), kFrames);
  std::printf("%-38s %9s %9s %12s %9s\n", "case", "baseline", "built", "after frames", "peak");
  for (const Row& r : rows) {
    if (!r.f.ok) {
      std::printf("%-38s %s\n", r.name, "(not measured)");
      continue;
    }
    std::printf("%-38s %9.1f %+9.1f %+12.1f %+9.1f\n", r.name, mib(r.f.baseline), mib(r.f.built - r.f.baseline),
                mib(r.f.frames - r.f.baseline), mib(r.f.peak - r.f.baseline));
  }
  benchmark::Shutdown();
  return 0;
}
