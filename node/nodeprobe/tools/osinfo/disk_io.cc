/*
 * Turns cumulative block-device counters into rates by comparing two samples taken in successive
 * calls. ParseNativeDiskIO groups the requested disks by device, reads the statistics line by
 * line, takes the matching group for each line and fills its disks from the difference to the
 * cached sample. The new sample then replaces the cached one, and groups that no line claimed are
 * appended last. The sector size scales sector counts to bytes, and the uptime serves as the time
 * base of the queue length.
 */
#include "node/nodeprobe/tools/osinfo/disk_io.h"

#include <fmt/format.h>

#include <memory>
#include <optional>

#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/read_file.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "platform/format/format.h"

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;

namespace {

constexpr int64_t kDefaultSectorSize = 512;
// The highest column read is f[13], so a line needs 14 fields before RawFromLine may index it.
constexpr std::size_t kMinStatFields = 14;

// The disks asked for, grouped by DeviceID in the order their first member was given.
class DiskGroups {
 public:
  explicit DiskGroups(const std::vector<NodeDiskPerf>& disks) {
    for (const NodeDiskPerf& d : disks) {
      // A new id gets the index of the group about to be added, and a known id keeps its own. Ids
      // 8:0, 253:10, 8:0 give groups 0, 1 and 0 again.
      auto [it, fresh] = index_.try_emplace(d.DeviceID, groups_.size());
      if (fresh) groups_.emplace_back();
      groups_[it->second].push_back(d);
    }
    pending_.assign(groups_.size(), true);
  }

  // The pending group of `device_id`, or null; the group stops being pending.
  std::vector<NodeDiskPerf>* Take(const std::string& device_id) {
    auto it = index_.find(device_id);
    if (it == index_.end() || !pending_[it->second]) return nullptr;
    pending_[it->second] = false;
    // The pointer stays valid while this object lives, since groups_ does not grow after the
    // constructor.
    return &groups_[it->second];
  }

  void AppendPending(std::vector<NodeDiskPerf>& out) const {
    for (std::size_t i = 0; i < groups_.size(); ++i) {
      if (pending_[i]) out.insert(out.end(), groups_[i].begin(), groups_[i].end());
    }
  }

 private:
  std::map<std::string, std::size_t> index_;
  std::vector<std::vector<NodeDiskPerf>> groups_;
  std::vector<bool> pending_;
};

int64_t SectorSizeFrom(const std::vector<DirEntry>& entries, std::string_view sys_block,
                       std::string_view device) {
  for (const DirEntry& e : entries) {
    if (!device.starts_with(e.name)) continue;
    Result<std::string> text =
        ReadFile(JoinPath({sys_block, e.name, "queue", "hw_sector_size"}), 64);
    // The first matching entry decides: if its size cannot be read, later entries are not tried.
    if (!text.ok()) return kDefaultSectorSize;
    return ParseInt64(TrimSpace(*text)).value_or(kDefaultSectorSize);
  }
  return kDefaultSectorSize;
}

NodeDiskIORaw RawFromLine(const std::vector<std::string_view>& f, int64_t sector_size,
                          int64_t now_ns, int64_t guest_jiff) {
  NodeDiskIORaw raw;
  // Columns 0 and 1 hold the device numbers that the caller matches against DeviceID. This
  // DeviceID is the kernel name from column 2, such as sda, and is the key of the sample.
  raw.DeviceID = std::string(f[2]);
  raw.ReadIoCount = ParseInt64OrZero(f[3]);
  raw.ReadIoByteCount = WrappingMul(ParseInt64OrZero(f[5]), sector_size);
  raw.WriteIoCount = ParseInt64OrZero(f[7]);
  raw.WriteIoByteCount = WrappingMul(ParseInt64OrZero(f[9]), sector_size);
  raw.IoMillis = ParseInt64OrZero(f[12]);
  raw.AvgQSize = ParseInt64OrZero(f[13]);
  raw.Timestamp = now_ns;
  raw.Guestjiff = guest_jiff;
  return raw;
}

double Delta(int64_t now, int64_t before) {
  // Converting before subtracting avoids signed overflow and lets a counter that went back give a
  // negative value. Doubles near 1.7e18 are 256 apart, so nanosecond timestamps are rounded on
  // that scale.
  return static_cast<double>(now) - static_cast<double>(before);
}

void FillRates(NodeDiskPerf& d, const NodeDiskIORaw& now, const NodeDiskIORaw& before) {
  // The interval is in nanoseconds, hence the factor 1e9 for values per second: 500 reads over 1e9
  // ns give 500.
  const double dt = Delta(now.Timestamp, before.Timestamp);
  d.ReadIops = Delta(now.ReadIoCount, before.ReadIoCount) / dt * 1e9;
  d.WriteIops = Delta(now.WriteIoCount, before.WriteIoCount) / dt * 1e9;
  d.ReadBps = Delta(now.ReadIoByteCount, before.ReadIoByteCount) / dt * 1e9;
  d.WriteBps = Delta(now.WriteIoByteCount, before.WriteIoByteCount) / dt * 1e9;
  // Milliseconds over nanoseconds times 1e6 is the busy fraction: 250 ms in 1e9 ns gives 0.25, or
  // 25 percent.
  d.IOPercent = static_cast<float>(Delta(now.IoMillis, before.IoMillis) / dt * 1e6 * 100);
  // Weighted milliseconds are divided by uptime in hundredths of a second: 1500 over 100 gives 15,
  // and times 100 / 1000 gives 1.5.
  d.QueueLength = static_cast<float>(Delta(now.AvgQSize, before.AvgQSize) /
                                     Delta(now.Guestjiff, before.Guestjiff) * 100 / 1000);
}

}  // namespace

