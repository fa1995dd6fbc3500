#pragma once
// The machine a benchmark program runs on, in its results: the processor's
// name and core counts, and the instruction set of the f32 kernels XNNPACK
// runs there. Every program of bench/ includes this header, which adds
// "processor" and "xnnpack_isa" to Google Benchmark's context once, before
// main: the console header prints them and the JSON output carries them
// (./run bench's summary quotes them), so a figure is never without the
// machine it was measured on.
//
// XNNPACK chooses its kernels once, from what the cpuinfo library reports:
// for f32 on x86-64 the AVX-512F kernels when the processor has AVX-512F,
// else FMA3 (the AVX2 generation), else AVX, else SSE; on arm64 NEON with
// fused multiply-add, and on some cores kernels tuned for them. The same
// library answers here, so the line names the set those kernels use.
#include <cpuinfo.h>

#include <cstdio>
#include <fstream>
#include <string>

#include <benchmark/benchmark.h>

namespace bench_machine {

// The processor's name as the system gives it (/proc/cpuinfo's "model
// name", or cpuinfo's package name), with runs of spaces closed up.
inline std::string processorName() {
  std::string name;
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("model name", 0) == 0 && line.find(':') != std::string::npos) {
      name = line.substr(line.find(':') + 1);
      break;
    }
  }
  if (name.empty() && cpuinfo_initialize() && cpuinfo_get_packages_count() > 0) name = cpuinfo_get_package(0)->name;
  std::string tidy;
  for (char c : name)
    if (!(c == ' ' && (tidy.empty() || tidy.back() == ' '))) tidy += c;
  while (!tidy.empty() && tidy.back() == ' ') tidy.pop_back();
  return tidy.empty() ? "unknown processor" : tidy;
}

// The instruction set of XNNPACK's f32 kernels on this processor.
inline std::string xnnpackInstructionSet() {
  if (!cpuinfo_initialize()) return "unknown (cpuinfo could not read the processor)";
#if defined(__x86_64__) || defined(__i386__)
  if (cpuinfo_has_x86_avx512f()) return "AVX-512F";
  if (cpuinfo_has_x86_fma3()) return "FMA3 (AVX2 generation)";
  if (cpuinfo_has_x86_avx()) return "AVX";
  return "SSE";
#elif defined(__aarch64__)
  std::string set = "NEON with FMA";
  if (cpuinfo_has_arm_neon_fp16_arith()) set += ", FP16 arithmetic";
  if (cpuinfo_has_arm_neon_dot()) set += ", dot product";
  return set;
#else
  return "portable scalar kernels";
#endif
}

inline std::string coreCounts() {
  if (!cpuinfo_initialize()) return "";
  return std::to_string(cpuinfo_get_cores_count()) + " cores, " + std::to_string(cpuinfo_get_processors_count()) +
         " logical processors";
}

inline bool noteMachine() {
  const std::string processor = processorName() + " (" + coreCounts() + ")";
  benchmark::AddCustomContext("processor", processor);
  benchmark::AddCustomContext("xnnpack_isa", xnnpackInstructionSet());
  return true;
}

// Once per program, before main.
inline const bool kMachineNoted = noteMachine();

}  // namespace bench_machine
