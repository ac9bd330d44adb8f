/*
 * Takes samples of the watched processes from the proc tree and turns two samples into CPU shares.
 * MeasureProcessPerformance reads the host-wide figures first (uptime, user names, total ticks)
 * and then walks the numeric directories, where ReadProcess fills one record per process. A
 * process is dropped as early as possible: by its "comm" file, then by the name or parent in its
 * status. CompareProcessSamples needs no files; it pairs records by process id and divides the
 * ticks a process used by the ticks the whole host counted in between.
 */
#include "node/nodeprobe/tools/osinfo/process_sample.h"

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <map>

#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/key_value.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "platform/format/format.h"

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;
using platform::format::Sprintf;

namespace {

// Bounds for the per-process files; the kernel writes far less for all but command lines.
constexpr std::size_t kSmallFileMax = 64 * 1024;
constexpr std::size_t kCmdlineMax = 1024 * 1024;
// One byte more than the longest complete content, 15 characters and a newline, so that an
// overlong name shows up as 17 bytes read.
constexpr std::size_t kCommReadMax = 17;

using UserNames = std::map<std::string, std::string, std::less<>>;

bool Contains(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// A format text with the call site of the logging call.
struct SiteFormat {
  // Implicit, so that callers pass a plain literal and the call site is taken during that
  // conversion. A call-site parameter behind the variadic arguments of Info would prevent their
  // deduction.
  SiteFormat(const char* text, util::CallSite where = util::CallSite::current())
      : text(text), where(where) {}
  std::string_view text;
  util::CallSite where;
};

// The MPP lines of one sample, formatted and written only while `debug` is on.
class SampleLog {
 public:
  SampleLog(bool debug, HostLog& log) : debug_(debug), log_(log) {}
  // For callers whose arguments are costly: Info skips the formatting when debug is off, but its
  // arguments have been evaluated by then.
  bool on() const { return debug_; }
  template <typename... A>
  void Info(SiteFormat f, const A&... a) {
    if (debug_) log_.Infof("MPP", Sprintf(f.text, a...), f.where);
  }
  template <typename... A>
  void Error(SiteFormat f, const A&... a) {
    if (debug_) log_.Errorf("MPP", Sprintf(f.text, a...), f.where);
  }

 private:
  bool debug_;
  HostLog& log_;
};

// The uptime in seconds: the text before the first blank of the uptime file.
Result<double> ReadUptime(const std::string& proc_dir) {
  Result<std::string> text = ReadBounded(JoinPath({proc_dir, "uptime"}), 4096);
  if (!text.ok()) return text.error();
  // "5000.70 9000.10" gives "5000.70". Without a blank, find returns npos and the whole text is
  // taken, newline included, which the trim then removes.
  std::string first(text->substr(0, text->find(' ')));
  first = std::string(TrimSpace(first));
  char* end = nullptr;
  // `end` must reach the end of the text, so "12x" fails. The range test is a negated one so that
  // "nan", which strtod accepts, fails as well.
  double v = std::strtod(first.c_str(), &end);
  // Bounded so that its whole seconds convert to an integer.
  if (first.empty() || end != first.c_str() + first.size() || !(v >= 0 && v < 1e15)) {
    return Error("strconv.ParseFloat: parsing \"" + first + "\": invalid syntax");
  }
  return v;
}

Result<UserNames> ReadUserNames(std::string_view host_prefix) {
  const std::string path = JoinPath({host_prefix, "etc", "passwd"});
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  UserNames users;
  LineScanner lines(std::move(fd));
  std::string_view line;
  while (lines.Next(&line)) {
    std::vector<std::string_view> parts = Split(line, ':');
    // The key is the uid as text: "root:x:0:0:..." stores "0" with "root". When two lines share a
    // uid, the later name wins.
    if (parts.size() > 2) users.insert_or_assign(std::string(parts[2]), std::string(parts[0]));
  }
  return users;
}

// The value of a status line: its second tab-separated field.
std::string_view StatusValue(std::string_view line) {
  // "Uid:\t1000\t1000\t1000\t1000" gives "1000", the real uid; a line without a tab gives an empty
  // value.
  std::vector<std::string_view> parts = Split(line, '\t');
  return parts.size() > 1 ? parts[1] : std::string_view();
}

// "1234 kB" with its blanks removed, as bytes (the kernel's kB is 1024); 0 when it cannot be
// read.
uint64_t ParseByteSize(std::string_view value) {
  // The kernel pads the number with blanks, so "   2048 kB" becomes "2048kB", which splits into
  // digits and unit.
  std::string compact;
  for (char c : value) {
    if (c != ' ') compact += c;
  }
  std::size_t digits = 0;
  while (digits < compact.size() && compact[digits] >= '0' && compact[digits] <= '9') ++digits;
  std::optional<uint64_t> n = ParseUint64(std::string_view(compact).substr(0, digits));
  if (!n) return 0;
  std::string_view unit = std::string_view(compact).substr(digits);
  if (unit.empty() || unit == "B") return *n;
  // Plain bytes have returned above, so a factor of 1 can only mean an unknown unit here and gives
  // 0. "2048kB" gives 2048 * 1024 = 2097152.
  const int64_t factor = ToBytes(unit);
  return factor == 1 ? 0 : *n * static_cast<uint64_t>(factor);
}

// Applies the status lines to `rec`; false when the process is not watched.
bool ApplyStatus(std::string_view status, const std::vector<std::string>& targets,
                 const UserNames& users, ProcessInfo& rec, SampleLog& mpp) {
  bool named = false;
  for (std::string_view line : Split(status, '\n')) {
    const std::string_view value = StatusValue(line);
    if (line.starts_with("Uid:")) {
      // The lookup compares text with text, so the uid is not parsed; an unknown uid leaves the
      // user empty.
      auto it = users.find(value);
      rec.User = it == users.end() ? "" : it->second;
    } else if (line.starts_with("Name:")) {
      rec.Cmd1 = std::string(value);
      // ReadProcessStatus lets a process through when its "comm" file is unreadable or unclear, so
      // the name is decided here. The caller discards the half-filled record on false.
      if (rec.Cmd1.empty() || !Contains(targets, rec.Cmd1)) {
        mpp.Info(
            "Skipping process with PID %d and Name '%s': Not in PorcessTarget list "
            "or Name is empty",
            rec.Pid, rec.Cmd1);
        return false;
      }
      named = true;
      mpp.Info("Hanlding process with PID %d and Name '%s': in PorcessTarget list", rec.Pid,
               rec.Cmd1);
    } else if (line.starts_with("State:")) {
      rec.State = std::string(value);
    } else if (line.starts_with("PPid")) {
      rec.PPid = ParseInt64(value).value_or(0);
      // On Linux process 2 is the parent of the kernel threads, so this keeps them out even if a
      // target has the same name.
      if (rec.PPid == 2) {
        mpp.Info("Skipping process with PPID 2: %d", rec.Pid);
        return false;
      }
    } else if (line.starts_with("VmSize")) {
      rec.Vsz = ParseByteSize(value);
    } else if (line.starts_with("Threads")) {
      rec.Thcount = ParseInt64(value).value_or(0);
    }
  }
  // The kernel always names a process; a status without a name is not one of the watched.
  return named;
}

// CPU ticks and start time from "stat".
void ApplyStat(std::string_view stat, const SystemFacts& system, double uptime, ProcessInfo& rec) {
  // Index 0 is the state, field 3 in proc(5), so an index is the field number minus 3: 11 and 12
  // are user and system ticks, 13 and 14 those of the children, 19 the start time. A shorter line
  // leaves the fields at 0.
  const std::vector<std::string_view> f = StatFieldsAfterName(stat);
  if (f.size() < 20) return;
  rec.Cpu =
      static_cast<double>(ParseInt64OrZero(f[11])) + static_cast<double>(ParseInt64OrZero(f[12]));
  rec.ChildCpu =
      static_cast<double>(ParseInt64OrZero(f[13])) + static_cast<double>(ParseInt64OrZero(f[14]));
  const uint64_t start_ticks = ParseUint64(f[19]).value_or(0);
  // The fallback keeps the division below from dividing by zero.
  const uint64_t ticks = system.clock_ticks > 0 ? static_cast<uint64_t>(system.clock_ticks) : 100;
  // Boot time plus the start offset. With Timestamp 1700000000, uptime 5000.7 and 123456 start
  // ticks at 100 per second: 1700000000 - 5000 + 1234 = 1699996234. Dropped fractions can move the
  // result by a second between samples, which CompareProcessSamples has to tolerate.
  rec.CreateTime = WrappingAdd(WrappingSub(rec.Timestamp, static_cast<int64_t>(uptime)),
                           static_cast<int64_t>(start_ticks / ticks));
}

float PercentOf(int64_t bytes, int64_t total) {
  // An unknown memory total, 0 in SystemFacts, gives 0 percent instead of a division by zero.
  if (total <= 0) return 0;
  return static_cast<float>(static_cast<double>(bytes) / static_cast<double>(total) * 100);
}

// Sums the "Pss" lines of smaps_rollup (one line, the kernel's own sum) or, on kernels without
// it, of smaps; false when there was none.
bool ApplyPss(const ProcessFactsOptions& options, const std::string& pid, const SystemFacts& system,
              ProcessInfo& rec, HostLog& log) {
  const bool rollup =
      ::access(JoinPath({options.host_prefix, "proc", pid, "smaps_rollup"}).c_str(), R_OK) == 0;
  bool read = false;
  ParseKeyValue(
      options.host_prefix, pid, rollup ? "smaps_rollup" : "smaps",
      [&](std::string_view key, int64_t value) {
        // An exact match, because keys such as "Pss_Anon" are parts of the same sum and would
        // count twice.
        if (key != "Pss") return;
        read = true;
        // Adding works because the record is fresh and MemoryBytes starts at 0; smaps has one such
        // line for each mapping.
        rec.MemoryBytes = WrappingAdd(rec.MemoryBytes, value);
        rec.Rss = rec.MemoryBytes;
      },
      log);
  // Without a "Pss" line the memory fields stay untouched, and the false result lets ApplyStatm
  // fill them.
  if (read) rec.MemoryPercent = PercentOf(rec.MemoryBytes, system.total_memory);
  return read;
}

void ApplyStatm(std::string_view statm, bool keep_memory, const SystemFacts& system,
                ProcessInfo& rec, SampleLog& mpp) {
  std::vector<std::string_view> f = Fields(statm);
  if (f.size() <= 2) return;
  // The figures are pages: 2500 resident pages of 4096 bytes are 10240000 bytes. `keep_memory`
  // protects a proportional set size already stored, while shared memory is taken either way.
  if (std::optional<int64_t> resident = ParseInt64(f[1])) {
    if (!keep_memory) {
      rec.MemoryBytes = rec.Rss = WrappingMul(system.page_size, *resident);
      rec.MemoryPercent = PercentOf(rec.MemoryBytes, system.total_memory);
    }
  } else {
    mpp.Error("Failed to parse RSS pages for PID: %d", rec.Pid);
  }
  if (std::optional<int64_t> shared = ParseInt64(f[2])) {
    rec.SharedMemory = WrappingMul(system.page_size, *shared);
  } else {
    mpp.Error("Failed to parse shared memory pages for PID: %d", rec.Pid);
  }
}

void ApplyIo(std::string_view io, ProcessInfo& rec) {
  const std::pair<std::string_view, int64_t ProcessInfo::*> kCounters[] = {
      {"read_bytes", &ProcessInfo::ReadBytes}, {"write_bytes", &ProcessInfo::WriteBytes},
      {"rchar", &ProcessInfo::Rchar},          {"wchar", &ProcessInfo::Wchar},
      {"syscr", &ProcessInfo::Syscr},          {"syscw", &ProcessInfo::Syscw},
  };
  for (std::string_view line : Split(io, '\n')) {
    for (const auto& [prefix, field] : kCounters) {
      // Matching at the start of the line keeps "cancelled_write_bytes" from being taken for
      // "write_bytes".
      if (!line.starts_with(prefix)) continue;
      std::size_t blank = line.find(' ');
      if (blank == std::string_view::npos) break;
      // A value that does not parse leaves the counter at 0.
      if (std::optional<int64_t> v = ParseInt64(line.substr(blank + 1))) rec.*field = *v;
      break;
    }
  }
}

// Holds references to the arguments and locals of MeasureProcessPerformance, so it must not
// outlive that call.
struct SampleContext {
  const ProcessFactsOptions& options;
  const SystemFacts& system;
  const Clock& clock;
  HostLog& log;
  SampleLog& mpp;
  const std::string& proc_dir;
  const UserNames& users;
  double uptime;
  int64_t total_cpu;
};

// The record of one process directory, or nullopt when it is not a watched process.
std::optional<ProcessInfo> ReadProcess(const SampleContext& ctx, const std::string& name,
                                       int64_t pid) {
  const std::string dir = JoinPath({ctx.proc_dir, name});
  Result<std::optional<std::string>> status = ReadProcessStatus(dir, ctx.options.targets);
  // Success without a text means an unwatched process. It leaves here silently, before the clock
  // is read or a line logged; a read error is logged further down.
  if (status.ok() && !status->has_value()) return std::nullopt;
  ProcessInfo rec;
  rec.Pid = pid;
  rec.Timestamp = ctx.clock.UnixSeconds();
  rec.TotalCpuTime = ctx.total_cpu;
  ctx.mpp.Info("Processing PID: %d", pid);
  if (!status.ok()) {
    ctx.mpp.Error("Failed to read status for PID: %d", pid);
    return std::nullopt;
  }
  if (!ApplyStatus(**status, ctx.options.targets, ctx.users, rec, ctx.mpp)) return std::nullopt;

  if (Result<std::string> stat = ReadBounded(JoinPath({dir, "stat"}), kSmallFileMax); stat.ok()) {
    ApplyStat(*stat, ctx.system, ctx.uptime, rec);
  } else {
    ctx.mpp.Error("Failed to read stat for PID: %d", pid);
  }
  if (Result<std::string> cmd = ReadBounded(JoinPath({dir, "cmdline"}), kCmdlineMax); cmd.ok()) {
    if (!cmd->empty()) {
      // "kubelet\0--v=2\0" becomes "kubelet --v=2 ", with the blank of the last NUL kept.
      std::replace(cmd->begin(), cmd->end(), '\0', ' ');
      rec.Cmd2 = std::move(*cmd);
    }
  } else {
    ctx.mpp.Error("Failed to read cmdline for PID: %d", pid);
  }
  // Must run before statm is read, since its result decides whether the resident size may fill the
  // memory fields. If no proportional size was found, `pss` is false and the resident size is
  // used.
  const bool pss = ctx.options.pss_enabled && Contains(ctx.options.pss_targets, rec.Cmd1) &&
                   ApplyPss(ctx.options, name, ctx.system, rec, ctx.log);
  if (Result<std::string> statm = ReadBounded(JoinPath({dir, "statm"}), kSmallFileMax);
      statm.ok()) {
    ApplyStatm(*statm, pss, ctx.system, rec, ctx.mpp);
  } else {
    ctx.mpp.Error("Failed to read statm for PID: %d", pid);
  }
  if (ctx.options.collect_io) {
    if (Result<std::string> io = ReadBounded(JoinPath({dir, "io"}), kSmallFileMax); io.ok()) {
      ApplyIo(*io, rec);
    } else {
      ctx.mpp.Error("Failed to read io for PID: %d", pid);
    }
  }
  return rec;
}

}  // namespace

SystemFacts SystemFacts::FromSysconf() {
  SystemFacts f;
  const long ticks = ::sysconf(_SC_CLK_TCK);
  const long page = ::sysconf(_SC_PAGESIZE);
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  // sysconf gives -1 for a figure it cannot supply; the defaults of SystemFacts then stay.
  if (ticks > 0) f.clock_ticks = ticks;
  if (page > 0) f.page_size = page;
  // Uses the page size set just above, so the order matters.
  if (pages > 0) f.total_memory = static_cast<int64_t>(pages) * f.page_size;
  return f;
}

Result<std::optional<std::string>> ReadProcessStatus(const std::string& proc_pid_dir,
                                                     const std::vector<std::string>& targets) {
  Fd comm = Fd::Open(JoinPath({proc_pid_dir, "comm"}));
  if (comm.ok()) {
    char buf[kCommReadMax];
    const ssize_t n = comm.Read(buf, sizeof(buf));
    (void)comm.Close();
    // 2 to 16 bytes ending in a newline are a complete name of 1 to 15 characters. Anything else
    // proves nothing, and the status decides.
    if (n >= 2 && n <= 16 && buf[n - 1] == '\n') {
      const std::string_view name(buf, static_cast<std::size_t>(n - 1));
      // The kernel escapes backslash and newline in the status, and a tab would cut the value
      // there, so such names can differ between the two files. The length 4 is explicit because
      // the literal contains a NUL.
      const bool clean = name.find_first_of(std::string_view("\\\n\t\0", 4)) == name.npos;
      if (clean && !Contains(targets, name)) return std::optional<std::string>();
    }
  }
  Result<std::string> status = ReadBounded(JoinPath({proc_pid_dir, "status"}), kSmallFileMax);
  if (!status.ok()) return status.error();
  return std::optional<std::string>(std::move(*status));
}

Result<int64_t> GetTotalCpuTime(std::string_view host_prefix, HostLog& log) {
  const std::string path = JoinPath({host_prefix, "proc", "stat"});
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  LineScanner lines(std::move(fd));
  std::optional<int64_t> total;
  std::string_view line;
  while (!total && lines.Next(&line)) {
    if (!line.starts_with("cpu")) continue;
    std::vector<std::string_view> f = Fields(line);
    // The prefix also matches the per-CPU lines "cpu0", "cpu1" and so on; only the exact word is
    // the host's total.
    if (f.empty() || f[0] != "cpu") continue;
    int64_t sum = 0;
    // Stops after eight because the guest figures that follow are already contained in user and
    // nice time: "cpu 10 20 30 40 0 0 0 0 5 0" gives 100.
    for (std::size_t i = 1; i < f.size() && i <= 8; ++i) sum = WrappingAdd(sum, ParseInt64OrZero(f[i]));
    total = sum;
  }
  // The scanner owns the descriptor, so it is closed through it; a failed close is logged and the
  // sum still returned.
  if (base::Status s = lines.fd().Close(); !s.ok()) {
    log.Errorf("QRX-PL-ERR-001", Sprintf("closeErr=%v", s.error()));
  }
  if (!total) {
    return Error(Sprintf("cannot parse %v/proc/stat for total cpu time ", host_prefix));
  }
  return *total;
}

std::shared_ptr<const ProcessSample> MeasureProcessPerformance(const ProcessFactsOptions& options,
                                                               const SystemFacts& system,
                                                               const Clock& clock, HostLog& log) {
  SampleLog mpp(options.debug, log);
  mpp.Info("Start");
  mpp.Info("targetList=%v", options.targets);
  const std::string proc_dir = JoinPath({options.host_prefix, "proc"});
  Result<double> uptime = ReadUptime(proc_dir);
  if (!uptime.ok()) {
    mpp.Error("Failed to read uptime file: %v", uptime.error());
    // Null makes GetProcessPerfList stop and keep its cached sample, whereas the empty samples
    // returned below replace it.
    return nullptr;
  }
  mpp.Info("System uptime: %f", *uptime);
  Result<UserNames> users = ReadUserNames(options.host_prefix);
  // Not fatal: the sample goes on with an empty map and the records have no user.
  if (!users.ok()) mpp.Error("Failed to read passwd file: %v", users.error());

  auto sample = std::make_shared<ProcessSample>();
  // Read once before the walk, so all records of a sample carry the same total, the one
  // CompareProcessSamples subtracts.
  Result<int64_t> total = GetTotalCpuTime(options.host_prefix, log);
  if (!total.ok()) {
    mpp.Error("Failed to get total CPU time: %v", total.error());
    return sample;
  }
  mpp.Info("Total CPU time: %f", static_cast<double>(*total));
  Result<std::vector<DirEntry>> entries = ReadDirSorted(proc_dir);
  if (!entries.ok()) {
    mpp.Error("Failed to read /proc directory: %v", entries.error());
    return sample;
  }
  // A named map, since the context keeps a reference to it.
  const UserNames no_users;
  const SampleContext ctx{
      options, system, clock, log, mpp, proc_dir, users.ok() ? *users : no_users, *uptime, *total};
  for (const DirEntry& e : *entries) {
    if (!e.is_dir) continue;
    std::optional<int64_t> pid = ParseProcessId(e.name);
    if (!pid) {
      mpp.Info("Failed to convert PID: %s", e.name);
      continue;
    }
    if (*pid == 2) {
      mpp.Info("Skipping process with PID 2");
      continue;
    }
    std::optional<ProcessInfo> rec = ReadProcess(ctx, e.name, *pid);
    if (!rec) continue;
    // The check avoids building the dump of each record when debug is off.
    if (mpp.on()) mpp.Info("fileList[%v]=%v", e.name, rec->String());
    sample->emplace(e.name, std::move(*rec));
  }
  return sample;
}

std::vector<ProcessPerfInfo> CompareProcessSamples(const ProcessSample* previous,
                                                   const ProcessSample& current, bool debug,
                                                   HostLog& log) {
  std::vector<ProcessPerfInfo> out;
  // The empty result is what sends GetProcessPerfList into its second measurement.
  if (previous == nullptr) return out;
  if (debug) log.Infof("GPL", "start");
  // The map is ordered by text, so "100" comes before "20" in the result. Processes that have
  // ended are missing from `current` and drop out by themselves.
  for (const auto& [pid, now] : current) {
    if (debug) {
      log.Infof("GPL", Sprintf("newPinfo.User=%v, newPinfo.Cmd1=%v, newPinfo.Cmd2=%v", now.User,
                               now.Cmd1, now.Cmd2));
    }
    auto it = previous->find(pid);
    if (it == previous->end()) continue;
    const ProcessInfo& before = it->second;
    // A reused process id shows a new start time together with another name or command line. The
    // start time alone is not enough, as it can differ by a second for the same process.
    if (now.CreateTime != before.CreateTime &&
        (now.Cmd1 != before.Cmd1 || now.Cmd2 != before.Cmd2)) {
      continue;
    }
    ProcessPerfInfo p;
    p.PPid = static_cast<int32_t>(now.PPid);
    p.Pid = static_cast<int32_t>(now.Pid);
    // Host ticks between the samples, over all CPUs. If the total goes from 10000 to 10400 and the
    // process from 300 to 350, the share is 50 / 400 * 100 = 12.5 percent.
    const int64_t ticks = WrappingSub(now.TotalCpuTime, before.TotalCpuTime);
    // Overlapping requests within one tick see equal totals: no time passed, so no share.
    p.Cpu = ticks == 0
                ? 0.0f
                : static_cast<float>((now.Cpu - before.Cpu) / static_cast<double>(ticks)) * 100.0f;
    p.MemoryBytes = now.MemoryBytes;
    p.MemoryPercent = now.MemoryPercent;
    p.Cmd1 = now.Cmd1;
    p.Cmd2 = now.Cmd2;
    p.User = now.User;
    p.State = now.State;
    p.CreateTime = now.CreateTime;
    p.MemoryShared = now.SharedMemory;
    // ApplyPss and ApplyStatm set MemoryBytes and Rss together, so this equals the record's own
    // Rss.
    p.Rss = static_cast<uint64_t>(now.MemoryBytes);
    p.Vsz = now.Vsz;
    p.Thcount = now.Thcount;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace nodeprobe::osinfo
