#include "node/nodeprobe/pkg/proc/process_start.h"

#include "node/nodeprobe/tools/osinfo/read_file.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "node/tools/util/path_util.h"

namespace nodeprobe::proc {

std::optional<uint64_t> StartTimeOfStat(std::string_view stat) {
  const std::vector<std::string_view> f = osinfo::StatFieldsAfterName(stat);
  if (f.size() < 20) return std::nullopt;
  return osinfo::ParseUint64(f[19]);  // field 22
}

std::optional<uint64_t> ProcessStartTime(const std::string& host_prefix, int64_t pid) {
  if (pid <= 0) return std::nullopt;
  // A stat line is a few hundred bytes; the bound keeps a strange file from being read whole.
  constexpr int64_t kMaxStatBytes = 4096;
  base::Result<std::string> stat = osinfo::ReadFile(
      tools::util::JoinPath({host_prefix, "proc", std::to_string(pid), "stat"}), kMaxStatBytes);
  if (!stat.ok()) return std::nullopt;
  return StartTimeOfStat(*stat);
}

}  // namespace nodeprobe::proc
