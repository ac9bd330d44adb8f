// One discovery and sample pass of the container task over 100 fixture containers: fixture
// /proc and cgroup trees, an in-memory pod list, packs encoded as for the wire but not sent.
// Goal: at most 20 ms of CPU time per pass.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "bench/recording_reporter.h"
#include "common/pack/pack_io.h"
#include "node/agent/counter/container_stats.h"
#include "node/agent/counter/task_container.h"
#include "tests/support/podfs/pod_tree.h"
#include "tests/support/tempdir/temp_dir.h"

namespace {

using agent::counter::ContainerStatusView;
using agent::counter::PodView;

constexpr int kContainers = 100;
constexpr int kPerPod = 2;

std::vector<PodView> FixturePods() {
  std::vector<PodView> pods;
  for (int i = 0; i < kContainers; ++i) {
    // Every second container opens a new pod: 0 and 1 go to pod-0, 2 and 3 to pod-1, up to pod-49.
    // As i starts at 0, pods.back() exists for each container.
    if (i % kPerPod == 0) {
      PodView p;
      p.name = "pod-" + std::to_string(i / kPerPod);
      p.namespace_ = "ns-" + std::to_string(i % 7);
      p.owner_names = {p.name + "-rs"};
      pods.push_back(std::move(p));
    }
    ContainerStatusView s;
    s.name = "c" + std::to_string(i);
    s.container_id = "containerd://id" + std::to_string(i);
    s.state = ContainerStatusView::State::kRunning;
    s.started_at = std::chrono::system_clock::now() - std::chrono::hours(3);
    pods.back().statuses.push_back(s);
    agent::counter::ContainerSpecView spec;
    spec.name = s.name;
    spec.image = "registry.local/app:1." + std::to_string(i);
    spec.command = {"/bin/app", "--port", "8080"};
    spec.cpu_limit_milli = 500;
    spec.memory_limit = 1ll << 30;
    spec.cpu_request_milli = 250;
    spec.memory_request = 256ll << 20;
    pods.back().specs.push_back(spec);
  }
  return pods;
}

// Sets up the fixture tree, pods and task first and times only process(). The clocks and the
// node's identity come from lambdas, so the passes do not depend on the machine's own values for
// them.
void BM_ContainerPass(benchmark::State& state) {
  tests::support::TempDir dir;
  tests::support::podfs::WriteFile(dir.path(), "proc/meminfo", "MemTotal: 16384000 kB\n");
  tests::support::podfs::ContainerFigures f;
  for (int i = 0; i < kContainers; ++i) {
    tests::support::podfs::WriteContainer(dir.path(), 1000 + i, "id" + std::to_string(i), f);
  }
  // Processes of the pod that are not first processes of a container.
  for (int i = 0; i < 50; ++i) {
    tests::support::podfs::WriteProcess(dir.path(), 5000 + i, 1000, "");
  }
  // The pod lister captures this vector by reference and copies it into a new Result on each call,
  // so it must be declared before the task and outlive it.
  const std::vector<PodView> pods = FixturePods();
  size_t bytes = 0;
  agent::counter::Context context(
      [] { return agent::counter::OwnProject{1234, 99}; },
      agent::counter::Sender{
          .SendHide = [&](const common::pack::Pack& p) {
            // Encoding here makes its cost part of the pass; returning true tells the task that
            // the pack was sent.
            bytes += common::pack::ToBytesPack(p).size();
            return true;
          },
          .SendOneway = [&](int64_t, int64_t, const common::pack::Pack& p) {
            bytes += common::pack::ToBytesPack(p).size();
            return true;
          }});
  agent::counter::Discovery::Options d;
  d.root = dir.path();
  d.self_pid = [] { return 7; };
  d.node_name = [] { return std::string("node-1"); };
  d.identity = [] { return agent::counter::NodeIdentity{77, "node-1"}; };
  auto mono = std::chrono::steady_clock::now();
  // The task gets pointers to these caches, so they are declared before it and destroyed after it.
  agent::cache::ContainerCache perf, micro;
  agent::counter::TaskContainer::Options t;
  t.root = dir.path();
  t.numcpu = [] { return 8; };
  t.oid = [] { return 77; };
  t.now = [] { return int64_t{1'700'000'000'000}; };
  t.sample = agent::counter::getContainerStats;
  // Captures mono by reference, so each step of the variable in the timed loop is what the task
  // sees as elapsed time.
  t.mono = [&] { return mono; };
  t.perf = &perf;
  t.micro = &micro;
  agent::counter::TaskContainer task(
      context,
      std::make_unique<agent::counter::Discovery>(
          context, [&](const std::string&) { return base::Result<std::vector<PodView>>(pods); },
          d),
      t);
  task.init();
  // The first pass only stores samples; every timed pass builds and encodes 100 packs.
  if (!task.process(0).ok()) state.SkipWithError("first pass failed");
  for (auto _ : state) {
    // Five seconds pass between samples without any waiting.
    mono += std::chrono::seconds(5);
    if (!task.process(0).ok()) state.SkipWithError("pass failed");
  }
  state.counters["packs/pass"] = static_cast<double>(perf.Size());
  // The total includes what the untimed first pass sent, hence the added one: 9 iterations are
  // divided by 10.
  state.counters["bytes/pass"] =
      static_cast<double>(bytes) / static_cast<double>(state.iterations() + 1);
}

// Runs for at least two seconds, so that the mean rests on many passes.
BENCHMARK(BM_ContainerPass)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  bench::RecordingReporter reporter;
  bench::RunAll(&argc, argv, reporter);
  const double cpu_ns = reporter.CpuNs("BM_ContainerPass");
  // Without a measurement there is nothing to compare with the goal, so none is reported as met.
  if (cpu_ns <= 0) {
    std::printf("\nnot measured\n");
    return 0;
  }
  // 20e6 nanoseconds are the 20 ms of the goal. A miss is only printed; the exit status is 0
  // either way.
  std::printf("\ncontainer pass over %d containers: %.2f ms CPU per pass (goal <= 20 ms: %s)\n",
              kContainers, cpu_ns / 1e6, cpu_ns <= 20e6 ? "met" : "MISSED");
  return 0;
}
