// Side by side on one running container (started by bench/run_stats.sh, which passes it in the
// QX_* variables):
//   (a)  our full ContainerStat read from the container's cgroup version 1 files, as the record
//        and as its JSON text, against plain open/read(2)/close of the same files;
//   (b)  nodeprobe's HTTP serving on loopback: "/health" through nodeprobe's route table on the
//        real server (the HTTP floor of any route), and a bench-local stats route on the same
//        server that answers the JSON of (a). nodeprobe has no container stats route yet, so
//        (b) proper is not measured;
//   (c)  Docker's own stats API for a container of the same rootfs, one-shot, over dockerd's
//        Unix socket, back to back (as a busy poller sees it) and 1.2 s apart (the collection
//        itself).
// Then prints the ratios against the goals: (c)/(b) at least 100, (a)/read(2) at most 3.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/http_get.h"
#include "bench/recording_reporter.h"
#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "node/nodeprobe/router/router.h"
#include "platform/http/server.h"

namespace {

namespace fs = std::filesystem;
using nodeprobe::cgroup::ContainerRef;

constexpr char kHostPrefix[] = "/";

struct Setup {
  ContainerRef container;
  std::string docker_sock;
  std::string docker_container;
  std::vector<std::string> files;  // what the version 1 reader opens for this container
};

Setup& TheSetup() {
  static Setup setup;
  return setup;
}

const char* Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? "" : v;
}

// The files GetContainerStatsCgroupV1 reads for `c` on this host, in its order, with the same
// fallbacks (cpuacct apart from cpu, throttle files where the recursive ones are missing).
std::vector<std::string> ReaderFiles(const ContainerRef& c) {
  const nodeprobe::cgroup::ReadContext ctx{kHostPrefix};
  const auto at = [&](const char* controller, const std::string& file) {
    return nodeprobe::cgroup::LocateCgroupFile(ctx, controller, c.cgroups_path, file);
  };
  std::vector<std::string> files = {"/proc/stat", at("cpu", "cpu.stat")};
  files.push_back(fs::exists(at("cpu", "cpuacct.stat")) ? at("cpu", "cpuacct.stat")
                                                        : at("cpuacct", "cpuacct.stat"));
  for (const char* f : {"memory.max_usage_in_bytes", "memory.usage_in_bytes", "memory.failcnt"})
    files.push_back(at("memory", f));
  files.push_back("/proc/meminfo");
  files.push_back(at("memory", "memory.stat"));
  for (const std::string what : {"io_service_bytes", "io_serviced"}) {
    const std::string recursive = at("blkio", "blkio." + what + "_recursive");
    files.push_back(fs::exists(recursive) ? recursive
                                          : at("blkio", "blkio.throttle." + what + "_recursive"));
    files.push_back(at("blkio", "blkio.throttle." + what));
  }
  files.push_back("/proc/" + std::to_string(c.pid) + "/net/dev");
  return files;
}

