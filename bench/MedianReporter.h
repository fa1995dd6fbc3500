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
