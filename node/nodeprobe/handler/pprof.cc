/*
 * Serves the profiling routes below /debug/pprof/. PprofIndex picks a report by the rest of the
 * path, and kinds that need a managed runtime get a 501. PprofProfile checks the duration, takes
 * the process-wide lock and lets TakeCpuProfile run the gperftools profiler into a private file,
 * which is read back into the response. PprofSymbol translates the addresses of such a profile
 * into function names. PprofGuard can wrap a handler so that a switch decides on each request
 * whether it answers.
 */
#include "node/nodeprobe/handler/pprof.h"

#include <fcntl.h>
#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <malloc.h>
#include <stdio.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>
#include <thread>

#include "node/nodeprobe/handler/stack_dump.h"
#include "node/nodeprobe/handler/symbolizer.h"
#include "node/nodeprobe/tools/osinfo/read_file.h"

namespace nodeprobe::handler {

namespace {

using platform::http::Request;
using platform::http::Response;

constexpr std::string_view kPrefix = "/debug/pprof/";

void NotAvailable(Response& res, std::string_view what) {
  platform::http::Fail(
      res, 501,
      std::string(what) +
          " needs a managed runtime's profiler and is not available in this program");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

void Heap(Response& res) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  // The stream writes into a growing malloc buffer. data and size are only dependable after
  // fclose, so the stream is closed before the body is copied, and the buffer is freed by hand on
  // both ways out.
  if (out == nullptr || malloc_info(0, out) != 0) {
    if (out != nullptr) fclose(out);
    std::free(data);
    platform::http::Fail(res, 500, "malloc_info failed");
    return;
  }
  fclose(out);
  res.status = 200;
  res.SetHeader("Content-Type", "text/xml; charset=utf-8");
  res.body.assign(data, size);
  std::free(data);
}

void Index(Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body =
      "/debug/pprof/\n"
      "\n"
      "cmdline\tthe command line of this program, arguments separated by NUL\n"
      "goroutine\tthe call stacks of every thread (also at /debug/goroutine)\n"
      "heap\tthe allocator's state (glibc malloc_info, XML)\n"
      "profile\ta CPU profile over ?seconds=N (default 30, at most 600), for pprof\n"
      "symbol\tfunction names for addresses, in pprof's symbol protocol\n"
      "\n"
      "not available (501): trace, allocs, block, mutex, threadcreate\n";
}

// Held for the whole of a profile: the profiler is one per process.
std::mutex g_profile_mu;

// A file that no other process can open: a memory file, or an unlinked temporary file where
// memory files are not available. -1 with errno set on failure.
int PrivateFile() {
  const int fd = ::memfd_create("cpu-profile", MFD_CLOEXEC);
  // Only ENOSYS, a kernel without memfd_create, leads to the temporary file; other failures are
  // returned with errno intact for the caller's message.
  if (fd >= 0 || errno != ENOSYS) return fd;
  char path[] = "/tmp/nodeprobe-cpu-profile-XXXXXX";
  const int tmp = ::mkostemp(path, O_CLOEXEC);
  // The name disappears at once, while the open descriptor keeps the file itself alive until it is
  // closed.
  if (tmp >= 0) ::unlink(path);
  return tmp;
}

// Owns the descriptor. Copying is deleted because a second owner would close the same number
// again, by then perhaps another file's.
class FileCloser {
 public:
  explicit FileCloser(int fd) : fd_(fd) {}
  ~FileCloser() { ::close(fd_); }
  FileCloser(const FileCloser&) = delete;
  FileCloser& operator=(const FileCloser&) = delete;

 private:
  int fd_;
};

// Stops the profiler on every way out of the scope that started it.
class ProfilerRun {
 public:
  explicit ProfilerRun(const std::string& path) : started_(ProfilerStart(path.c_str()) != 0) {}
  ~ProfilerRun() {
    // A run that failed to start must not stop a profile that somebody else began.
    if (started_) ProfilerStop();
  }
  ProfilerRun(const ProfilerRun&) = delete;
  ProfilerRun& operator=(const ProfilerRun&) = delete;
  bool started() const { return started_; }

 private:
  bool started_;
};

// Hexadecimal, with or without "0x", as pprof writes addresses.
bool ParseAddress(std::string_view text, uintptr_t& out) {
  // A bare "0x" is too short to lose its prefix, so parsing stops at the 'x' and the end check
  // refuses it.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
    text.remove_prefix(2);
  // Two digits for each byte, so 16 on a 64-bit platform; longer text is refused even if the extra
  // digits are zeros.
  if (text.empty() || text.size() > 2 * sizeof(uintptr_t)) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out, 16);
  return ec == std::errc() && end == text.data() + text.size();
}

}  // namespace

platform::http::Handler PprofGuard(std::function<bool()> enabled, platform::http::Handler handler) {
  return [enabled = std::move(enabled), handler = std::move(handler)](Request& req, Response& res) {
    if (!enabled()) return platform::http::NotFound(res);
    handler(req, res);
  };
}

void PprofCmdline(Request&, Response& res) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The kernel puts a NUL after each argument, the last included; dropping that one leaves NULs
  // only between arguments. If the file cannot be read, the answer is an empty body.
  if (!args.empty() && args.back() == '\0') args.pop_back();
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = std::move(args);
}

