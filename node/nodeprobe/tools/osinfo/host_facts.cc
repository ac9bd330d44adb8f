/*
 * Binds the host-fact readers to the running process. Each short entry point fetches the
 * configuration anew, takes from it what the reader needs and calls the longer overload of the
 * same name, which does the work. The log object and the system facts are instead built on first
 * use and kept for the rest of the process.
 */
#include "node/nodeprobe/tools/osinfo/host_facts.h"

#include "node/nodeprobe/tools/osinfo/child_pids.h"
#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/osinfo/process_perf.h"
#include "node/nodeprobe/tools/osinfo/rate_cache.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/tools/util/debug_log.h"

namespace nodeprobe::osinfo {

namespace {

// Sends HostLog lines to the process logger, with the caller's call site made part of the line's
// id.
class ProcessLogger final : public HostLog {
 public:
  bool DebugEnabled() const override { return util::GetLogger().Level() <= 0; }
  void DebugFile(std::string_view tag, std::string_view text) override {
    ::tools::util::Debug(tag, text);
  }

 protected:
  void Write(Level level, std::string_view id, std::string_view text,
             const util::CallSite& where) override {
    util::Logger& logger = util::GetLogger();
    util::Logger::LineKind kind = util::Logger::LineKind::kInfo;
    if (level == Level::kDebug) {
      // Same limit as DebugEnabled, tested again because Debugf can be called without asking
      // first. Info and error lines are handed on at every level.
      if (logger.Level() > 0) return;
      kind = util::Logger::LineKind::kDebug;
    } else if (level == Level::kError) {
      kind = util::Logger::LineKind::kError;
    }
    logger.Line(kind, util::LogId(id, where), text);
  }
};

const SystemFacts& HostSystemFacts() {
  // Read from sysconf once; the initialization of a local static is thread-safe, so concurrent
  // first calls are fine.
  static const SystemFacts facts = SystemFacts::FromSysconf();
  return facts;
}

}  // namespace

HostLog& ProcessLog() {
  // Never deleted, so code that runs during static destruction can still log.
  static ProcessLogger* log = new ProcessLogger();
  return *log;
}

DiskIoOptions DiskIoOptionsFrom(const config::Config& conf) {
  return DiskIoOptions{conf.HostPathPrefix, conf.PathSysBlock};
}

ProcessFactsOptions ProcessFactsOptionsFrom(const config::Config& conf) {
  ProcessFactsOptions o;
  o.host_prefix = conf.HostPathPrefix;
  o.debug = conf.Debug;
  o.targets = conf.CollectKubeNodeProcessMetricTargetList;
  o.pss_enabled = conf.CollectProcessPssEnabled;
  o.pss_targets = conf.CollectProcessPssTargetList;
  o.collect_io = conf.CollectProcessIO;
  o.collect_fd = conf.CollectProcessFD;
  return o;
}

base::Result<std::vector<NodeDiskPerf>> ParseNativeDiskIO(
    const std::vector<NodeDiskPerf>& disks) {
  return ParseNativeDiskIO(disks, DiskIoOptionsFrom(*config::GetConfig()), SystemClock(),
                           GlobalRateCache(), ProcessLog());
}

std::vector<ProcessPerfInfo> GetProcessPerfList() {
  // The argument list selects the overload with explicit settings, so this is no recursion.
  return GetProcessPerfList(ProcessFactsOptionsFrom(*config::GetConfig()), HostSystemFacts(),
                            SystemClock(), GlobalRateCache(), ProcessLog());
}

base::Result<std::vector<int64_t>> FindChildPIDs(int64_t pid) {
  return FindChildPIDs(config::GetConfig()->HostPathPrefix, pid);
}

void ParseKeyValue(std::string_view pid, std::string_view file, const KeyValueCallback& cb) {
  ParseKeyValue(config::GetConfig()->HostPathPrefix, pid, file, cb, ProcessLog());
}

}  // namespace nodeprobe::osinfo
