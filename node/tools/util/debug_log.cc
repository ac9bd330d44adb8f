/*
 * Appends debug lines to a size-limited file that is renamed to a dated backup when full. A line
 * goes from DebugLog::Line through Format to RotatingFile::Write, which opens the file on demand,
 * rotates before a write that would overflow it, and then appends. The descriptor and the byte
 * count are shared state under one mutex; Write takes it once for the whole sequence, and the
 * Locked helpers rely on that. Rotation closes, renames and prunes, and leaves the file closed so
 * that Write has to open it again.
 */
#include "node/tools/util/debug_log.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <ctime>
#include <vector>

namespace tools::util {

namespace {

constexpr int64_t kDebugMaxBytes = 10 * 1024 * 1024;
constexpr int kDebugMaxBackups = 2;
constexpr int kDebugMaxAgeDays = 37;

std::string DirOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

std::string BaseOf(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The file name split at its last "." into stem and extension (with the dot).
std::pair<std::string, std::string> SplitExt(const std::string& name) {
  size_t dot = name.rfind('.');
  // A dot in first place belongs to the stem: ".log" gives {".log", ""}, while "r.log" gives {"r",
  // ".log"}.
  if (dot == std::string::npos || dot == 0) return {name, ""};
  return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

RotatingFile::RotatingFile(std::string path, int64_t max_bytes, int max_backups, int max_age_days)
    : path_(std::move(path)), max_bytes_(max_bytes), max_backups_(max_backups), max_age_days_(max_age_days) {}

RotatingFile::~RotatingFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool RotatingFile::OpenLocked() {
  if (fd_ >= 0) return true;
  ::mkdir(DirOf(path_).c_str(), 0755);
  fd_ = ::open(path_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
  if (fd_ < 0) return false;
  struct stat st {};
  // Bytes already in the file count towards the limit, so a restarted process goes on filling the
  // same file. If fstat fails, counting starts at 0.
  size_ = ::fstat(fd_, &st) == 0 ? st.st_size : 0;
  return true;
}

void RotatingFile::RotateLocked() {
  ::close(fd_);
  // Without this reset OpenLocked would return early and the next write would go to a closed
  // descriptor.
  fd_ = -1;
  auto now = std::chrono::system_clock::now();
  time_t secs = std::chrono::system_clock::to_time_t(now);
  // Milliseconds within the current second, later padded to three digits: 7 gives ".007", which
  // keeps names of equal length and sortable as text.
  int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
  struct tm utc {};
  ::gmtime_r(&secs, &utc);
  char stamp[32];
  size_t n = ::strftime(stamp, sizeof(stamp), "%Y%m%dT%H%M%S", &utc);
  std::snprintf(stamp + n, sizeof(stamp) - n, ".%03d", ms);
  auto [stem, ext] = SplitExt(path_);
  ::rename(path_.c_str(), (stem + "-" + stamp + ext).c_str());
  PruneLocked();
}

void RotatingFile::PruneLocked() {
  auto [stem, ext] = SplitExt(BaseOf(path_));
  std::string dir = DirOf(path_);
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return;
  std::vector<std::string> backups;
  while (struct dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    // The length test demands at least one character between the dash and the extension: for
    // "r.log", "r-.log" has 6 characters and 1 + 1 + 4 = 6, so it is refused. The live file has no
    // dash after the stem and is not collected.
    if (name.size() > stem.size() + 1 + ext.size() && name.starts_with(stem + "-") && name.ends_with(ext)) {
      backups.push_back(name);
    }
  }
  ::closedir(d);
  // Dated names sort by age: newest last.
  std::sort(backups.begin(), backups.end());
  time_t oldest = ::time(nullptr) - static_cast<time_t>(max_age_days_) * 86400;
  for (size_t i = 0; i < backups.size(); ++i) {
    std::string full = dir + "/" + backups[i];
    struct stat st {};
    // Index 0 is the oldest. With three backups and a maximum of two, 3 - 0 > 2 drops the first
    // and 3 - 1 = 2 keeps the next.
    bool too_many = backups.size() - i > static_cast<size_t>(max_backups_);
    bool too_old = ::stat(full.c_str(), &st) == 0 && st.st_mtime < oldest;
    if (too_many || too_old) ::unlink(full.c_str());
  }
}

bool RotatingFile::Write(std::string_view bytes) {
  std::lock_guard<std::mutex> lock(mu_);
  if (!OpenLocked()) return false;
  // An empty file is not rotated, so a single write larger than the limit still goes out whole
  // into a fresh file.
  if (size_ > 0 && size_ + static_cast<int64_t>(bytes.size()) > max_bytes_) {
    RotateLocked();
    if (!OpenLocked()) return false;
  }
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    // A short write is counted and the loop goes on with the rest, so size_ stays right even if a
    // later attempt fails.
    size_ += n;
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

std::string DebugLog::Format(int64_t unix_seconds, std::span<const platform::format::Arg> values) {
  time_t secs = static_cast<time_t>(unix_seconds);
  struct tm local {};
  ::localtime_r(&secs, &local);
  char stamp[32];
  size_t n = ::strftime(stamp, sizeof(stamp), "%Y/%m/%d %H:%M:%S", &local);
  std::string line(stamp, n);
  line += " [DEBUG] ";
  line += ' ';
  line += '[';
  line += platform::format::SprintlnArgs(values);
  line += "]\n";
  return line;
}

void DebugLog::Line(std::span<const platform::format::Arg> values) {
  // Concurrent first callers wait here until the file object exists; after that file_ is only
  // read, and the file's own mutex orders the writes.
  std::call_once(once_, [this] {
    file_ = std::make_unique<RotatingFile>(path_, kDebugMaxBytes, kDebugMaxBackups, kDebugMaxAgeDays);
  });
  (void)file_->Write(Format(::time(nullptr), values));
}

DebugLog& ProcessDebugLog() {
  // Allocated once and not deleted, so code that logs during static destruction still finds it
  // alive.
  static DebugLog* log = new DebugLog("/var/log/quorix_velmod.log");
  return *log;
}

}  // namespace tools::util
