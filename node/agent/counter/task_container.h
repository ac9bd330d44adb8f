#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "base/result.h"
#include "common/pack/tagged_pack.h"
#include "node/agent/cache/container_cache.h"
#include "node/agent/counter/container_info.h"
#include "node/agent/counter/container_stat.h"
#include "node/agent/counter/context.h"
#include "node/agent/counter/discovery.h"
#include "node/agent/counter/task.h"

namespace agent::counter {

// The container task ("container", every 5 s): one discovery pass, one sample per container
// matched to a process, and from a container's second sample on one TagCountPack "container"
// of rates and figures against its previous sample. The pack's data map goes to perfCache and
// the pack to the own project (SendHide) or one way to the project of its namespace. Ratios
// with a zero divisor are 0, never NaN or infinity. Samples of containers that discovery has
// not listed for ten minutes are dropped, and so are their cache entries.
// Runs on the scheduler task. Writes require external synchronization.
class TaskContainer : public Task {
 public:
  using Sampler = std::function<base::Result<ContainerStat>(
      const std::string& prefix, const std::string& id, const std::string& name,
      int64_t restart_count, int32_t pid)>;

  // Unset functions take the process's own: the affinity count, OID 0, the agent clock and
  // getContainerStats.
  struct Options {
    std::string root = "/";  // where the agent's own /proc/meminfo is read
    std::function<int()> numcpu;
    std::function<int32_t()> oid;  // own OID
    std::function<int64_t()> now;  // agent clock, the pack's Time
    Sampler sample;
    std::function<std::chrono::steady_clock::time_point()> mono = std::chrono::steady_clock::now;
    cache::ContainerCache* perf = nullptr;
    cache::ContainerCache* micro = nullptr;
  };

  // `context` must outlive the task.
  TaskContainer(Context& context, std::unique_ptr<Discovery> discovery, Options options);

  void init() override;
  int32_t interval() const override { return 5; }
  base::Status process(int64_t now) override;

  // The pack of one container from its current and previous sample.
  std::unique_ptr<common::pack::TagCountPack> BuildPack(const FGContainerInfo& c,
                                                        const ContainerStat& cur,
                                                        const ContainerStat& prev) const;

  int64_t totalMemory() const { return totalMemory_; }
  int numcpu() const { return numcpu_; }

 private:
  struct Last {
    ContainerStat stat;
    std::chrono::steady_clock::time_point seen;
  };

  void SampleOne(const FGContainerInfo& c);
  void Forget(const std::vector<std::string>& ids);
  void PutTags(common::pack::TagCountPack& p, const FGContainerInfo& c) const;
  // The rates and ratios of one pack, 0 wherever a divisor is 0.
  struct Figures {
    float cpus = 1, cpu_user = 0, cpu_sys = 0, cpu_total = 0;
    float blkio_rbps = 0, blkio_riops = 0, blkio_wbps = 0, blkio_wiops = 0;
    float network_rbps = 0, network_riops = 0, network_wbps = 0, network_wiops = 0;
    float mem_percent = 0, mem_per_request = 0, quota_percent = 0, per_quota = 0,
          per_request = 0;
    int64_t working_set = 0;
  };
  Figures Compute(const FGContainerInfo& c, const ContainerStat& cur,
                  const ContainerStat& prev) const;
  void PutData(common::pack::TagCountPack& p, const FGContainerInfo& c, const ContainerStat& cur,
               const ContainerStat& prev) const;
  // Fields 21 to 39: throttling, memory and network counters.
  void PutCounters(common::pack::TagCountPack& p, const ContainerStat& cur,
                   const Figures& g) const;

  Context& context_;
  std::unique_ptr<Discovery> discovery_;
  Options options_;
  int64_t totalMemory_ = 0;
  int numcpu_ = 1;
  std::unordered_map<std::string, Last> lastStatCache_;
  // Unmatched containers already logged, so each gets one line, not one every pass; keyed by
  // id, or by namespace, pod and name while the id is empty.
  std::unordered_set<std::string> unmatched_logged_;
};

}  // namespace agent::counter
