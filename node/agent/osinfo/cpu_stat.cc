/*
 * Turns the running tick counters of proc/stat, read below the host's root, into usage over the
 * time since the last reading. ParseCPUStat parses the rows, compares them with the sample in the
 * host's cache and then stores the new sample; GetCPUUtil repeats that until there is an interval
 * to report and separates the total from the cores. Each successful ParseCPUStat moves the shared
 * baseline, so callers using one Host shorten each other's intervals. The core count is also kept
 * on the Host and limits how many rows are read.
 */
#include "node/agent/osinfo/cpu_stat.h"

#include <memory>

#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {
namespace {

constexpr std::string_view kStat = "proc/stat";

// Drops the part below a second: 1,999,999,999 ns gives 1000 ms. Two readings within the same
// second therefore have equal timestamps.
int64_t UnixMillisOfSecond(const Host& host) {
  return host.env().unix_nanos() / 1'000'000'000 * 1000;
}

// Values from the lines that belong to no processor; a line absent from the file leaves its value
// at 0.
struct StatCounters {
  int64_t ctxt = 0, processes = 0, running = 0, blocked = 0;
};

// Fills `rows` from the file's lines; an error for a short processor row.
base::Result<void> ReadRows(std::string_view text, size_t want, int64_t ts, CpuSample& rows,
                             StatCounters& c) {
  Lines lines(text);
  std::string_view line;
  std::vector<std::string_view> f;
  while (lines.Next(line)) {
    // Once `want` rows are taken, further processor lines fall through to the tests below, match
    // none and are skipped.
    if (line.starts_with("cpu") && rows.size() < want) {
      SplitFields(line, f);
      // The name and eight counters make nine fields; later columns are ignored.
      if (f.size() < 9) return base::Error("malformed /proc/stats");
      CpuStatRaw& r = rows.emplace_back();
      r.Device = std::string(f[0]);
      // The order must follow the columns of the file, since counter i is read from field i + 1.
      int64_t* counters[] = {&r.User, &r.Nice, &r.System, &r.Idle,
                             &r.Iowait, &r.Irq, &r.Softirq, &r.Steal};
      for (int i = 0; i < 8; ++i) {
        *counters[i] = ParseNumber(f[i + 1]);
        // The total is the sum of just these eight columns, so it can serve as the denominator of
        // their shares. Guest time stays out because the kernel already includes it in user time.
        r.TotalCpuTime = WrappingAdd(r.TotalCpuTime, *counters[i]);
      }
      r.Timestamp = ts;
      continue;
    }
    int64_t* into = line.starts_with("ctxt")            ? &c.ctxt
                    : line.starts_with("processes")     ? &c.processes
                    : line.starts_with("procs_running") ? &c.running
                    : line.starts_with("procs_blocked") ? &c.blocked
                                                        : nullptr;
    if (into == nullptr) continue;
    SplitFields(line, f);
    if (f.size() >= 2) *into = ParseNumber(f[1]);
  }
  return base::Ok();
}

// Percentage of the row's elapsed ticks `d`: 40 idle ticks out of 100 give 40. When no tick has
// passed the result is 0.
float Share(int64_t now, int64_t before, float d) {
  return static_cast<float>(Ratio(static_cast<float>(WrappingSub(now, before)) * 100.0f, d));
}

LinuxCPUStat Compute(const CpuStatRaw& r, const CpuStatRaw& p, const StatCounters& c,
                     const std::array<double, 3>& load, int cores) {
  LinuxCPUStat s;
  const float d = static_cast<float>(WrappingSub(r.TotalCpuTime, p.TotalCpuTime));
  s.Device = r.Device;
  s.User = Share(r.User, p.User, d);
  s.Nice = Share(r.Nice, p.Nice, d);
  s.System = Share(r.System, p.System, d);
  s.Idle = Share(r.Idle, p.Idle, d);
  s.Iowait = Share(r.Iowait, p.Iowait, d);
  s.Softirq = Share(r.Softirq, p.Softirq, d);
  s.Steal = Share(r.Steal, p.Steal, d);
  // A fraction of 1, unlike the other shares; peers read it so.
  s.Irq = Share(r.Irq, p.Irq, d) / 100.0f;
  s.Load1 = static_cast<float>(load[0]);
  s.Load5 = static_cast<float>(load[1]);
  s.Load15 = static_cast<float>(load[2]);
  s.LoadPerCore = static_cast<float>(Ratio(s.Load1, static_cast<float>(cores)));
  s.ProcsRunning = static_cast<float>(c.running);
  s.ProcsBlocked = static_cast<float>(c.blocked);
  // Only the total row carries these two counters; core rows keep 0.
  if (r.Device == "cpu") {
    // Timestamps are in milliseconds, hence the factor: 2000 switches over 2000 ms give 1, times
    // 1000 is 1000 per second.
    s.Ctxt = static_cast<float>(Ratio(static_cast<float>(WrappingSub(r.Ctxt, p.Ctxt)),
                                      static_cast<float>(r.Timestamp - p.Timestamp)) *
                                1000);
    s.NewProcForked = static_cast<float>(WrappingSub(r.NewProcForked, p.NewProcForked));
  }
  return s;
}

// Copies the figures unchanged, so Irq remains a fraction of 1. The device name is dropped, which
// is why GetCPUUtil must tell total and cores apart first.
common::pack::CpuLinux ToCpuLinux(const LinuxCPUStat& s) {
  common::pack::CpuLinux c;
  c.User = s.User;
  c.System = s.System;
  c.Idle = s.Idle;
  c.Nice = s.Nice;
  c.Irq = s.Irq;
  c.Softirq = s.Softirq;
  c.Steal = s.Steal;
  c.Iowait = s.Iowait;
  c.Load1 = s.Load1;
  c.Load5 = s.Load5;
  c.Load15 = s.Load15;
  c.Ctxt = s.Ctxt;
  c.LoadPerCore = s.LoadPerCore;
  c.ProcsRunning = s.ProcsRunning;
  c.ProcsBlocked = s.ProcsBlocked;
  c.NewProcForked = s.NewProcForked;
  return c;
}

}  // namespace

