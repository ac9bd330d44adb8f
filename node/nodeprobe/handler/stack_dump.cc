/*
 * Collects the call stack of each thread listed in /proc/self/task and prints the stacks grouped
 * by equality. The collector signals one thread at a time and waits on a semaphore while that
 * thread's handler writes its own backtrace into the shared g_capture. The target field decides
 * who owns the buffer, so it is set before the signal goes out and settled again before the next
 * thread is asked. Formatting works on finished copies and needs none of this shared state.
 */
#include "node/nodeprobe/handler/stack_dump.h"

#include <dirent.h>
#include <execinfo.h>
#include <fmt/format.h>
#include <semaphore.h>
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <map>
#include <mutex>

#include "node/nodeprobe/handler/symbolizer.h"

namespace nodeprobe::handler {

namespace {

constexpr int kMaxFrames = 64;
// The handler's own frame and the signal trampoline above it.
constexpr int kSignalFrames = 2;

// glibc computes SIGRTMIN at run time, as it keeps some real-time signals for itself, so this
// cannot be a constant.
int DumpSignal() { return SIGRTMIN + 3; }

pid_t ThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// The one capture in progress: the target thread claims it (so a late answer of a thread that
// timed out cannot write into another thread's capture), fills the frames and posts.
struct Capture {
  // 0 while idle, a thread id while that thread is awaited, -1 once the thread has claimed the
  // capture.
  std::atomic<pid_t> target{0};
  void* frames[kMaxFrames];
  int depth = 0;
  sem_t done;
};
Capture g_capture;

void OnDumpSignal(int) {
  // The calls below may change errno, which the interrupted code may be about to read.
  const int saved = errno;
  pid_t self = ThreadId();
  if (g_capture.target.compare_exchange_strong(self, -1)) {
    g_capture.depth = backtrace(g_capture.frames, kMaxFrames);
    sem_post(&g_capture.done);
  }
  errno = saved;
}

// Installs the handler once; the first backtrace() loads its unwinder, which is not safe inside
// a signal handler, so it is taken here.
void Install() {
  static std::once_flag once;
  std::call_once(once, [] {
    sem_init(&g_capture.done, 0, 0);
    void* warm[2];
    backtrace(warm, 2);
    struct sigaction sa {};
    sa.sa_handler = OnDumpSignal;
    // System calls that can be restarted then resume after the dump signal instead of failing with
    // EINTR in unrelated code.
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(DumpSignal(), &sa, nullptr);
  });
}

std::vector<int> ThreadIds() {
  std::vector<int> tids;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return tids;
  while (const dirent* e = ::readdir(dir)) {
    if (e->d_name[0] >= '0' && e->d_name[0] <= '9') tids.push_back(std::atoi(e->d_name));
  }
  ::closedir(dir);
  std::sort(tids.begin(), tids.end());
  return tids;
}

std::string ThreadName(int tid) {
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/comm");
  std::string name;
  std::getline(in, name);
  return name;
}

std::vector<void*> CaptureOther(pid_t tid, std::chrono::milliseconds wait) {
  g_capture.depth = 0;
  g_capture.target.store(tid);
  // Fails, for example, when the thread has exited since it was listed; no handler will post then,
  // so waiting would be pointless.
  if (::syscall(SYS_tgkill, ::getpid(), tid, DumpSignal()) != 0) {
    g_capture.target.store(0);
    return {};
  }
  timespec deadline{};
  // sem_timedwait rather than sem_clockwait: ThreadSanitizer intercepts only the former.
  clock_gettime(CLOCK_REALTIME, &deadline);
  const auto ns =
      deadline.tv_nsec + std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
  // tv_nsec must stay below one second: 900000000 ns plus 200 ms gives 1100000000, so one second
  // is carried and 100000000 stays.
  deadline.tv_sec += ns / 1000000000;
  deadline.tv_nsec = ns % 1000000000;
  while (sem_timedwait(&g_capture.done, &deadline) != 0) {
    if (errno == EINTR) continue;
    // Timed out: take the capture back unless the thread has just claimed it.
    pid_t expected = tid;
    if (g_capture.target.compare_exchange_strong(expected, 0)) return {};
    // The handler has put -1 in target and is about to post. That post has to be consumed here, or
    // the next capture would find the semaphore raised and read frames too early. The loop repeats
    // waits that a signal interrupts.
    while (sem_wait(&g_capture.done) != 0) {
    }
    break;
  }
  g_capture.target.store(0);
  // A depth of 10 leaves 8 frames; a depth of 1 skips just 1, so the range never starts beyond its
  // end.
  const int skip = std::min(kSignalFrames, g_capture.depth);
  return std::vector<void*>(g_capture.frames + skip, g_capture.frames + g_capture.depth);
}

}  // namespace

std::vector<ThreadStack> CaptureAllThreads(std::chrono::milliseconds wait) {
  static std::mutex one_at_a_time;
  std::lock_guard lock(one_at_a_time);
  Install();
  const pid_t self = ThreadId();
  std::vector<ThreadStack> out;
  for (const int tid : ThreadIds()) {
    ThreadStack t{tid, ThreadName(tid), {}};
    if (tid == self) {
      void* frames[kMaxFrames];
      const int n = backtrace(frames, kMaxFrames);
      // Drops this function's own frame; the minimum keeps the range valid when backtrace returns
      // 0.
      t.frames.assign(frames + std::min(n, 1), frames + n);
    } else {
      t.frames = CaptureOther(tid, wait);
    }
    out.push_back(std::move(t));
  }
  return out;
}

std::string FormatStackDump(const std::vector<ThreadStack>& threads) {
  // The whole address list is the key, so threads share a block when every return address matches.
  // Threads that did not answer share the empty key.
  std::map<std::vector<void*>, std::vector<const ThreadStack*>> groups;
  for (const auto& t : threads) groups[t.frames].push_back(&t);
  std::vector<const decltype(groups)::value_type*> order;
  for (const auto& g : groups) order.push_back(&g);
  // Stability keeps blocks of equal count in the map's key order.
  std::stable_sort(order.begin(), order.end(),
                   [](auto* a, auto* b) { return a->second.size() > b->second.size(); });

  static const Symbolizer symbolizer;
  std::string out =
      fmt::format("threads: total {}, {} distinct stacks\n", threads.size(), groups.size());
  for (const auto* g : order) {
    out += fmt::format("\n{} @", g->second.size());
    for (const void* f : g->first) out += fmt::format(" {}", f);
    out += '\n';
    for (const auto* t : g->second) out += fmt::format("# thread {} {}\n", t->tid, t->name);
    if (g->first.empty()) out += "#\t(no stack: the thread did not answer)\n";
    for (const void* f : g->first) out += fmt::format("#\t{}\t{}\n", f, symbolizer.Describe(f));
  }
  return out;
}

void StackDumpHandler(platform::http::Request&, platform::http::Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain");
  res.body = FormatStackDump(CaptureAllThreads());
}

}  // namespace nodeprobe::handler
