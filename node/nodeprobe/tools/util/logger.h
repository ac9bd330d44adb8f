#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/value/map_value.h"
#include "node/nodeprobe/tools/util/call_site.h"
#include "node/tools/util/string_long_linked_map.h"
#include "platform/format/format.h"
#include "platform/format/line_writer.h"

namespace nodeprobe::util {

// A message identifier ("QX212-01", "run nodeprobe") together with the call site of the logging
// call, which it captures where the caller's argument is converted. Pass a literal or a text; the
// text must outlive the call.
struct LogId {
  LogId(const char* id, CallSite site = CallSite::current())
      : id(id), site(site) {}
  LogId(std::string_view id, CallSite site = CallSite::current())
      : id(id), site(site) {}
  LogId(const std::string& id, CallSite site = CallSite::current())
      : id(id), site(site) {}

  std::string_view id;
  CallSite site;
};

// A format text with the call site of the logging call (for the Logger methods without an
// identifier).
struct LogFormat {
  LogFormat(const char* format, CallSite site = CallSite::current())
      : format(format), site(site) {}
  LogFormat(std::string_view format, CallSite site = CallSite::current())
      : format(format), site(site) {}

  std::string_view format;
  CallSite site;
};

// The first operand of a Logger method without an identifier, with the call site.
struct LogOperand {
  template <typename T>
  LogOperand(const T& value, CallSite site = CallSite::current())  // NOLINT
      : arg(value), site(site) {}

  platform::format::Arg arg;
  CallSite site;
};

// A window of a log file (Logger::Read).
struct LogData {
  int64_t Before = 0;
  int64_t Next = -1;  // -1: nothing after this window
  std::string Text;
};

// The process logger: coded lines "[id](file:line)(func) text" through the process-wide line
// writer, a rate table that lets Println/Printf lines through once per 10 s per identifier, a
// debug level, red error lines, and a housekeeping task that keeps the daily file
// <home>/logs/quorix-boot-YYYYMMDD.log (UTC date) open with the line writer pointed at it and at
// standard output, and purges dated quorix-*.log files older than 7 days.
// Never calls the configuration (the configuration calls it under its own lock).
// Thread-safe.
class Logger {
 public:
  struct Options {
    // Log home; empty means GetLogHome() at construction.
    std::string home;
    // Unix milliseconds; the date-time helper's Now by default.
    std::function<int64_t()> now;
    // Where lines go; the process-wide writer by default.
    platform::format::LineWriter* writer = nullptr;
    // Pause between housekeeping passes.
    std::chrono::milliseconds period = std::chrono::seconds(10);
  };

  explicit Logger(Options options);
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;
  // Stops the housekeeping task; the current file stays with the writer until it is redirected.
  ~Logger();

  // Runs the first housekeeping pass on the calling task (so the file is open before the first
  // lines), then starts the task. Later calls do nothing.
  void Start();
  // One housekeeping pass: purge at most once a minute, switch files at the UTC day change, open
  // the file when none is open.
  void Process();

  enum class LineKind {
    kCoded,  // rate-limited (Println, Printf)
    kInfo,   // always written
    kDebug,  // written only at level 0 or less
    kError,  // always written, wrapped in red
  };
  // Writes one coded line of the kind with the text.
  void Line(LineKind kind, const LogId& id, std::string_view text);

  template <typename... A>
  void Println(LogId id, const A&... a) { Line(LineKind::kCoded, id, platform::format::Sprint(a...)); }
  template <typename... A>
  void Printf(LogId id, std::string_view format, const A&... a) {
    Line(LineKind::kCoded, id, platform::format::Sprintf(format, a...));
  }

  // The identifier-less forms: Error/Info/Infoln/Warn are Println with "ERROR", "INFO", "INFO",
  // "WARN"; Errorf/Infof/Warnf are Printf with those; Debug/Debugf are always written with "DEBUG".
  template <typename... A>
  void Error(LogOperand first, const A&... rest) { Values(LineKind::kCoded, "ERROR", first, rest...); }
  template <typename... A>
  void Info(LogOperand first, const A&... rest) { Values(LineKind::kCoded, "INFO", first, rest...); }
  template <typename... A>
  void Infoln(LogOperand first, const A&... rest) { Values(LineKind::kCoded, "INFO", first, rest...); }
  template <typename... A>
  void Warn(LogOperand first, const A&... rest) { Values(LineKind::kCoded, "WARN", first, rest...); }
  template <typename... A>
  void Debug(LogOperand first, const A&... rest) { Values(LineKind::kInfo, "DEBUG", first, rest...); }
  template <typename... A>
  void Errorf(LogFormat f, const A&... a) { Formatted(LineKind::kCoded, "ERROR", f, a...); }
  template <typename... A>
  void Infof(LogFormat f, const A&... a) { Formatted(LineKind::kCoded, "INFO", f, a...); }
  template <typename... A>
  void Warnf(LogFormat f, const A&... a) { Formatted(LineKind::kCoded, "WARN", f, a...); }
  template <typename... A>
  void Debugf(LogFormat f, const A&... a) { Formatted(LineKind::kInfo, "DEBUG", f, a...); }

  void SetLevel(int level) { level_.store(level); }
  int Level() const { return level_.load(); }
  // true: the line writer goes to the current file and standard output; false: to the file alone.
  // With no file open, lines go to standard output.
  void SetLogSysOut(bool on);

