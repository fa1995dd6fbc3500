#pragma once
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

// Console output as usual, plus the median of every benchmark that ran
// without error, kept by function name (in the benchmark's display unit) so
// that a program can print ratios of runs measured side by side.
class MedianReporter : public benchmark::ConsoleReporter {
 public:
  // Colours only on a terminal: a log file gets plain text.
  MedianReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  std::map<std::string, double> medians;

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& run : runs) {
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name == "median" && !run.error_occurred) {
        medians[run.run_name.function_name] = run.GetAdjustedRealTime();
      }
    }
  }

  // The median of name, or -1 when it did not run.
  double median(const std::string& name) const {
    const auto it = medians.find(name);
    return it == medians.end() ? -1.0 : it->second;
  }
};

// benchmark::Initialize with the repetitions of every benchmark interleaved
// at random, so that a busy spell of a shared machine spreads over all of
// them instead of landing on one; the command line may still turn it off
// (its flags come later and win). False when an argument is not one of the
// library's (it has said which).
inline bool initializeInterleaved(int argc, char** argv) {
  std::vector<char*> args(argv, argv + argc);
  static char interleave[] = "--benchmark_enable_random_interleaving=true";
  args.insert(args.begin() + 1, interleave);
  int n = static_cast<int>(args.size());
  benchmark::Initialize(&n, args.data());
  return !benchmark::ReportUnrecognizedArguments(n, args.data());
}
