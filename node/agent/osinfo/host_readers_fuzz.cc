// podwatch's host readers over a fixture tree whose /proc files come from the input: the input
// is split at NUL bytes into the files below, in order; the files of the second reading replace
// those of the first (an absent part keeps the first's), so that rates are computed as well.
// The /sys side (a physical interface, a bond, a bridge and a disk's sector size) is fixed.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

#include "node/agent/osinfo/cpu_stat.h"
#include "node/agent/osinfo/disk.h"
#include "node/agent/osinfo/host.h"
#include "node/agent/osinfo/memory_stat.h"
#include "node/agent/osinfo/nic_traffic.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using namespace agent::osinfo;

constexpr const char* kFirst[] = {
    "proc/self/mountinfo", "proc/diskstats", "proc/uptime", "proc/net/dev",
    "proc/meminfo",        "proc/vmstat",    "proc/stat",
};
constexpr const char* kSecond[] = {"proc/diskstats", "proc/uptime", "proc/net/dev", "proc/vmstat",
                                   "proc/stat"};

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Root() {
  static const std::string root = tests::support::MakeScratchDir("host-readers-fuzz");
  return root;
}

void WriteSys() {
  using tests::support::WriteFile;
  WriteFile(Root() + "/sys/class/net/eth0/addr_assign_type", "0\n");
  WriteFile(Root() + "/sys/class/net/veth9/addr_assign_type", "1\n");
  WriteFile(Root() + "/sys/class/net/bond0/bonding/slaves", "eth0\n");
  WriteFile(Root() + "/sys/class/net/br0/bridge/bridge_id", "8000.0242ac110002\n");
  WriteFile(Root() + "/sys/block/sda/queue/hw_sector_size", "4096\n");
  WriteFile(Root() + "/sys/block/vda/queue/hw_sector_size", "x\n");
}

HostEnv Env(int64_t& now) {
  HostEnv env;
  env.root = Root();
  env.unix_nanos = [&now] { return now; };
  env.sleep = [&now](std::chrono::milliseconds d) { now += d.count() * 1'000'000; };
  env.loadavg = [] { return std::optional<std::array<double, 3>>({{0.5, 0.25, 0.125}}); };
  // Full, empty and inconsistent file systems, by the mount point.
  env.statfs = [](const std::string& path) -> std::optional<StatFs> {
    switch (path.size() % 4) {
      case 0:
        return StatFs{
            .bsize = 4096, .blocks = 1000, .bfree = 400, .bavail = 300, .files = 100, .ffree = 75};
      case 1:
        return StatFs{};
      case 2:
        return StatFs{
            .bsize = 512, .blocks = 10, .bfree = 20, .bavail = 30, .files = 1, .ffree = 5};
      default:
        return std::nullopt;
    }
  };
  env.interfaces = [] {
    return std::optional<std::map<std::string, Interface>>({
        {"eth0", Interface{"02:42:ac:11:00:02", {0x0A000002}}},
        {"bond0", Interface{"", {0x0A000003, 0x0A000004}}},
        {"br0", Interface{"", {}}},
        {"veth9", Interface{"", {0x0A000009}}},
    });
  };
  return env;
}

void CheckDisks(const std::vector<DiskPerf>& disks) {
  Check(disks.size() <= kMaxDisks);
  for (const DiskPerf& d : disks) Check(IsReportedFileSystem(d.FileSystem));
}

void CheckNics(Host& host) {
  std::vector<std::string> reported;
  const std::vector<common::pack::NetPerf> nics = GetNicUtil(
      host, [&](uint8_t, int32_t, const std::string& name) { reported.push_back(name); });
  Check(nics.size() == reported.size() && nics.size() <= kMaxInterfaces);
  // Only interfaces with an IPv4 address that are physical, bonds or bridges.
  const std::set<std::string> reportable = {"eth0", "bond0"};
  for (const std::string& name : reported) Check(reportable.count(name) == 1);
}

void CheckCpu(Host& host) {
  auto rows = ParseCPUStat(host);
  if (rows.ok()) Check(rows->size() <= static_cast<size_t>(GetCPUNum(host)) + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  WriteSys();
  for (const char* rel : kFirst)
    tests::support::WriteFile(Root() + "/" + rel, tests::support::TakePart(in));
  int64_t now = 1'700'000'000'000'000'000;
  Host host(Env(now));

  if (auto mounts = ReadMounts(host); mounts.ok()) CheckDisks(*mounts);
  CheckDisks(GetDisk(host));
  (void)ParseNicTraffic(host);
  CheckCpu(host);
  (void)GetMemoryUtil(host);

  now += 5'000'000'000;
  for (const char* rel : kSecond) {
    if (in.empty()) break;
    tests::support::WriteFile(Root() + "/" + rel, tests::support::TakePart(in));
  }
  CheckDisks(GetDisk(host));
  CheckNics(host);
  CheckCpu(host);
  (void)GetMemoryUtil(host);
  (void)GetCPUUtil(host);

  // libFuzzer ends without running exit handlers: the tree goes after every input.
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}
