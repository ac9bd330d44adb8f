/*
 * Turns three kernel text files below the host prefix into figures: processor time and count, the
 * network counters a process sees, and the memory size. The first two readers walk a LineFile
 * themselves and so can report a reading that broke off; the memory size goes through
 * PopulateFileValues, which reports only a failed open. A figure that is not a number adds nothing
 * and does not fail the read.
 */
#include "node/nodeprobe/pkg/cgroup/host.h"

#include <string>

#include "node/nodeprobe/pkg/cgroup/line_file.h"
#include "node/nodeprobe/tools/osinfo/key_value.h"
#include "node/nodeprobe/tools/osinfo/text.h"

namespace nodeprobe::cgroup {

namespace {

using base::Error;
using osinfo::JoinPath;

// Accepts "cpu0" or "cpu12", but not the bare "cpu" of the machine-wide line nor a name such as
// "cpux".
bool IsPerCpuName(std::string_view name) {
  if (name.size() <= 3 || !name.starts_with("cpu")) return false;
  for (const char c : name.substr(3)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

base::Result<SystemCpu> ReadSystemCPUUsage(const ReadContext& ctx) {
  auto file = LineFile::Open(JoinPath({ctx.host_prefix, "proc/stat"}));
  if (!file.ok()) return file.error();
  SystemCpu out;
  bool found = false;
  std::string_view line;
  while (file->Next(line)) {
    // Only "cpu" lines count; the others (the long "intr" line among them) are not split.
    const size_t first = line.find_first_not_of(" \t\n\v\f\r");
    if (first == std::string_view::npos || !line.substr(first).starts_with("cpu")) continue;
    const auto fields = osinfo::Fields(line);
    if (!found && fields[0] == "cpu") {
      found = true;
      // The guest times after the eighth figure are already part of user and nice time, so adding
      // them would count them twice: "cpu 10 0 5 85 0 0 0 0 3 0" gives 100, not 103.
      for (size_t i = 1; i < fields.size() && i <= 8; ++i) {
        if (auto v = osinfo::ParseInt64(fields[i])) out.usage += *v;
      }
    } else if (IsPerCpuName(fields[0])) {
      ++out.online_cpus;
    }
  }
  // An error after the machine-wide line is dropped: the usage is complete by then, and
  // online_cpus holds the processors counted so far.
  if (file->failed() && !found) return Error(file->error());
  return out;
}

NetworkRead ReadContainerNetworkStats(const ReadContext& ctx, int64_t pid) {
  NetworkRead out;
  auto file = LineFile::Open(JoinPath({ctx.host_prefix, "proc", std::to_string(pid), "net/dev"}));
  if (!file.ok()) {
    out.status = file.error();
    return out;
  }
  auto& n = out.stats;
  std::string_view line;
  while (file->Next(line)) {
    // The two heading lines have no colon and drop out here. Splitting at the colon also copes
    // with a first figure that follows it without a space, as in "eth0:123".
    const size_t colon = line.find(':');
    if (colon == std::string_view::npos) continue;
    if (osinfo::TrimSpace(line.substr(0, colon)) == "lo") continue;
    const auto f = osinfo::Fields(line.substr(colon + 1));
    // Eight receive columns come before the transmit ones, so the transmit figures start at index
    // 8 and the last one used is 11.
    if (f.size() < 12) continue;
    n.RxBytes += ParseNumber(f[0]);
    n.RxPackets += ParseNumber(f[1]);
    n.RxErrors += ParseNumber(f[2]);
    n.RxDropped += ParseNumber(f[3]);
    n.TxBytes += ParseNumber(f[8]);
    n.TxPackets += ParseNumber(f[9]);
    n.TxErrors += ParseNumber(f[10]);
    n.TxDropped += ParseNumber(f[11]);
  }
  if (file->failed()) out.status = Error(file->error());
  return out;
}

base::Result<int64_t> ReadMemTotal(const ReadContext& ctx) {
  int64_t total = 0;
  // "MemTotal: 16384 kB" gives 16384 * 1024 = 16777216.
  auto status = PopulateFileValues(ctx, "/proc/meminfo", [&](const Fields& f) {
    if (f.size() < 2 || f[0] != "MemTotal:") return;
    total = ParseNumber(f[1]);
    if (f.size() >= 3) total *= osinfo::ToBytes(f[2]);
  });
  if (!status.ok()) return status.error();
  return total;
}

}  // namespace nodeprobe::cgroup
