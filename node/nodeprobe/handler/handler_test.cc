/*
 * Tests the stack dump of all threads and the check on container ids. The dump test parks threads
 * in known places, captures them, and lets them go before it checks the text, so that a failed
 * check leaves no thread waiting. The id test is a plain table of inputs and verdicts.
 */
#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/nodeprobe/handler/container_id.h"
#include "node/nodeprobe/handler/stack_dump.h"

namespace nodeprobe::handler {
namespace {

std::mutex g_mu;
std::condition_variable g_cv;
// Guarded by g_mu; the wait tests it, so a wakeup that comes early or without cause does no harm.
bool g_release = false;

// Kept out of line so that it has a frame of its own to be found by name.
__attribute__((noinline)) void ParkedInKnownFunction() {
  std::unique_lock lock(g_mu);
  g_cv.wait(lock, [] { return g_release; });
}

TEST(StackDump, GroupsIdenticalStacksAndNamesThem) {
  g_release = false;
  std::vector<std::thread> parked;
  for (int i = 0; i < 3; ++i) {
    parked.emplace_back([] {
      pthread_setname_np(pthread_self(), "parked");
      ParkedInKnownFunction();
    });
  }
  // A thread that blocks every signal cannot answer: it is listed without frames.
  std::mutex deaf_mu;
  deaf_mu.lock();
  std::thread deaf([&] {
    sigset_t all;
    sigfillset(&all);
    pthread_sigmask(SIG_BLOCK, &all, nullptr);
    pthread_setname_np(pthread_self(), "deaf");
    std::lock_guard wait(deaf_mu);
  });
  // Gives the threads time to set their names and block.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));

  const auto threads = CaptureAllThreads(std::chrono::milliseconds(50));
  const std::string dump = FormatStackDump(threads);
  {
    std::lock_guard lock(g_mu);
    g_release = true;
  }
  g_cv.notify_all();
  for (auto& t : parked) t.join();
  deaf_mu.unlock();
  deaf.join();

  // Three parked threads, the deaf one and the thread running the test.
  EXPECT_GE(threads.size(), 5u);
  EXPECT_EQ(dump.rfind("threads: total ", 0), 0u);
  EXPECT_NE(dump.find("\n3 @ "), std::string::npos) << dump;
  EXPECT_NE(dump.find("# thread "), std::string::npos);
  EXPECT_NE(dump.find(" parked\n"), std::string::npos);
  EXPECT_NE(dump.find("ParkedInKnownFunction()"), std::string::npos) << dump;
  EXPECT_NE(dump.find(" deaf\n#\t(no stack: the thread did not answer)"), std::string::npos)
      << dump;
  EXPECT_NE(dump.find("GroupsIdenticalStacksAndNamesThem"), std::string::npos) << dump;
}

TEST(ContainerId, UnsafeIdsNeverReachAPath) {
  struct Case {
    std::string id;
    bool safe;
  } cases[] = {
      {"3f2a9c", true}, {"my-container_1.x", true},
      {"", false},      {".", false},
      {"..", false},    {"a/b", false},
      {"a\\b", false},  {std::string("a\0b", 3), false},
      {"...", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(IsSafeContainerId(c.id), c.safe);
  }
}

}  // namespace
}  // namespace nodeprobe::handler
