#pragma once

#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

namespace bench {

// The console output of Google Benchmark, plus each successful run's wall and CPU time per
// iteration (the mean over repetitions), kept by benchmark name so the program can print its
// comparisons after the runs.
// Writes require external synchronization.
class RecordingReporter : public benchmark::ConsoleReporter {
 public:
  RecordingReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.error_occurred || r.run_type != Run::RT_Iteration || r.iterations == 0) continue;
      const double n = static_cast<double>(r.iterations);
      Times& t = times_[r.run_name.function_name];
      t.real_s += r.real_accumulated_time / n;
      t.cpu_s += r.cpu_accumulated_time / n;
      t.runs += 1;
    }
  }

  // Nanoseconds of wall time per iteration of the benchmark registered under `name`, or a
  // negative number when it did not run.
  double Ns(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second.real_s / it->second.runs * 1e9;
  }
  // The same in CPU time.
  double CpuNs(const std::string& name) const {
    auto it = times_.find(name);
    return it == times_.end() ? -1 : it->second.cpu_s / it->second.runs * 1e9;
  }

 private:
  struct Times {
    double real_s = 0;
    double cpu_s = 0;
    int runs = 0;
  };
  std::map<std::string, Times> times_;
};

// Runs the registered benchmarks with a RecordingReporter and returns it for the comparisons.
inline void RunAll(int* argc, char** argv, RecordingReporter& reporter) {
  benchmark::Initialize(argc, argv);
  if (benchmark::ReportUnrecognizedArguments(*argc, argv)) std::exit(1);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
}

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
