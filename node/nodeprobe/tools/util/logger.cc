/*
 * Writes coded log lines and keeps a daily log file open behind them. Start runs Process once on
 * the caller and then hands it to a task; a pass purges old files when due, lets go of the file at
 * a day change and has OpenFile open the next one and redirect the writer. Lines go another way:
 * Line filters by kind, Build adds the call site, and the writer gets the result without lock_,
 * which guards the housekeeping state. Exceptions caught here are reported through Guard.
 */
#include "node/nodeprobe/tools/util/logger.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "common/util/ansi.h"
#include "node/tools/util/dateutil.h"
#include "node/tools/util/path_util.h"
#include "platform/format/strconv.h"

namespace nodeprobe::util {

namespace {

using platform::format::OutputFile;
using tools::util::JoinPath;
using tools::util::PathError;
using tools::util::UtcHelper;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

std::string_view BaseName(std::string_view path) {
  size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

bool IsDirectory(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// mkdir makes a single level and its result is dropped: where the log home itself is missing
// nothing is made, and the open that follows fails instead.
void MakeDirIfMissing(const std::string& dir) {
  struct stat st {};
  if (::stat(dir.c_str(), &st) != 0 && errno == ENOENT) ::mkdir(dir.c_str(), 0755);
}

}  // namespace

std::string GetLogHome() {
  std::string home = Env("QUORIX_HOME");
  if (home.empty()) home = ".";
  // Go's strconv.Atoi.
  if (std::optional<int64_t> app_type = platform::format::ParseInt(Env("QUORIX_APP_TYPE"), 64)) {
    int16_t low = static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(*app_type) & 0xFFFF));
    std::string dotnet = Env("QUORIX_DOTNET_HOME");
    if ((low == 7 || low == 22) && !dotnet.empty()) home = dotnet;
  }
  return home;
}

Logger::Logger(Options options)
    : log_dir_(JoinPath({options.home.empty() ? GetLogHome() : options.home, "logs"})),
      now_(options.now ? std::move(options.now) : std::function<int64_t()>(tools::util::Now)),
      writer_(options.writer != nullptr ? *options.writer : platform::format::LineWriter::Std()),
      period_(options.period) {
  last_log_.SetMax(1000);
}

Logger::~Logger() {
  // A logger that was not started has no task. Otherwise the stop request ends the wait in Run at
  // once, so join waits at most for a pass under way.
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

void Logger::Start() {
  {
    std::lock_guard<std::mutex> lock(lock_);
    if (started_) return;
    started_ = true;
    // Seeding the purge time with now puts the first purge more than a minute off. The first pass
    // still opens a file, because logfile_ is null.
    last_ = now_();
    last_date_unit_ = UtcHelper().getDateUnit(last_);
    last_file_rotation_ = conf_log_rotation_enabled_;
  }
  // Called after the block has released lock_, since Process locks it itself and std::mutex is not
  // recursive.
  Process();
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

void Logger::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(stop_mu_);
  // The predicate is constantly false, so wait_for returns false after a full period and after a
  // stop request alike; stop_requested tells them apart.
  while (!stop_cv_.wait_for(lock, stop, period_, [] { return false; }) && !stop.stop_requested()) {
    lock.unlock();
    Process();
    lock.lock();
  }
}

void Logger::Process() {
  try {
    std::lock_guard<std::mutex> lock(lock_);
    int64_t now = now_();
    if (last_ + 60'000 < now) {
      last_ = now;
      ClearOldLog();
    }
    int64_t unit = UtcHelper().getDateUnit(now);
    bool need = last_file_rotation_ != conf_log_rotation_enabled_ || unit != last_date_unit_ || logfile_ == nullptr;
    // Dropping logfile_ is what makes OpenFile act, as it returns at once while a file is held. A
    // failed open leaves it null, so the next pass tries again.
    if (need) {
      // The writer keeps the old file until the new one replaces it, so no line is lost between.
      logfile_.reset();
      last_file_rotation_ = conf_log_rotation_enabled_;
      last_date_unit_ = unit;
    }
    OpenFile();
  } catch (const std::exception& e) {
    Guard("QX10005", " Recover", e.what());
  }
}

std::string Logger::FileName(int64_t t) const {
  if (!conf_log_rotation_enabled_) return log_id_ + "-" + oname_ + ".log";
  return log_id_ + "-" + oname_ + "-" + UtcHelper().yyyymmdd(t) + ".log";
}

void Logger::OpenFile() {
  if (logfile_ != nullptr) return;
  try {
    MakeDirIfMissing(log_dir_);
    int64_t now = now_();
    std::string path = JoinPath({log_dir_, FileName(now)});
    int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) {
      // Saves errno before the writer calls below can change it. A writer that was not on a file
      // keeps the outputs it has.
      int err = errno;
      // With no file open, lines go to standard output rather than to the file just left.
      if (output_is_file_) writer_.SetOutput({OutputFile::Stdout()});
      output_is_file_ = false;
      Guard("QX10004", "openFile Recover", PathError("open", path, err));
      return;
    }
    logfile_ = OutputFile::Own(fd);
    writer_.SetOutput({logfile_, OutputFile::Stdout()});
    output_is_file_ = true;
    writer_.SetDatePrefix(true);
    writer_.WriteLine("");
    writer_.Println("## OPEN LOG FILE ", oname_, "", UtcHelper().timestamp(now) + " ##");
    writer_.WriteLine("");
  } catch (const std::exception& e) {
    Guard("QX10004", "openFile Recover", e.what());
  }
}

void Logger::ClearOldLog() {
  if (!conf_log_rotation_enabled_ || conf_log_keep_days_ <= 0) return;
  int64_t today = UtcHelper().getDateUnit(now_());
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(log_dir_.c_str())) {
    while (struct dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const std::string prefix = log_id_ + "-";
  for (const std::string& name : names) {
    std::string path = JoinPath({log_dir_, name});
    if (!name.starts_with(prefix) || IsDirectory(path)) continue;
    size_t x = name.rfind('.');
    if (x == std::string::npos) continue;
    size_t y = name.rfind('-');
    // Demands exactly eight characters between the last "-" and the last ".": in
    // quorix-boot-20240105.log they stand at 11 and 20, which differ by 9. A "-" after the "." is
    // refused before the unsigned subtraction could wrap.
    if (y == std::string::npos || y + 1 >= x || x - y != 9) continue;
    try {
      int64_t day = UtcHelper().getDateUnit(UtcHelper().getYmdTime(std::string_view(name).substr(y + 1, 8)));
      // The comparison is strict: on 5 January a file of 29 December is 7 days old and stays,
      // while one of 28 December is 8 days old and goes.
      if (today - day > conf_log_keep_days_ && ::unlink(path.c_str()) != 0) {
        Guard("QX10007", " File Remove Error", PathError("remove", path, errno));
      }
    } catch (const std::exception& e) {
      Guard("QX10006", " File Delete Error", e.what());
    }
  }
}

void Logger::SetLogSysOut(bool on) {
  std::lock_guard<std::mutex> lock(lock_);
  if (logfile_ == nullptr) {
    writer_.SetOutput({OutputFile::Stdout()});
    output_is_file_ = false;
    return;
  }
  if (on) {
    writer_.SetOutput({logfile_, OutputFile::Stdout()});
  } else {
    writer_.SetOutput({logfile_});
  }
  output_is_file_ = true;
}

// Records the time only when a line passes, so held lines do not lengthen the pause. After a line
// at t, the identifier is held up to t + 9999 ms and passes again from t + 10000.
bool Logger::CheckOk(std::string_view id) {
  if (conf_log_interval_ <= 0) return true;
  int64_t previous = last_log_.Get(id);
  int64_t now = now_();
  if (now < previous + conf_log_interval_ * 1000LL) return false;
  last_log_.Put(id, now);
  return true;
}

// Both filters come before Build, so a dropped line costs no assembly here. Red wraps the finished
// line, identifier and call site included.
void Logger::Line(LineKind kind, const LogId& id, std::string_view text) {
  if (kind == LineKind::kCoded && !CheckOk(id.id)) return;
  if (kind == LineKind::kDebug && level_.load() > 0) return;
  try {
    std::string line = Build(id, text);
    if (kind == LineKind::kError) line = common::util::ansi::Red(line);
    writer_.WriteLine(line);
  } catch (const std::exception& e) {
    Guard("QX10002", "println Recover", e.what());
  }
}

// Goes straight to the writer, past the rate table and Build, so reporting a failure inside Line
// cannot lead back into Line.
void Logger::Guard(std::string_view code, std::string_view what, std::string_view value) {
  writer_.Println(code, what, value);
}

std::string Logger::Build(const LogId& id, std::string_view text) {
  std::string_view file = id.site.file_name();
  std::string out = "[";
  out += id.id;
  out += ']';
  if (file.empty()) {
    out += ' ';
  } else {
    out += '(';
    out += BaseName(file);
    out += ':';
    out += std::to_string(id.site.line());
    out += ")(";
    out += FunctionName(id.site.function_name());
    out += ") ";
  }
  out += text;
  return out;
}

// Finds where the name starts, then copies it without its parameter lists. In "std::vector<int>
// a::B<T>::c(const std::string&) const" the last top-level blank before the "(" puts the start at
// "a", and the copy ends at the blank before the final "const", giving "a::B<T>::c".
std::string Logger::FunctionName(std::string_view sig) {
  // The parameter list is the first "(" outside template brackets; the return type ends at the
  // last blank before it.
  int depth = 0;
  size_t params = std::string_view::npos;
  size_t start = 0;
  for (size_t i = 0; i < sig.size() && params == std::string_view::npos; ++i) {
    char c = sig[i];
    if (c == '<' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ']' || c == '}') --depth;
    if (depth == 0 && c == ' ') start = i + 1;
    if (depth == 0 && c == '(') params = i;
  }
  if (params == std::string_view::npos) return std::string(sig.substr(start));
  // Drop every parenthesized group at the top level (parameter lists of the function and of
  // enclosing functions of a lambda), and stop at a blank (qualifiers, "[with T = ...]").
  std::string out;
  depth = 0;
  int parens = 0;
  for (size_t i = start; i < sig.size(); ++i) {
    char c = sig[i];
    if (parens == 0 && depth == 0 && c == ' ') break;
    if (depth == 0 && c == '(') {
      ++parens;
      continue;
    }
    if (depth == 0 && c == ')') {
      --parens;
      continue;
    }
    // Nothing inside parentheses is copied, and brackets there leave depth at 0, so nested
    // parentheses are still counted in pairs.
    if (parens > 0) continue;
    if (c == '<' || c == '[' || c == '{') ++depth;
    if (c == '>' || c == ']' || c == '}') --depth;
    out += c;
  }
  return out;
}

std::optional<LogData> Logger::Read(const std::string& name, int64_t end, int64_t length) {
  if (name.empty() || length <= 0) return std::nullopt;
  // Only the logger's own files, and only inside their directory.
  if (name.find('/') != std::string::npos || name == "." || name == "..") return std::nullopt;
  bool dotnet = name == "dotnet-profiler.log";
  if (!dotnet && name != "quorix-hook.log" && !name.starts_with(log_id_ + "-" + oname_)) return std::nullopt;
  try {
    MakeDirIfMissing(log_dir_);
    std::string path = dotnet ? JoinPath({Env("ProgramData"), "Quorix", name}) : JoinPath({log_dir_, name});
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // Closes the descriptor on every way out from here, exceptions included. It holds the address
    // of fd, which is declared earlier and so outlives it.
    std::unique_ptr<int, void (*)(int*)> closer(&fd, [](int* p) { ::close(*p); });
    struct stat st {};
    if (::fstat(fd, &st) != 0) return std::nullopt;
    int64_t size = st.st_size;
    if (size < end) return std::nullopt;
    if (end < 0) end = size;
    int64_t start = std::max<int64_t>(0, end - length);
    int64_t count = std::min(size - start, length);
    std::string text(static_cast<size_t>(count), '\0');
    int64_t got = 0;
    while (got < count) {
      // pread may give fewer bytes than asked, so the loop goes on from start + got and repeats an
      // interrupted call. A result of 0 means the file has shrunk since fstat; the text is then
      // cut to what was read.
      ssize_t n = ::pread(fd, text.data() + got, static_cast<size_t>(count - got), start + got);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        Guard("QX1000901", " Read Error ", PathError("read", path, errno));
        return std::nullopt;
      }
      if (n == 0) break;
      got += n;
    }
    text.resize(static_cast<size_t>(got));
    LogData data;
    data.Before = start;
    // Next is the end to ask for to get the window that follows. For a file of 10 bytes, end 4 and
    // length 3 read bytes 1 to 3 and give 1 + 3 + 3 = 7. With end 10 and length 4 the sum is 6 + 4
    // + 4 = 14, beyond the size, so Next is -1.
    data.Next = start + got + length > size ? -1 : start + got + length;
    data.Text = std::move(text);
    return data;
  } catch (const std::exception& e) {
    Guard("QX10009", " Read Recover", e.what());
    return std::nullopt;
  }
}

std::shared_ptr<common::value::MapValue> Logger::GetLogFiles() {
  auto files = common::value::NewMapValue();
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(log_dir_.c_str())) {
    while (struct dirent* e = ::readdir(dir)) names.emplace_back(e->d_name);
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  const std::string own = log_id_ + "-" + oname_;
  for (const std::string& name : names) {
    if (files->Size() >= 100) break;
    size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    // own has 11 characters, so the first dot must stand at 20, which leaves room for a "-" and
    // eight characters between them.
    bool dated = name.starts_with(own + "-") && dot == own.size() + 9;
    if (name != "quorix-hook.log" && !dated) continue;
    try {
      struct stat st {};
      std::string path = JoinPath({log_dir_, name});
      if (::stat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
      files->PutLong(name, st.st_size);
    } catch (const std::exception& e) {
      Guard("QX10008", " File Delete Error", e.what());
    }
  }
  std::string program_data = Env("ProgramData");
  struct stat st {};
  std::string profiler = JoinPath({program_data, "Quorix", "dotnet-profiler.log"});
  if (::stat(profiler.c_str(), &st) == 0 && !S_ISDIR(st.st_mode)) files->PutLong("dotnet-profiler.log", st.st_size);
  return files;
}

Logger& GetLogger() {
  static Logger* logger = new Logger(Logger::Options{});  // never destroyed: tasks log during exit
  return *logger;
}

void StartLogger() { GetLogger().Start(); }

void SetLevel(int level) { GetLogger().SetLevel(level); }

void SetLogSysOut(bool on) { GetLogger().SetLogSysOut(on); }

}  // namespace nodeprobe::util
