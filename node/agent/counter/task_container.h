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
  void PutData(common::pack::TagCountPack& p, const FGContainerInfo& c, const ContainerStat& cur,
               const ContainerStat& prev) const;

  Context& context_;
  std::unique_ptr<Discovery> discovery_;
  Options options_;
  int64_t totalMemory_ = 0;
  int numcpu_ = 1;
  std::unordered_map<std::string, Last> lastStatCache_;
  // Unmatched containers already logged, so each gets one line, not one every pass.
  std::unordered_set<std::string> unmatched_logged_;
};

}  // namespace agent::counter