void BM_ContainerStatRecord(benchmark::State& state) {
  for (auto _ : state) {
    auto stat = nodeprobe::cgroup::GetContainerStatsExRaw(kHostPrefix, TheSetup().container);
    if (!stat.ok()) {
      state.SkipWithError(stat.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*stat);
  }
}

void BM_ContainerStatJson(benchmark::State& state) {
  for (auto _ : state) {
    auto json = nodeprobe::cgroup::GetContainerStatsEx(kHostPrefix, TheSetup().container);
    if (!json.ok()) {
      state.SkipWithError(json.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*json);
  }
}

void BM_PlainRead(benchmark::State& state) {
  char buf[64 * 1024];
  for (auto _ : state) {
    for (const std::string& f : TheSetup().files) {
      const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) {
        state.SkipWithError(("open " + f).c_str());
        return;
      }
      while (read(fd, buf, sizeof(buf)) > 0) {
      }
      close(fd);
    }
  }
}

// nodeprobe's route table on the real server, on 127.0.0.1 with the worker and I/O threads of
// the running program, plus the bench-local stats route; serves until destroyed.
class LoopbackProbe {
 public:
  LoopbackProbe() {
    nodeprobe::router::RegisterRoutes(router_, [] { return false; });
    router_.Handle("/bench/container/{containerid}/stats", [](platform::http::Request&,
                                                              platform::http::Response& res) {
      auto json = nodeprobe::cgroup::GetContainerStatsEx(kHostPrefix, TheSetup().container);
      if (!json.ok()) {
        platform::http::Fail(res, 500, json.error().Text());
        return;
      }
      platform::http::Json(res, std::move(*json));
    });
    platform::http::ServerOptions options;
    options.address = "127.0.0.1";
    options.io_threads = 2;
    options.worker_threads = 16;
    server_ = std::make_unique<platform::http::Server>(
        options,
        [this](platform::http::Request& q, platform::http::Response& s) { router_.Serve(q, s); });
    listened_ = server_->Listen();
    if (listened_.ok()) serving_ = std::jthread([this] { (void)server_->Serve(); });
  }
  ~LoopbackProbe() {
    server_->Stop();
    if (serving_.joinable()) serving_.join();
  }
  LoopbackProbe(const LoopbackProbe&) = delete;
  LoopbackProbe& operator=(const LoopbackProbe&) = delete;

  const base::Status& listened() const { return listened_; }
  uint16_t port() const { return server_->port(); }

 private:
  platform::http::Router router_;
  std::unique_ptr<platform::http::Server> server_;
  base::Status listened_;
  std::jthread serving_;
};

// Owned by main, which stops it before the program ends.
LoopbackProbe* g_probe = nullptr;

void BM_NodeprobeHealth(benchmark::State& state) {
  const uint16_t port = g_probe->port();
  bench::TimeGets(
      state, [&](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", port); }, "/health");
}

void BM_BenchLocalStatsRoute(benchmark::State& state) {
  const uint16_t port = g_probe->port();
  bench::TimeGets(
      state, [&](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", port); },
      "/bench/container/" + TheSetup().container.id + "/stats");
}

std::string DockerStatsTarget() {
  return "/containers/" + TheSetup().docker_container + "/stats?stream=false&one-shot=true";
}

void BM_DockerStats(benchmark::State& state) {
  bench::TimeGets(
      state, [](auto& ioc) { return bench::ConnectUnix(ioc, TheSetup().docker_sock); },
      DockerStatsTarget());
}

// dockerd collects stats once a second for all subscribers and then sleeps a second, so
// back-to-back requests wait for the next pass; requests further apart than that pass are
// answered by a fresh collection and show its own cost. Only the request is timed.
void BM_DockerStatsSpaced(benchmark::State& state) {
  boost::asio::io_context ioc;
  try {
    auto conn = bench::ConnectUnix(ioc, TheSetup().docker_sock);
    for (auto _ : state) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1200));
      const auto start = std::chrono::steady_clock::now();
      const bench::Answer a = conn.Get(DockerStatsTarget());
      state.SetIterationTime(
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
      if (a.status != 200) {
        state.SkipWithError(("status " + std::to_string(a.status)).c_str());
        return;
      }
    }
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

bool ReadSetup() {
  Setup& s = TheSetup();
  s.container.id = Env("QX_CONTAINER_ID");
  s.container.name = "busybox";
  s.container.cgroups_path = Env("QX_CONTAINER_CGROUP");
  s.container.pid = std::atoll(Env("QX_CONTAINER_PID"));
  s.docker_sock = Env("QX_DOCKER_SOCK");
  s.docker_container = Env("QX_DOCKER_CONTAINER");
  if (s.container.id.empty() || s.container.cgroups_path.empty() || s.container.pid <= 0 ||
      s.docker_sock.empty() || s.docker_container.empty()) {
    std::fprintf(stderr,
                 "stats_bench needs a running container: run it through bench/run_stats.sh\n");
    return false;
  }
  s.files = ReaderFiles(s.container);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  if (!ReadSetup()) return 1;
  std::printf("container %s (cgroup %s, pid %lld); docker container %s\n",
              TheSetup().container.id.c_str(), TheSetup().container.cgroups_path.c_str(),
              static_cast<long long>(TheSetup().container.pid),
              TheSetup().docker_container.substr(0, 12).c_str());
  std::printf("files read by (a) and by plain read(2):\n");
  for (const std::string& f : TheSetup().files) std::printf("  %s\n", f.c_str());
  LoopbackProbe probe;
  g_probe = &probe;
  if (!g_probe->listened().ok()) {
    std::fprintf(stderr, "loopback server: %s\n", g_probe->listened().error().Text().c_str());
    return 1;
  }

  for (auto* b :
       {benchmark::RegisterBenchmark("(a) ContainerStat record", BM_ContainerStatRecord),
        benchmark::RegisterBenchmark("(a) ContainerStat JSON", BM_ContainerStatJson),
        benchmark::RegisterBenchmark("plain read(2) of the same files", BM_PlainRead),
        benchmark::RegisterBenchmark("(b) floor: nodeprobe /health", BM_NodeprobeHealth),
        benchmark::RegisterBenchmark("(b) stand-in: bench-local stats route",
                                     BM_BenchLocalStatsRoute),
        benchmark::RegisterBenchmark("(c) docker one-shot stats, back to back", BM_DockerStats)}) {
    b->Unit(benchmark::kMicrosecond)->UseRealTime();
  }
  benchmark::RegisterBenchmark("(c) docker one-shot stats, 1.2 s apart", BM_DockerStatsSpaced)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(5);
  bench::RecordingReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  const double record = reporter.Ns("(a) ContainerStat record");
  const double json = reporter.Ns("(a) ContainerStat JSON");
  const double plain = reporter.Ns("plain read(2) of the same files");
  const double health = reporter.Ns("(b) floor: nodeprobe /health");
  const double stand_in = reporter.Ns("(b) stand-in: bench-local stats route");
  const double docker = reporter.Ns("(c) docker one-shot stats, back to back");
  const double docker_spaced = reporter.Ns("(c) docker one-shot stats, 1.2 s apart");
  std::printf(
      "\nper request, microseconds: (a) record %.1f, (a) JSON %.1f, plain read(2) %.1f,\n"
      "  (b) /health floor %.1f, (b) stand-in stats route %.1f,\n"
      "  (c) docker back to back %.1f, (c) docker 1.2 s apart %.1f\n",
      record / 1e3, json / 1e3, plain / 1e3, health / 1e3, stand_in / 1e3, docker / 1e3,
      docker_spaced / 1e3);
  std::printf("(b) proper needs nodeprobe's container stats route, which is not built yet.\n");
  bench::PrintAtLeast("(c) docker back to back / (b) /health floor", docker, health, 100);
  bench::PrintAtLeast("(c) docker back to back / (b) stand-in stats route", docker, stand_in, 100);
  bench::PrintAtLeast("(c) docker 1.2 s apart / (b) /health floor", docker_spaced, health, 100);
  bench::PrintAtLeast("(c) docker 1.2 s apart / (b) stand-in stats route", docker_spaced, stand_in,
                      100);
  bench::PrintAtMost("(a) record / plain read(2)", record, plain, 3);
  bench::PrintAtMost("(a) JSON / plain read(2)", json, plain, 3);
  benchmark::Shutdown();
  return 0;
}
