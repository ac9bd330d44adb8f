#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The console output of Google Benchmark, plus each successful run's wall time per iteration,
// kept by benchmark name so the program can print its comparisons after the runs.
// Writes require external synchronization.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration) continue;
      ns_[r.run_name.function_name] =
          r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit) * 1e9;
    }
  }

  // Nanoseconds per iteration of the benchmark registered under `name`, or a negative number when
  // it did not run.
  double Ns(const std::string& name) const {
    auto it = ns_.find(name);
    return it == ns_.end() ? -1 : it->second;
  }

 private:
  std::map<std::string, double> ns_;
};

// Print "label: <a/b> (goal >= goal: met)" or "... <= goal ...", or that a figure is missing.
inline void PrintGoal(const char* label, double a, double b, const char* relation, bool met,
                      double goal) {
  std::printf("%s: %.2f (goal %s %.1f: %s)\n", label, a / b, relation, goal,
              met ? "met" : "MISSED");
}

inline void PrintAtLeast(const char* label, double a, double b, double goal) {
  if (a <= 0 || b <= 0) {
    std::printf("%s: not measured (a figure is missing)\n", label);
    return;
  }
  PrintGoal(label, a, b, ">=", a / b >= goal, goal);
}

inline void PrintAtMost(const char* label, double a, double b, double goal) {
  if (a <= 0 || b <= 0) {
    std::printf("%s: not measured (a figure is missing)\n", label);
    return;
  }
  PrintGoal(label, a, b, "<=", a / b <= goal, goal);
}

}  // namespace bench