int64_t DiskSectorSizeBytes(std::string_view sys_block, std::string_view device) {
  Result<std::vector<DirEntry>> entries = ReadDirSorted(std::string(sys_block));
  if (!entries.ok()) return kDefaultSectorSize;
  return SectorSizeFrom(*entries, sys_block, device);
}

Result<int64_t> GetCpuGuestJiff(std::string_view host_prefix, HostLog& log) {
  const std::string path = std::string(host_prefix) + "/proc/uptime";
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  LineScanner lines(std::move(fd));
  int64_t jiff = 0;
  std::string_view line;
  if (lines.Next(&line)) {
    std::vector<std::string_view> f = Fields(line);
    if (!f.empty()) {
      std::vector<std::string_view> parts = Split(f[0], '.');
      // An uptime without a dot has one part and adds 0, so "12" gives 1200.
      jiff = WrappingAdd(WrappingMul(ParseInt64OrZero(parts[0]), int64_t{100}),
                     parts.size() > 1 ? ParseInt64OrZero(parts[1]) : 0);
    }
  }
  // A failed close is only logged, because the value has already been read.
  if (base::Status s = lines.fd().Close(); !s.ok()) {
    log.Debugf("getCpuGuestJiff-open /proc/uptime", "error=" + s.error().Text() + "\n");
  }
  return jiff;
}

Result<std::vector<NodeDiskPerf>> ParseNativeDiskIO(const std::vector<NodeDiskPerf>& disks,
                                                    const DiskIoOptions& options,
                                                    const Clock& clock, RateCache& cache,
                                                    HostLog& log) {
  DiskGroups groups(disks);
  const std::string path = options.host_prefix + "/proc/diskstats";
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  // Holding this shared pointer keeps the old sample alive while `before` points into it, even if
  // another call replaces the cache entry meanwhile.
  std::shared_ptr<const DiskSample> previous = cache.LoadCache<DiskSample>(path);
  Result<int64_t> jiff = GetCpuGuestJiff(options.host_prefix, log);
  // An unreadable uptime does not fail the call. The value enters only the queue length, so the
  // other rates are unaffected.
  const int64_t guest_jiff = jiff.ok() ? *jiff : 0;
  // One timestamp serves all lines, so every device in the sample has the same time base.
  const int64_t now_ns = clock.unix_nanos();
  // Listed once per call: the sector size lookups of all lines see the same directory.
  Result<std::vector<DirEntry>> block_entries = ReadDirSorted(options.sys_block);

  auto sample = std::make_shared<DiskSample>();
  std::vector<NodeDiskPerf> out;
  LineScanner lines(std::move(fd));
  std::string_view line;
  while (lines.Next(&line)) {
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < kMinStatFields) continue;
    std::vector<NodeDiskPerf>* group = groups.Take(fmt::format("{}:{}", f[0], f[1]));
    // Null means that the device was not asked for or that an earlier line already took its group.
    // Such a line is not stored in the sample either.
    if (group == nullptr) continue;
    const int64_t sector_size = block_entries.ok()
                                    ? SectorSizeFrom(*block_entries, options.sys_block, f[2])
                                    : kDefaultSectorSize;
    NodeDiskIORaw raw = RawFromLine(f, sector_size, now_ns, guest_jiff);
    const NodeDiskIORaw* before = nullptr;
    if (previous) {
      auto it = previous->find(raw.DeviceID);
      if (it != previous->end()) before = &it->second;
    }
    if (before != nullptr) {
      for (NodeDiskPerf& d : *group) {
        FillRates(d, raw, *before);
        // Checked first so that the message is not formatted for each disk when debugging is off.
        if (log.DebugEnabled()) {
          log.Debugf(
              "WriteBps",
              platform::format::Sprintf(
                  "diskIORaw.WriteIoByteCount=%v, diskIORaw2.WriteIoByteCount=%v, "
                  "diskIORaw.Timestamp=%v, diskIORaw2.Timestamp=%v",
                  static_cast<double>(raw.WriteIoByteCount),
                  static_cast<double>(before->WriteIoByteCount), static_cast<double>(raw.Timestamp),
                  static_cast<double>(before->Timestamp)));
        }
        out.push_back(d);
      }
    }
    (*sample)[raw.DeviceID] = std::move(raw);
  }
  // Replaces the whole sample instead of merging. A device not asked for in this call loses its
  // earlier totals and needs two more samples before it gets rates again.
  cache.SaveCache<DiskSample>(path, std::move(sample));
  groups.AppendPending(out);
  if (base::Status s = lines.fd().Close(); !s.ok()) {
    log.Debugf("ParseNativeDiskIO-/proc/diskstats", "error=" + s.error().Text() + "\n");
  }
  return out;
}

}  // namespace nodeprobe::osinfo