base::Result<int> ProfileSeconds(const Request& req) {
  const std::optional<std::string> text = req.Query("seconds");
  if (!text || text->empty()) return kDefaultProfileSeconds;
  int seconds = 0;
  const auto [end, ec] = std::from_chars(text->data(), text->data() + text->size(), seconds);
  // from_chars skips no white space and takes no '+', and the end check catches trailing text:
  // "1.5" stops at the '.', "1s" at the 's'. A number too large for int is reported through ec.
  if (ec != std::errc() || end != text->data() + text->size() || seconds < 1 ||
      seconds > kMaxProfileSeconds) {
    return base::Error(fmt::format("invalid seconds {:?}: a whole number from 1 to {}", *text,
                                   kMaxProfileSeconds));
  }
  return seconds;
}

base::Result<std::string> TakeCpuProfile(std::chrono::milliseconds duration) {
  const int fd = PrivateFile();
  if (fd < 0) return base::Error(fmt::format("cpu profile: no file: {}", std::strerror(errno)));
  // Declared outside the inner scope so that the descriptor is still open when the finished
  // profile is read back.
  const FileCloser closer(fd);
  {
    // The profiler opens the file by name; this name reaches only the file behind fd.
    const ProfilerRun run(fmt::format("/proc/self/fd/{}", fd));
    if (!run.started()) return base::Error("cpu profile: the profiler did not start");
    // The profiler samples through timer signals, so this thread has nothing to do but wait.
    std::this_thread::sleep_for(duration);
  }
  // The end of the inner scope has run ProfilerStop, which writes out the samples still buffered;
  // reading before that would give an incomplete profile.
  auto bytes = osinfo::ReadFile(fmt::format("/proc/self/fd/{}", fd),
                                static_cast<int64_t>(kMaxProfileBytes));
  if (!bytes.ok()) return base::Error("cpu profile", bytes.error());
  // The reader stops at the first 4 KiB read past the bound: a profile that reached it is cut.
  if (bytes->size() >= kMaxProfileBytes) {
    return base::Error(fmt::format("cpu profile: more than {} bytes", kMaxProfileBytes));
  }
  return bytes;
}

void PprofProfile(Request& req, Response& res) {
  res.SetHeader("X-Content-Type-Options", "nosniff");
  const auto seconds = ProfileSeconds(req);
  // Checked before the lock, so a bad value gets its 400 even while another profile runs.
  if (!seconds.ok()) return platform::http::Fail(res, 400, seconds.error().Text());
  // Tried and not waited for: a second request is refused at once, where waiting could block its
  // worker for up to 600 seconds. The lock is held until the handler returns, so it also covers
  // reading the file back.
  const std::unique_lock lock(g_profile_mu, std::try_to_lock);
  // The profiler may also have been started from outside, by its environment variables.
  if (!lock.owns_lock() || ProfilingIsEnabledForAllThreads() != 0) {
    return platform::http::Fail(res, 409, "a CPU profile is already being taken");
  }
  auto profile = TakeCpuProfile(std::chrono::seconds(*seconds));
  if (!profile.ok()) return platform::http::Fail(res, 500, profile.error().Text());
  res.status = 200;
  res.SetHeader("Content-Type", "application/octet-stream");
  res.SetHeader("Content-Disposition", "attachment; filename=\"profile\"");
  res.body = std::move(*profile);
}

void PprofSymbol(Request& req, Response& res) {
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  const Symbolizer& symbolizer = ProcessSymbolizer();
  // A body, when there is one, wins over the query. The query string is split as it stands, so a
  // '+' in it works as a separator.
  const std::string_view list = req.body.empty() ? std::string_view(req.query) : req.body;
  std::string out;
  size_t from = 0;
  while (from < list.size()) {
    size_t to = list.find_first_of("+ \t\r\n", from);
    if (to == std::string_view::npos) to = list.size();
    const std::string_view word = list.substr(from, to - from);
    // Steps past the separator. After the last word this lies beyond the end and stops the loop;
    // neighbouring separators give empty words, which are skipped.
    from = to + 1;
    if (word.empty()) continue;
    uintptr_t addr = 0;
    if (!ParseAddress(word, addr)) {
      // One bad word fails the whole request, and the lines gathered so far are dropped.
      return platform::http::Fail(res, 400, fmt::format("invalid address {:?}", word));
    }
    const std::string name = symbolizer.FunctionName(reinterpret_cast<const void*>(addr));
    if (!name.empty()) out += fmt::format("{:#x}\t{}\n", addr, name);
  }
  res.status = 200;
  // The count is the answer to an empty list only. Addresses that name no function give an empty
  // body with status 200.
  res.body =
      list.empty() ? fmt::format("num_symbols: {}\n", symbolizer.SymbolCount()) : std::move(out);
}
void PprofTrace(Request&, Response& res) { NotAvailable(res, "trace: an execution trace"); }

void PprofIndex(Request& req, Response& res) {
  // REQUIRES: the path begins with kPrefix. The prefix is cut off by length without being
  // compared, so "/debug/pprof/heap" leaves "heap", and a path shorter than the prefix makes
  // substr throw.
  const std::string_view name = std::string_view(req.path).substr(kPrefix.size());
  if (name.empty()) return Index(res);
  if (name == "heap") return Heap(res);
  if (name == "goroutine") return StackDumpHandler(req, res);
  for (const std::string_view runtime_only : {"allocs", "block", "mutex", "threadcreate"}) {
    if (name == runtime_only) return NotAvailable(res, std::string(name) + ": this profile");
  }
  platform::http::Fail(res, 404, "Unknown profile\n");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace nodeprobe::handler
