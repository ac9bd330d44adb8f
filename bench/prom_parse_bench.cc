// Parses two expositions with platform/prom's text parser: a real etcd's /metrics captured in
// bench/testdata/etcd_metrics.txt, and a synthetic one of about 10 MB made mostly of histograms,
// generated at start. Side by side in the same run it has the Prometheus Go text parser (the
// program bench/prom_go, built by bench/run_prom_parse.sh, named by QX_PROM_GO) time the same
// two texts, then prints MB/s for both and the ratio ours/Go (goal: at least 3).

#include <benchmark/benchmark.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "platform/prom/text_parser.h"
#include "tests/support/tempdir/temp_dir.h"

// Times the same texts in two parsers and joins the results at the end. main fills the shared
// Texts() list with each text in memory and its file path: the in-process benchmarks parse the
// memory copy, while the child program is given the paths. Our figures come back from the reporter
// under the benchmark name, the child's from its captured output under the path. The list has to
// be complete before benchmarks are registered, since they keep pointers to its elements.
extern char** environ;

namespace {

namespace fs = std::filesystem;

// 10,485,760 bytes, a lower bound: the generator checks the size only between families, so the
// last family is finished and the text ends somewhat longer.
constexpr size_t kSyntheticBytes = 10u << 20;

std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Request-duration style histograms over a few label sets, with counters and gauges between
// them, until the text reaches `size` bytes. Deterministic, so runs compare.
std::string SyntheticExposition(size_t size) {
  static const char* kBounds[] = {"0.005", "0.01", "0.025", "0.05", "0.1", "0.25", "0.5",
                                  "1",     "2.5",  "5",     "10",   "30",  "60",   "+Inf"};
  static const char* kVerbs[] = {"GET", "LIST", "WATCH", "PUT", "PATCH", "DELETE"};
  static const char* kResources[] = {"pods", "nodes", "configmaps", "secrets", "leases"};
  std::string out;
  out.reserve(size + 4096);
  char line[512];
  for (int family = 0; out.size() < size; ++family) {
    const std::string name = "synthetic_request_duration_seconds_" + std::to_string(family);
    out += "# HELP " + name + " Response latency in seconds, by verb and resource.\n";
    out += "# TYPE " + name + " histogram\n";
    for (const char* verb : kVerbs) {
      for (const char* resource : kResources) {
        const std::string labels = std::string("component=\"apiserver\",group=\"\",resource=\"") +
                                   resource + "\",scope=\"cluster\",verb=\"" + verb +
                                   "\",version=\"v1\"";
        uint64_t cumulative = 0;
        for (size_t b = 0; b < std::size(kBounds); ++b) {
          // Each step adds 0 to 96, so bucket counts never fall as the bound rises, as a histogram
          // requires. For family 0 the steps start 0, 13, 26, giving buckets 0, 13, 39.
          cumulative += (family * 7 + b * 13) % 97;
          std::snprintf(line, sizeof(line), "%s_bucket{%s,le=\"%s\"} %llu\n", name.c_str(),
                        labels.c_str(), kBounds[b], static_cast<unsigned long long>(cumulative));
          out += line;
        }
        // The count repeats the running total, so it equals the +Inf bucket. These two samples
        // share one buffer: name and labels appear twice, about 300 characters, within the 512
        // beyond which snprintf would cut the text.
        std::snprintf(line, sizeof(line), "%s_sum{%s} %.6g\n%s_count{%s} %llu\n", name.c_str(),
                      labels.c_str(), cumulative * 0.0371, name.c_str(), labels.c_str(),
                      static_cast<unsigned long long>(cumulative));
        out += line;
      }
    }
    // The path label comes out as "/a\\b \"q\"", so the parser also has to undo backslash and
    // quote escapes. Family 3 gives a counter of 3007 and a gauge of 0.750.
    std::snprintf(line, sizeof(line),
                  "# HELP synthetic_requests_total_%d Requests served.\n"
                  "# TYPE synthetic_requests_total_%d counter\n"
                  "synthetic_requests_total_%d{code=\"200\",path=\"/a\\\\b \\\"q\\\"\"} %d\n"
                  "# TYPE synthetic_inflight_%d gauge\nsynthetic_inflight_%d %.3f\n",
                  family, family, family, family * 1000 + 7, family, family, family * 0.25);
    out += line;
  }
  return out;
}

struct Text {
  std::string name;
  fs::path path;
  std::string body;
  size_t families = 0;
};

std::vector<Text>& Texts() {
  static std::vector<Text> texts;
  return texts;
}

void BM_OurParser(benchmark::State& state, const Text* text) {
  for (auto _ : state) {
    platform::prom::FamilyMap families;
    auto status = platform::prom::ParseText(text->body, families);
    // A failed run is marked as an error, which the reporter leaves out, so main gets a negative
    // time for it and prints the ratio as not measured.
    if (!status.ok()) {
      state.SkipWithError(status.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(families);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text->body.size()));
}

// Runs `argv` without a shell and returns its standard output; empty when it failed.
std::string RunCapture(std::vector<std::string> argv) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return "";
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, pipefd[1], 1);
  posix_spawn_file_actions_addclose(&actions, pipefd[0]);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = -1;
  // There is no PATH search here, so the program has to be given as a path.
  const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's copy of the write end has to go before the loop, or read would never report end
  // of file after the child exits.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; spawned == 0 && (n = read(pipefd[0], buf, sizeof(buf))) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  if (spawned != 0) return "";
  int st = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // block in write and never exit.
  waitpid(pid, &st, 0);
  return WIFEXITED(st) && WEXITSTATUS(st) == 0 ? out : "";
}

