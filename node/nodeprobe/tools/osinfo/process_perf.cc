/*
 * Builds the list of watched processes with their CPU shares from two samples taken some time
 * apart. The stored sample must be loaded before the new one replaces it, and sockets and files
 * are added last, to the entries that survived the comparison.
 */
#include "node/nodeprobe/tools/osinfo/process_perf.h"

#include <fmt/format.h>

#include <memory>

#include "node/nodeprobe/tools/osinfo/proc_net.h"

namespace nodeprobe::osinfo {

std::vector<ProcessPerfInfo> GetProcessPerfList(const ProcessFactsOptions& options,
                                                const SystemFacts& system, const Clock& clock,
                                                RateCache& cache, HostLog& log) {
  std::shared_ptr<const ProcessSample> previous = cache.LoadCache<ProcessSample>(kProcessSampleKey);
  std::shared_ptr<const ProcessSample> current =
      MeasureProcessPerformance(options, system, clock, log);
  // Returning before the save keeps the earlier sample in the cache.
  if (!current) return {};
  cache.SaveCache<ProcessSample>(kProcessSampleKey, current);
  if (options.debug) {
    log.Infof("GPP",
              fmt::format("Process performance info collected(newProcessInfoMap): {} processes",
                          current->size()));
  }
  std::vector<ProcessPerfInfo> list =
      CompareProcessSamples(previous.get(), *current, options.debug, log);
  if (options.debug) {
    log.Infof("GPPAAA",
              fmt::format("Process performance info collected: {} processes", list.size()));
  }
  // Also reached when no watched process runs at all, so such calls wait too.
  if (list.empty()) {
    clock.sleep(std::chrono::seconds(1));
    if (std::shared_ptr<const ProcessSample> later =
            MeasureProcessPerformance(options, system, clock, log)) {
      // The next call measures from `current`, an interval that includes this sleep.
      list = CompareProcessSamples(current.get(), *later, options.debug, log);
    }
  }
  if (options.collect_fd) PopulateNetworkStatus(list, options.host_prefix, LocalIPv4Addresses());
  return list;
}

}  // namespace nodeprobe::osinfo
