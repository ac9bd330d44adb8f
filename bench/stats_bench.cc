// Side by side on one running container (started by bench/run_stats.sh, which passes it in the
// QX_* variables):
//   (a)  our full ContainerStat read from the container's cgroup version 1 files, as the record
//        and as its JSON text, against plain open/read(2)/close of the same files;
//   (b)  nodeprobe's HTTP serving on loopback: "/health" through nodeprobe's route table on the
//        real server (the HTTP floor of any route), a bench-local stats route on the same
//        server that answers the JSON of (a), and nodeprobe's real "/container/<id>/stats" on
//        containerd (the daemon asked over gRPC, PID and restart caches warm, the restart
//        counts from a fake Kubernetes API on loopback); then that route over 1, 10 and 100
//        running containers, each asked in turn;
//   (c)  Docker's own stats API for a container of the same rootfs, one-shot, over dockerd's
//        Unix socket, back to back (as a busy poller sees it) and 1.2 s apart (the collection
//        itself).
//   (d)  side by side, one request of each in turn per round: "/health", a minimal epoll
//        responder written here (same client), plain read(2) of the files, and the containerd
//        and Docker (records) stats routes; medians of the rounds.
// Then prints the ratios against the goals: each stats route's median at most 1.5 times
// ("/health" + plain read(2)), at 100 containers at most 1.5 times the one at 1, "/health" at
// most 2 times the epoll responder, (c)/(b) at least 100 and (a)/read(2) at most 2.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bench/epoll_responder.h"
#include "bench/http_get.h"
#include "bench/loopback_probe.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/pkg/containerd/adapter.h"
#include "node/nodeprobe/pkg/docker/adapter.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/runtimes/process.h"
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
  std::string containerd_sock;
  std::string rootfs;
  std::string host_prefix;  // "/" with Docker's data root at var/lib/docker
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

// The bench-local route that answers only the in-process reader, beside nodeprobe's own.
void AddReaderRoute(platform::http::Router& r) {
  r.Handle("/bench/container/{containerid}/stats",
           [](platform::http::Request&, platform::http::Response& res) {
             auto json = nodeprobe::cgroup::GetContainerStatsEx(kHostPrefix, TheSetup().container);
             if (!json.ok()) {
               platform::http::Fail(res, 500, json.error().Text());
               return;
             }
             platform::http::Json(res, std::move(*json));
           });
}

using bench::LoopbackProbe;

// Owned by main, which stops it before the program ends.
LoopbackProbe* g_probe = nullptr;

