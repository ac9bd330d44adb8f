/*
 * Derives disk rates by comparing proc/diskstats counters with the sample kept in the host's
 * cache. ParseNativeDiskIO indexes the mounts, walks the statistics once, attaches rates to
 * matching mounts and then replaces the sample. Elapsed time is measured twice, by the host clock
 * for most rates and by the up time for the queue length, and each is read once per call so that
 * all devices share the same interval.
 */
#include "node/agent/osinfo/disk_io.h"

#include <map>
#include <memory>
#include <string>

#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {
namespace {

using Index = std::map<std::string, std::vector<size_t>, std::less<>>;

// Needs at least three fields, which the caller checks; counters beyond the end of a short line
// read as 0.
DiskIORaw Counters(const std::vector<std::string_view>& f, int64_t jiff, int64_t now) {
  DiskIORaw r;
  auto at = [&f](size_t i) { return i < f.size() ? ParseNumber(f[i]) : 0; };
  r.DeviceID = std::string(f[2]);
  r.ReadIoCount = at(3);
  r.ReadIoByteCount = WrappingMul(at(5), kDiskstatsSectorBytes);
  r.WriteIoCount = at(7);
  r.WriteIoByteCount = WrappingMul(at(9), kDiskstatsSectorBytes);
  r.IoMillis = at(12);
  r.AvgQSize = at(13);
  r.Guestjiff = jiff;
  r.Timestamp = now;
  return r;
}

// `dt` is in nanoseconds, so 300 reads over 2e9 ns come to 150 per second.
void Rates(const DiskIORaw& r, const DiskIORaw& p, DiskPerf& d) {
  const double dt = static_cast<double>(r.Timestamp - p.Timestamp);
  auto per_second = [dt](int64_t now, int64_t before) {
    return Ratio(static_cast<double>(WrappingSub(now, before)), dt) * 1e9;
  };
  d.ReadIops = per_second(r.ReadIoCount, p.ReadIoCount);
  d.WriteIops = per_second(r.WriteIoCount, p.WriteIoCount);
  d.ReadBps = per_second(r.ReadIoByteCount, p.ReadIoByteCount);
  d.WriteBps = per_second(r.WriteIoByteCount, p.WriteIoByteCount);
  const double io_ms = static_cast<double>(WrappingSub(r.IoMillis, p.IoMillis));
  // Busy milliseconds over nanoseconds, so 1e6 makes it a fraction and 100 a percentage: 500 ms in
  // 2e9 ns is 25 percent.
  d.IOPercent = static_cast<float>(Ratio(io_ms, dt) * 1e6 * 100);
  // AvgQSize sums milliseconds over all requests in flight, and the up time is in hundredths of a
  // second. A growth of 4000 over 200 hundredths gives 20, times 100 / 1000 is an average queue of
  // 2.
  d.QueueLength = static_cast<float>(Ratio(static_cast<double>(WrappingSub(r.AvgQSize, p.AvgQSize)),
                                           static_cast<double>(WrappingSub(r.Guestjiff, p.Guestjiff))) *
                                     100 / 1000);
}

const std::vector<size_t>* Find(const Index& index, std::string_view key) {
  const auto it = index.find(key);
  return it == index.end() ? nullptr : &it->second;
}

}  // namespace

int64_t GetCpuGuestJiff(const Host& host) {
  const std::optional<std::string> text = ReadText(host.Path("proc/uptime"));
  if (!text) return 0;
  std::vector<std::string_view> f;
  Lines lines(*text);
  std::string_view line;
  if (!lines.Next(line)) return 0;
  SplitFields(line, f);
  if (f.empty()) return 0;
  const std::string_view up = f[0];
  const size_t dot = up.find('.');
  const int64_t whole = ParseNumber(up.substr(0, dot));
  std::string hundredths = dot == std::string_view::npos ? "" : std::string(up.substr(dot + 1, 2));
  // Pads on the right, so "12.5" is read as 12 and "50" and gives 1250; without a fraction it
  // becomes "00".
  hundredths.resize(2, '0');
  return WrappingAdd(WrappingMul(whole, int64_t{100}), ParseNumber(hundredths));
}

base::Result<std::vector<DiskPerf>> ParseNativeDiskIO(Host& host, std::vector<DiskPerf> mounts) {
  const std::string path = host.Path("proc/diskstats");
  const std::optional<std::string> text = ReadText(path);
  if (!text) return base::Error("open " + path + ": cannot be read");
  // One key can lead to several mounts, since a device may be mounted in more than one place.
  Index by_major_minor, by_device;
  for (size_t i = 0; i < mounts.size(); ++i) {
    by_major_minor[mounts[i].MajorMinor].push_back(i);
    by_device[mounts[i].DeviceID].push_back(i);
  }
  std::shared_ptr<const DiskSample> prev = host.cache().Load<DiskSample>();
  const int64_t jiff = GetCpuGuestJiff(host);
  const int64_t now = host.env().unix_nanos();
  auto next = std::make_shared<DiskSample>();
  std::vector<bool> matched(mounts.size());
  std::vector<DiskPerf> out;
  out.reserve(mounts.size());
  Lines lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  std::string key;
  while (lines.Next(line)) {
    SplitFields(line, f);
    if (f.size() < 3) continue;
    key.assign(f[0]).append(":").append(f[1]);
    const std::vector<size_t>* found = Find(by_major_minor, key);
    if (found == nullptr) found = Find(by_device, key.assign("/dev/").append(f[2]));
    if (found == nullptr) continue;
    DiskIORaw r = Counters(f, jiff, now);
    const DiskIORaw* p = nullptr;
    if (prev != nullptr) {
      if (auto it = prev->find(f[2]); it != prev->end()) p = &it->second;
    }
    for (size_t i : *found) {
      // A mount could match one line by number and another by name; only its first match may add
      // it to the result.
      if (p != nullptr && !matched[i]) {
        Rates(r, *p, mounts[i]);
        out.push_back(mounts[i]);
      }
      // Set even when no rate could be computed, which keeps a newly seen device out of the final
      // loop.
      matched[i] = true;
    }
    // Only devices with a matching mount are stored, so one that is unmounted during a reading
    // starts again as newly seen.
    next->insert_or_assign(r.DeviceID, std::move(r));
  }
  host.cache().Save<DiskSample>(std::move(next));
  for (size_t i = 0; i < mounts.size(); ++i) {
    // Mounts with rates come first, in the order of the statistics; those that matched no line
    // follow in mount order.
    if (!matched[i]) out.push_back(std::move(mounts[i]));
  }
  return out;
}

}  // namespace agent::osinfo
