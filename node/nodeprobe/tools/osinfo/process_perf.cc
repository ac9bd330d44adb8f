#include "node/nodeprobe/tools/osinfo/process_perf.h"

#include <memory>

#include "node/nodeprobe/tools/osinfo/proc_net.h"
#include "platform/format/format.h"

namespace nodeprobe::osinfo {

using platform::format::Sprintf;

std::vector<ProcessPerfInfo> GetProcessPerfList(const ProcessFactsOptions& options,
                                                const SystemFacts& system, const Clock& clock,
                                                RateCache& cache, HostLog& log) {
  std::shared_ptr<const ProcessSample> previous = cache.Load<ProcessSample>(kProcessSampleKey);
  std::shared_ptr<const ProcessSample> current =
      MeasureProcessPerformance(options, system, clock, log);
  if (!current) return {};
  cache.Save<ProcessSample>(kProcessSampleKey, current);
  if (options.debug) {
    log.Infof("GPP", Sprintf("Process performance info collected(newProcessInfoMap): %d processes",
                             current->size()));
  }
  std::vector<ProcessPerfInfo> list =
      CompareProcessSamples(previous.get(), *current, options.debug, log);
  if (options.debug) {
    log.Infof("GPPAAA", Sprintf("Process performance info collected: %d processes", list.size()));
  }
  if (list.empty()) {
    clock.sleep(std::chrono::seconds(1));
    if (std::shared_ptr<const ProcessSample> later =
            MeasureProcessPerformance(options, system, clock, log)) {
      list = CompareProcessSamples(current.get(), *later, options.debug, log);
    }
  }
  if (options.collect_fd) PopulateNetworkStatus(list, options.host_prefix, LocalIPv4Addresses());
  return list;
}

}  // namespace nodeprobe::osinfo
