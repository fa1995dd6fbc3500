// The lock every face and document native takes (vynjni::ApiCall on the
// API's ApiLock), against the same call without it, measured in the same
// run: an uncontended outermost call (what each processImage of a host that
// keeps to one thread pays), a nested call (a native from inside a
// callback), and two threads taking turns. The body is a few arithmetic
// operations, so the difference is the lock path itself; a frame costs
// milliseconds (bench_jvm), which puts the lock's share of a frame far below
// one part in ten thousand.
#include <benchmark/benchmark.h>

#include <cstdio>

#include "Machine.h"
#include "MedianReporter.h"
#include "jni/ApiLock.h"

namespace {

vynjni::ApiLock benchLock(0);

// Stands for a native's body; kept out of line so both variants call it.
__attribute__((noinline)) int body(int x) {
  benchmark::DoNotOptimize(x);
  return x * 3 + 1;
}

void BM_UnlockedCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    x = body(x);
    benchmark::DoNotOptimize(x);
  }
}

// No deferred work is queued, so the call never touches the environment.
void BM_LockedCall(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    vynjni::ApiCall call(benchLock, nullptr);
    x = body(x);
    benchmark::DoNotOptimize(x);
  }
}

void BM_NestedCall(benchmark::State& state) {
  vynjni::ApiCall outer(benchLock, nullptr);
  int x = 0;
  for (auto _ : state) {
    vynjni::ApiCall call(benchLock, nullptr);
    x = body(x);
    benchmark::DoNotOptimize(x);
  }
}

void BM_LockedCallTwoThreads(benchmark::State& state) {
  int x = 0;
  for (auto _ : state) {
    vynjni::ApiCall call(benchLock, nullptr);
    x = body(x);
    benchmark::DoNotOptimize(x);
  }
}

}  // namespace

BENCHMARK(BM_UnlockedCall)->Repetitions(9);
BENCHMARK(BM_LockedCall)->Repetitions(9);
BENCHMARK(BM_NestedCall)->Repetitions(9);
BENCHMARK(BM_LockedCallTwoThreads)->Threads(2)->UseRealTime()->Repetitions(9);

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MedianReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const double unlocked = reporter.median("BM_UnlockedCall");
  if (unlocked > 0) {
    for (const char* name : {"BM_LockedCall", "BM_NestedCall"}) {
      const double t = reporter.median(name);
      if (t > 0) {
        std::printf("%s / BM_UnlockedCall: %.1fx (%.1f ns more per call)\n", name, t / unlocked, t - unlocked);
      }
    }
  }
  benchmark::Shutdown();
  return 0;
}
