#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "platform/format/format.h"

namespace tools::util {

// A log file that is renamed to a dated backup ("<stem>-YYYYMMDDTHHMMSS.mmm<ext>", UTC) before a
// write would take it past `max_bytes`; at most `max_backups` backups are kept and backups older
// than `max_age_days` are removed. Write failures are reported, never raised.
// Thread-safe.
class RotatingFile {
 public:
  RotatingFile(std::string path, int64_t max_bytes, int max_backups, int max_age_days);
  RotatingFile(const RotatingFile&) = delete;
  RotatingFile& operator=(const RotatingFile&) = delete;
  ~RotatingFile();

  // Appends the bytes; false when the file cannot be opened or written.
  bool Write(std::string_view bytes);

 private:
  bool OpenLocked();    // REQUIRES: mu_ held
  void RotateLocked();  // REQUIRES: mu_ held
  void PruneLocked();   // REQUIRES: mu_ held

  const std::string path_;
  const int64_t max_bytes_;
  const int max_backups_;
  const int max_age_days_;
  std::mutex mu_;
  int fd_ = -1;      // guarded by mu_
  int64_t size_ = 0;  // guarded by mu_
};

// The library's debug log: lines "YYYY/MM/DD HH:MM:SS [DEBUG]  [v1 v2 ...]" in a size-rotating
// file (10 MB, 2 backups, 37 days) made on the first line, once.
// Thread-safe.
class DebugLog {
 public:
  explicit DebugLog(std::string path) : path_(std::move(path)) {}

  void Line(std::span<const platform::format::Arg> values);
  template <typename... A>
  void Write(const A&... values) {
    if constexpr (sizeof...(A) == 0) {
      Line({});
    } else {
      const platform::format::Arg args[] = {platform::format::Arg(values)...};
      Line(args);
    }
  }
  // The line for the values at the local time `unix_seconds`, with its newline.
  static std::string Format(int64_t unix_seconds, std::span<const platform::format::Arg> values);

 private:
  const std::string path_;
  std::once_flag once_;
  std::unique_ptr<RotatingFile> file_;
};

// The switch of the debug log; nothing in the programs turns it on.
inline std::atomic<bool> IsDebug{false};

// The process debug log on /var/log/quorix_velmod.log.
DebugLog& ProcessDebugLog();

// Writes one debug line while IsDebug is on; does nothing otherwise.
template <typename... A>
void Debug(const A&... values) {
  if (IsDebug.load()) ProcessDebugLog().Write(values...);
}

}  // namespace tools::util