void BM_NodeprobeHealth(benchmark::State& state) {
  const uint16_t port = g_probe->port();
  bench::TimeGets(
      state, [&](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", port); }, "/health");
}

void BM_ContainerdStatsRoute(benchmark::State& state) {
  const uint16_t port = g_probe->port();
  bench::TimeGets(
      state, [&](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", port); },
      "/container/" + TheSetup().container.id + "/stats");
}

// Whether the Docker route reads the records and cgroup files (the Engine fallback takes a
// second per request and is measured as (c)); the reason when not.
std::string DockerRecordsFailure() {
  std::string failure;
  base::Status s = nodeprobe::docker::GetContainerParams(
      TheSetup().host_prefix, TheSetup().docker_container,
      [&](const nodeprobe::docker::ContainerParams& p) -> base::Status {
        auto st = nodeprobe::docker::ReadCgroupStats(TheSetup().host_prefix, p);
        if (!st.ok()) return st.error();
        return base::Ok();
      });
  return s.ok() ? "" : s.error().Text();
}

void BM_DockerStatsRoute(benchmark::State& state) {
  if (std::string why = DockerRecordsFailure(); !why.empty()) {
    state.SkipWithError(why.c_str());
    return;
  }
  nodeprobe::config::ProcessConfigStore().SetRuntime({true, false, false, "docker"});
  const uint16_t port = g_probe->port();
  bench::TimeGets(
      state, [&](auto& ioc) { return bench::ConnectTcp(ioc, "127.0.0.1", port); },
      "/container/" + TheSetup().docker_container + "/stats");
  nodeprobe::config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
}

// The parts of the containerd route in-process: the gRPC look-up alone, and the whole adapter.
void BM_LoadContainerD(benchmark::State& state) {
  for (auto _ : state) {
    auto loaded = nodeprobe::client::LoadContainerD(TheSetup().container.id);
    if (!loaded.ok()) {
      state.SkipWithError(loaded.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*loaded);
  }
}

void BM_ContainerdAdapterStats(benchmark::State& state) {
  for (auto _ : state) {
    auto json = nodeprobe::containerd::GetContainerStats(TheSetup().container.id);
    if (!json.ok()) {
      state.SkipWithError(json.error().Text().c_str());
      return;
    }
    benchmark::DoNotOptimize(*json);
  }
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

// The pods of this node as the fake Kubernetes API lists them: one per container, restart counts
// in their statuses, so that both restart caches are warm after the first request.
void PublishPods(tests::support::kube::FakeApiServer& api, const std::vector<std::string>& ids) {
  nlohmann::json docker_pod =
      tests::support::kube::FakeApiServer::MakePod("bench", "docker-pod", {}, "");
  docker_pod["spec"]["nodeName"] = "bench-node";
  docker_pod["status"]["containerStatuses"] = {{{"name", "d"},
                                                {"containerID", "docker://" + TheSetup().docker_container},
                                                {"restartCount", 0}}};
  api.Put("pods", docker_pod);
  for (size_t i = 0; i < ids.size(); ++i) {
    nlohmann::json pod =
        tests::support::kube::FakeApiServer::MakePod("bench", "pod-" + std::to_string(i), {}, "");
    pod["spec"]["nodeName"] = "bench-node";
    pod["status"]["containerStatuses"] = {
        {{"name", "c" + std::to_string(i)}, {"containerID", "containerd://" + ids[i]}, {"restartCount", 1}}};
    api.Put("pods", pod);
  }
}

// Points nodeprobe's shared clients at the bench's containerd and fake API, as on a containerd
// node, with the configuration built first (as at start-up).
void UseContainerd(tests::support::kube::FakeApiServer& api, const tests::support::kube::TestPki& pki) {
  setenv("NODE_NAME", "bench-node", 1);
  setenv("host_path_prefix", TheSetup().host_prefix.c_str(), 1);
  (void)nodeprobe::config::GetConfig();
  nodeprobe::config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
  nodeprobe::client::SetSocketsForTest(TheSetup().containerd_sock, TheSetup().docker_sock);
  if (auto client = tests::support::runtimes::KubeClientFor(api, pki)) {
    nodeprobe::client::SetKubernetesClientForTest(std::move(client));
  }
}

// Microseconds of one keep-alive request each: the median over `rounds` passes, each pass
// asking every id once, in turn. Negative when an answer is not 200.
double MedianRouteMicros(const std::vector<std::string>& ids, int rounds) {
  boost::asio::io_context ioc;
  auto conn = bench::ConnectTcp(ioc, "127.0.0.1", g_probe->port());
  std::vector<double> micros;
  for (int r = -1; r < rounds; ++r) {
    for (const std::string& id : ids) {
      const auto start = std::chrono::steady_clock::now();
      const bench::Answer a = conn.Get("/container/" + id + "/stats");
      const auto took = std::chrono::steady_clock::now() - start;
      if (a.status != 200) {
        std::fprintf(stderr, "/container/%s/stats: %u %s\n", id.c_str(), a.status, a.body.c_str());
        return -1;
      }
      if (r >= 0) micros.push_back(std::chrono::duration<double, std::micro>(took).count());
    }
  }
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  return micros[micros.size() / 2];
}

// Containers beyond the first, started with ctr in namespace k8s.io and removed on destruction.
class ExtraContainers {
 public:
  ~ExtraContainers() {
    for (const std::string& id : ids_) {
      (void)Ctr({"tasks", "kill", "-s", "SIGKILL", id});
      for (int i = 0; i < 50 && !Ctr({"tasks", "delete", id}).ok(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
      (void)Ctr({"containers", "delete", id});
    }
  }
  bool GrowTo(size_t n, std::vector<std::string>& all) {
    while (all.size() < n) {
      std::string id = TheSetup().container.id + "-" + std::to_string(all.size());
      auto r = Ctr({"run", "-d", "--rootfs", TheSetup().rootfs, id, "/bin/sleep", "600"});
      if (!r.ok()) {
        std::fprintf(stderr, "ctr run %s: %s\n", id.c_str(), r.error().Text().c_str());
        return false;
      }
      ids_.push_back(id);
      all.push_back(id);
    }
    return true;
  }

 private:
  static base::Result<std::string> Ctr(std::vector<std::string> args) {
    args.insert(args.begin(), {"ctr", "-a", TheSetup().containerd_sock, "-n", "k8s.io"});
    return tests::support::runtimes::Run(args);
  }
  std::vector<std::string> ids_;
};

// The route over 1, 10 and 100 running containers; prints each per-container median.
void RunScale(tests::support::kube::FakeApiServer& api, double& one, double& hundred) {
  std::vector<std::string> ids = {TheSetup().container.id};
  ExtraContainers extra;
  for (size_t n : {1u, 10u, 100u}) {
    if (!extra.GrowTo(n, ids)) return;
    PublishPods(api, ids);
    const double median = MedianRouteMicros(ids, n == 1 ? 2000 : 2000 / static_cast<int>(n) + 5);
    std::printf("scale: %zu running containers, each asked in turn: median %.1f us per request\n", n,
                median);
    if (n == 1) one = median;
    if (n == 100) hundred = median;
  }
}

// Owned by main, like g_probe.
bench::EpollResponder* g_epoll = nullptr;

double MedianOf(std::vector<double> v) {
  if (v.empty()) return -1;
  std::nth_element(v.begin(), v.begin() + v.size() / 2, v.end());
  return v[v.size() / 2];
}

struct SideBySideMedians {
  double health = -1, epoll = -1, plain = -1, containerd = -1, docker = -1;
  // Where the containerd route's time goes: the reader's JSON in-process, the bench-local route
  // that answers it over HTTP, and the whole adapter in-process.
  double reader = -1, stand_in = -1, adapter = -1;
};

// Microseconds per request (plain read: per pass over the files), medians over `rounds` rounds
// that each time one of every kind in turn, so that all share the machine's state of the moment.
SideBySideMedians SideBySide(int rounds) {
  SideBySideMedians out;
  boost::asio::io_context ioc;
  auto probe = bench::ConnectTcp(ioc, "127.0.0.1", g_probe->port());
  auto epoll = bench::ConnectTcp(ioc, "127.0.0.1", g_epoll->port());
  const bool docker = DockerRecordsFailure().empty();
  const std::string containerd_target = "/container/" + TheSetup().container.id + "/stats";
  const std::string docker_target = "/container/" + TheSetup().docker_container + "/stats";
  const std::string stand_in_target = "/bench" + containerd_target;
  std::vector<double> health, responder, plain, containerd, docker_route, reader, stand_in,
      adapter;
  bool ok = true;
  const auto timed = [&](std::vector<double>& into, bool keep, auto&& work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    const auto took = std::chrono::steady_clock::now() - start;
    if (keep) into.push_back(std::chrono::duration<double, std::micro>(took).count());
  };
  const auto get = [&](bench::TcpGet& conn, const std::string& target) {
    const bench::Answer a = conn.Get(target);
    if (a.status != 200 && ok) {
      std::fprintf(stderr, "%s: %u %s\n", target.c_str(), a.status, a.body.c_str());
      ok = false;
    }
  };
  char buf[64 * 1024];
  for (int r = -50; r < rounds && ok; ++r) {
    const bool keep = r >= 0;
    timed(health, keep, [&] { get(probe, "/health"); });
    timed(responder, keep, [&] { get(epoll, "/health"); });
    timed(plain, keep, [&] {
      for (const std::string& f : TheSetup().files) {
        const int fd = open(f.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        while (read(fd, buf, sizeof(buf)) > 0) {
        }
        close(fd);
      }
    });
    timed(containerd, keep, [&] { get(probe, containerd_target); });
    timed(reader, keep, [&] {
      benchmark::DoNotOptimize(
          nodeprobe::cgroup::GetContainerStatsEx(kHostPrefix, TheSetup().container));
    });
    timed(stand_in, keep, [&] { get(probe, stand_in_target); });
    timed(adapter, keep, [&] {
      benchmark::DoNotOptimize(nodeprobe::containerd::GetContainerStats(TheSetup().container.id));
    });
    if (docker) {
      nodeprobe::config::ProcessConfigStore().SetRuntime({true, false, false, "docker"});
      timed(docker_route, keep, [&] { get(probe, docker_target); });
      nodeprobe::config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
    }
  }
  if (!ok) return out;
  out.health = MedianOf(health);
  out.epoll = MedianOf(responder);
  out.plain = MedianOf(plain);
  out.containerd = MedianOf(containerd);
  out.docker = MedianOf(docker_route);
  out.reader = MedianOf(reader);
  out.stand_in = MedianOf(stand_in);
  out.adapter = MedianOf(adapter);
  return out;
}

void PrintLoad(const char* when) {
  double load[3] = {-1, -1, -1};
  (void)getloadavg(load, 3);
  std::printf("load average %s: %.2f %.2f %.2f\n", when, load[0], load[1], load[2]);
}

bool ReadSetup() {
  Setup& s = TheSetup();
  s.container.id = Env("QX_CONTAINER_ID");
  s.container.name = "busybox";
  s.container.cgroups_path = Env("QX_CONTAINER_CGROUP");
  s.container.pid = std::atoll(Env("QX_CONTAINER_PID"));
  s.docker_sock = Env("QX_DOCKER_SOCK");
  s.docker_container = Env("QX_DOCKER_CONTAINER");
  s.containerd_sock = Env("QX_CTD_SOCK");
  s.rootfs = Env("QX_ROOTFS");
  s.host_prefix = Env("QX_HOST_PREFIX");
  if (s.containerd_sock.empty() || s.rootfs.empty() || s.host_prefix.empty() || s.container.id.empty() || s.container.cgroups_path.empty() || s.container.pid <= 0 ||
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
  tests::support::kube::TestPki pki;
  tests::support::kube::FakeApiServer api(pki);
  PublishPods(api, {TheSetup().container.id});
  UseContainerd(api, pki);
  PrintLoad("at start");
  LoopbackProbe probe(AddReaderRoute);
  g_probe = &probe;
  bench::EpollResponder responder("{\"OK\": 1}");
  g_epoll = &responder;
  if (responder.port() == 0) {
    std::fprintf(stderr, "epoll responder could not listen\n");
    return 1;
  }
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
        benchmark::RegisterBenchmark("(b) nodeprobe /container/<id>/stats on containerd",
                                     BM_ContainerdStatsRoute),
        benchmark::RegisterBenchmark("(b) part: LoadContainerD (one gRPC Get)", BM_LoadContainerD),
        benchmark::RegisterBenchmark("(b) part: containerd adapter stats in-process",
                                     BM_ContainerdAdapterStats),
        benchmark::RegisterBenchmark("(b) nodeprobe /container/<id>/stats on docker (records)",
                                     BM_DockerStatsRoute),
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
  const double route = reporter.Ns("(b) nodeprobe /container/<id>/stats on containerd");
  const double route_median = MedianRouteMicros({TheSetup().container.id}, 5000);
  const double load = reporter.Ns("(b) part: LoadContainerD (one gRPC Get)");
  const double adapter = reporter.Ns("(b) part: containerd adapter stats in-process");
  const double docker_route = reporter.Ns("(b) nodeprobe /container/<id>/stats on docker (records)");
  nodeprobe::config::ProcessConfigStore().SetRuntime({true, false, false, "docker"});
  const std::string docker_failure = DockerRecordsFailure();
  if (!docker_failure.empty()) std::printf("docker records route fails: %s\n", docker_failure.c_str());
  const double docker_median =
      docker_failure.empty() ? MedianRouteMicros({TheSetup().docker_container}, 3000) : -1;
  nodeprobe::config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
  double one = -1;
  double hundred = -1;
  RunScale(api, one, hundred);
  std::printf(
      "\nper request, microseconds: (a) record %.1f, (a) JSON %.1f, plain read(2) %.1f,\n"
      "  (b) /health floor %.1f, (b) stand-in stats route %.1f,\n"
      "  (b) containerd stats route mean %.1f, median %.1f,\n"
      "  (c) docker back to back %.1f, (c) docker 1.2 s apart %.1f\n",
      record / 1e3, json / 1e3, plain / 1e3, health / 1e3, stand_in / 1e3, route / 1e3,
      route_median, docker / 1e3, docker_spaced / 1e3);
  std::printf("(b) containerd stats route median: %.1f us\n", route_median);
  std::printf("  of which in-process: LoadContainerD %.1f us, whole adapter %.1f us\n", load / 1e3,
              adapter / 1e3);
  std::printf("(b) docker stats route (records): mean %.1f us, median %.1f us\n",
              docker_route / 1e3, docker_median);
  bench::PrintAtLeast("(c) docker back to back / (b) docker stats route", docker, docker_route, 100);
  bench::PrintAtLeast("(c) docker back to back / (b) containerd stats route", docker, route, 100);
  bench::PrintAtLeast("(c) docker back to back / (b) /health floor", docker, health, 100);
  bench::PrintAtLeast("(c) docker back to back / (b) stand-in stats route", docker, stand_in, 100);
  bench::PrintAtLeast("(c) docker 1.2 s apart / (b) /health floor", docker_spaced, health, 100);
  bench::PrintAtLeast("(c) docker 1.2 s apart / (b) stand-in stats route", docker_spaced, stand_in,
                      100);
  bench::PrintAtMost("(a) record / plain read(2)", record, plain, 2);
  bench::PrintAtMost("(a) JSON / plain read(2)", json, plain, 2);
  const SideBySideMedians side = SideBySide(3000);
  std::printf(
      "\n(d) side by side, medians in microseconds: /health %.1f, epoll responder %.1f,\n"
      "  plain read(2) %.1f, containerd stats route %.1f, docker stats route (records) %.1f\n",
      side.health, side.epoll, side.plain, side.containerd, side.docker);
  std::printf(
      "  where the containerd route's time goes: reader JSON in-process %.1f, bench-local route\n"
      "  answering it %.1f, containerd adapter in-process %.1f\n",
      side.reader, side.stand_in, side.adapter);
  const double floor = side.health > 0 && side.plain > 0 ? side.health + side.plain : -1;
  bench::PrintAtMost("ratio 1: containerd stats route / (/health + plain read(2))",
                     side.containerd, floor, 1.5);
  bench::PrintAtMost("ratio 2: docker stats route (records) / (/health + plain read(2))",
                     side.docker, floor, 1.5);
  bench::PrintAtMost("ratio 3: median at 100 containers / at 1", hundred, one, 1.5);
  bench::PrintAtMost("ratio 4: /health / epoll responder", side.health, side.epoll, 2);
  PrintLoad("at end");
  benchmark::Shutdown();
  return 0;
}