  // Path of the log directory (<home>/logs).
  const std::string& LogDir() const { return log_dir_; }
  // Name of the file for the time t: quorix-boot-YYYYMMDD.log.
  std::string FileName(int64_t t) const;
  // The log files (quorix-boot-YYYYMMDD.log, quorix-hook.log) in name order, at most 100, and
  // %ProgramData%/Quorix/dotnet-profiler.log when it exists: name to size in bytes (DecimalValue).
  std::shared_ptr<common::value::MapValue> GetLogFiles();
  // A window of at most `length` bytes ending at `end` (negative: the end of the file) of a log
  // file in the log directory; none for a name that is not one of the logger's files (names with
  // "/" included), a length of 0, a missing file or an end beyond the size.
  std::optional<LogData> Read(const std::string& name, int64_t end, int64_t length);

  // The line as it is written: "[id](file:line)(func) text", or "[id] text" without a call site.
  static std::string Build(const LogId& id, std::string_view text);
  // The qualified function name of a compiler's function signature ("void a::B::c(int) const"
  // gives "a::B::c").
  static std::string FunctionName(std::string_view signature);

 private:
  template <typename... A>
  void Values(LineKind kind, const char* id, const LogOperand& first, const A&... rest) {
    const platform::format::Arg args[] = {first.arg, platform::format::Arg(rest)...};
    Line(kind, LogId(id, first.site), platform::format::SprintArgs(args));
  }
  template <typename... A>
  void Formatted(LineKind kind, const char* id, const LogFormat& f, const A&... a) {
    Line(kind, LogId(id, f.site), platform::format::Sprintf(f.format, a...));
  }
  bool CheckOk(std::string_view id);
  void Guard(std::string_view code, std::string_view what, std::string_view value);
  void OpenFile();       // REQUIRES: lock_ is held
  void ClearOldLog();    // REQUIRES: lock_ is held
  void Run(std::stop_token stop);

  const std::string log_dir_;
  const std::string oname_ = "boot";
  const std::string log_id_ = "quorix";
  const int conf_log_interval_ = 10;
  const bool conf_log_rotation_enabled_ = true;
  const int conf_log_keep_days_ = 7;
  const std::function<int64_t()> now_;
  platform::format::LineWriter& writer_;
  const std::chrono::milliseconds period_;

  tools::util::StringLongLinkedMap last_log_;
  std::atomic<int> level_{1};

  std::mutex lock_;
  std::shared_ptr<platform::format::OutputFile> logfile_;  // guarded by lock_
  int64_t last_ = 0;                                       // guarded by lock_
  int64_t last_date_unit_ = 0;                             // guarded by lock_
  bool last_file_rotation_ = true;                         // guarded by lock_
  bool started_ = false;                                   // guarded by lock_
  bool output_is_file_ = false;                            // guarded by lock_

  std::mutex stop_mu_;
  std::condition_variable_any stop_cv_;
  std::jthread task_;
};

// The log home: QUORIX_HOME (or "."), or QUORIX_DOTNET_HOME when QUORIX_APP_TYPE's low 16 bits
// are 7 or 22 and that variable is set.
std::string GetLogHome();

// The process logger, made on first use with the default options (not started).
Logger& GetLogger();
// Starts the process logger's housekeeping (first pass at once, on the calling task). Programs
// call it first thing in main; later calls do nothing.
void StartLogger();

void SetLevel(int level);
void SetLogSysOut(bool on);

// Package functions on the process logger. Println/Infoln/Debugln/Errorln join their operands
// with a blank only between two non-texts; the *f forms format like Go's Sprintf.
template <typename... A>
void Println(LogId id, const A&... a) {
  GetLogger().Line(Logger::LineKind::kCoded, id, platform::format::Sprint(a...));
}
template <typename... A>
void Printf(LogId id, std::string_view format, const A&... a) {
  GetLogger().Line(Logger::LineKind::kCoded, id, platform::format::Sprintf(format, a...));
}
template <typename... A>
void Infoln(LogId id, const A&... a) {
  GetLogger().Line(Logger::LineKind::kInfo, id, platform::format::Sprint(a...));
}
template <typename... A>
void Infof(LogId id, std::string_view format, const A&... a) {
  GetLogger().Line(Logger::LineKind::kInfo, id, platform::format::Sprintf(format, a...));
}
template <typename... A>
void Debugln(LogId id, const A&... a) {
  if (GetLogger().Level() <= 0) GetLogger().Line(Logger::LineKind::kDebug, id, platform::format::Sprint(a...));
}
template <typename... A>
void Debugf(LogId id, std::string_view format, const A&... a) {
  if (GetLogger().Level() <= 0) {
    GetLogger().Line(Logger::LineKind::kDebug, id, platform::format::Sprintf(format, a...));
  }
}
template <typename... A>
void Errorln(LogId id, const A&... a) {
  GetLogger().Line(Logger::LineKind::kError, id, platform::format::Sprint(a...));
}
template <typename... A>
void Errorf(LogId id, std::string_view format, const A&... a) {
  GetLogger().Line(Logger::LineKind::kError, id, platform::format::Sprintf(format, a...));
}

}  // namespace nodeprobe::util