// The Go program's MB/s per file path, from its "<file> ... mb_per_s=<x>" lines.
std::map<std::string, double> GoThroughput(const char* program) {
  std::vector<std::string> argv = {program, "-min_time", "2s"};
  for (const Text& t : Texts()) argv.push_back(t.path.string());
  std::map<std::string, double> out;
  std::istringstream lines(RunCapture(argv));
  for (std::string line; std::getline(lines, line);) {
    std::printf("go: %s\n", line.c_str());
    const auto space = line.find(' ');
    const auto key = line.find("mb_per_s=");
    if (space == std::string::npos || key == std::string::npos) continue;
    // The 9 skips the length of "mb_per_s=". A line "/tmp/a.txt n=5 mb_per_s=120.5" stores 120.5
    // under "/tmp/a.txt"; the key must equal the path passed in, as main looks it up by that
    // string.
    out[line.substr(0, space)] = std::strtod(line.c_str() + key + 9, nullptr);
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  const fs::path etcd = fs::path(QX_SOURCE_DIR) / "bench/testdata/etcd_metrics.txt";
  const tests::support::TempDir temp;
  const fs::path dir = temp.path();
  const fs::path synthetic = dir / "synthetic_metrics.txt";
  Texts().push_back({"etcd", etcd, ReadAll(etcd)});
  Texts().push_back({"synthetic", synthetic, SyntheticExposition(kSyntheticBytes)});
  // The temporary stream is closed at the end of this statement, so the bytes are in the file
  // before the child is started.
  std::ofstream(synthetic, std::ios::binary) << Texts().back().body;

  for (Text& t : Texts()) {
    platform::prom::FamilyMap families;
    auto status = platform::prom::ParseText(t.body, families);
    t.families = families.size();
    std::printf("%s: %s, %zu bytes, %zu families%s%s\n", t.name.c_str(), t.path.c_str(),
                t.body.size(), t.families, status.ok() ? "" : ", parse error: ",
                status.ok() ? "" : status.error().Text().c_str());
    benchmark::RegisterBenchmark(("BM_OurParser/" + t.name).c_str(), BM_OurParser, &t)
        ->Unit(benchmark::kMicrosecond)
        ->MinTime(2);
  }

  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const char* go = std::getenv("QX_PROM_GO");
  std::map<std::string, double> go_mbps;
  if (go == nullptr || *go == '\0') {
    std::printf("QX_PROM_GO is not set: run bench/run_prom_parse.sh for the Go parser's figures\n");
  } else {
    go_mbps = GoThroughput(go);
  }
  for (const Text& t : Texts()) {
    const double ns = reporter.Ns("BM_OurParser/" + t.name);
    // 10,485,760 bytes in 20,000,000 ns is 0.524 bytes per ns, or 524 MB/s. A -1 on either side
    // makes PrintAtLeast report a missing figure instead of a ratio.
    const double ours = ns > 0 ? t.body.size() / ns * 1e3 : -1;  // bytes/ns -> MB/s (1e6 B)
    const auto it = go_mbps.find(t.path.string());
    const double theirs = it == go_mbps.end() ? -1 : it->second;
    std::printf("%s: ours %.1f MB/s, Go text parser %.1f MB/s\n", t.name.c_str(), ours, theirs);
    bench::PrintAtLeast(("  throughput ours/Go, " + t.name).c_str(), ours, theirs, 3.0);
  }
  benchmark::Shutdown();
  return 0;
}
