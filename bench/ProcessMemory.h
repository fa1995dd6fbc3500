#pragma once
// The process's own memory as /proc reports it, for the benchmarks that
// say what a model or a frame costs.
#include <cstdio>

// The resident set in KiB, -1 when /proc cannot tell.
inline long residentKiB() {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return -1;
  char line[256];
  long kib = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::sscanf(line, "VmRSS: %ld kB", &kib) == 1) break;
  }
  std::fclose(f);
  return kib;
}