int GetCPUNum(Host& host) {
  if (host.cpu_core_count() > 0) return host.cpu_core_count();
  const std::optional<std::string> text = ReadText(host.Path(kStat));
  if (!text) return 1;
  int count = 0;
  Lines lines(*text);
  std::string_view line;
  while (lines.Next(line)) {
    if (line.starts_with("cpu")) ++count;
  }
  // One row is the total, so "cpu", "cpu0" and "cpu1" count as 2 cores. With the total row alone
  // nothing is kept and a later call counts again.
  if (count >= 2) host.set_cpu_core_count(count - 1);
  return host.cpu_core_count();
}

base::Result<std::vector<LinuxCPUStat>> ParseCPUStat(Host& host) {
  std::optional<std::array<double, 3>> load = host.env().loadavg();
  const std::array<double, 3> l = load.value_or(std::array<double, 3>{});
  const int cores = GetCPUNum(host);
  const std::optional<std::string> text = ReadText(host.Path(kStat));
  if (!text) return base::Error("open " + host.Path(kStat) + ": cannot be read");
  auto rows = std::make_shared<CpuSample>();
  rows->reserve(static_cast<size_t>(cores) + 1);
  StatCounters c;
  base::Result<void> read =
      ReadRows(*text, static_cast<size_t>(cores) + 1, UnixMillisOfSecond(host), *rows, c);
  if (!read.ok()) return read.error();
  // The ctxt and processes lines may follow the processor rows, so they are copied in only after
  // the whole text has been read.
  for (CpuStatRaw& r : *rows) {
    if (r.Device == "cpu") {
      r.Ctxt = c.ctxt;
      r.NewProcForked = c.processes;
    }
  }
  std::shared_ptr<const CpuSample> prev = host.cache().Load<CpuSample>();
  std::vector<LinuxCPUStat> out(rows->size());
  // Rows are paired by position, not by name. Rows without a partner keep an empty Device, which
  // GetCPUUtil takes as the sign that there is no interval yet.
  for (size_t j = 0; prev != nullptr && j < rows->size() && j < prev->size(); ++j) {
    out[j] = Compute((*rows)[j], (*prev)[j], c, l, cores);
  }
  // Must come last, as it gives `rows` away and makes this reading the next baseline.
  host.cache().Save<CpuSample>(std::move(rows));
  return out;
}

base::Result<CpuUtil> GetCPUUtil(Host& host) {
  base::Result<std::vector<LinuxCPUStat>> rows = ParseCPUStat(host);
  for (int retry = 0; retry < kCpuRetries; ++retry) {
    // A first reading succeeds but has a blank first row, so it is retried just like a failure. At
    // most four readings and three sleeps take place.
    if (rows.ok() && !rows->empty() && !rows->front().Device.empty()) break;
    host.env().sleep(std::chrono::seconds(1));
    rows = ParseCPUStat(host);
  }
  if (!rows.ok()) return rows.error();
  if (rows->empty() || rows->front().Device.empty()) {
    return base::Error("no previous /proc/stat reading");
  }
  CpuUtil out;
  for (const LinuxCPUStat& s : *rows) {
    if (s.Device == "cpu") {
      out.total = ToCpuLinux(s);
    } else {
      out.cores.push_back(ToCpuLinux(s));
    }
  }
  return out;
}

}  // namespace agent::osinfo
