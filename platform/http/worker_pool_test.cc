/*
 * These tests drive the pool through TryPost and watch it through its thread counters and through
 * promises and atomics set by the tasks. They cover the bound on held tasks, the reuse and ending
 * of idle threads, and a task that throws. What happens on other threads is polled with
 * Eventually, because a counter may change a little after the task that caused it.
 */
#include "platform/http/worker_pool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace platform::http {
namespace {

using namespace std::chrono_literals;

// Waits up to two seconds for `done`.
template <typename F>
bool Eventually(F done) {
  const auto end = std::chrono::steady_clock::now() + 2s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(WorkerPool, HoldsUpToItsBoundAndStartsAThreadPerTaskOnlyWhenAllAreBusy) {
  struct Case {
    unsigned threads;
    size_t waiting;
  } cases[] = {{1, 0}, {1, 2}, {8, 0}, {3, 5}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + std::to_string(c.waiting) + " waiting");
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<size_t> started{0}, finished{0};
    {
      WorkerPool pool(c.threads, c.waiting, 10s);
      // Fills the pool exactly: with 3 threads and 5 waiting, eight tasks are taken and the ninth
      // is refused.
      for (size_t i = 0; i < c.threads + c.waiting; ++i) {
        EXPECT_TRUE(pool.TryPost([&] {
          started.fetch_add(1);
          // Keeps each started task on its thread until the release, so the counts below hold
          // still.
          released.wait();
          finished.fetch_add(1);
        }));
      }
      // Every thread runs a task of its own; the rest wait, and nothing more is taken.
      EXPECT_TRUE(Eventually([&] { return started.load() == c.threads; }));
      EXPECT_EQ(pool.threads(), c.threads);
      EXPECT_FALSE(pool.TryPost([] {}));
      release.set_value();
      EXPECT_TRUE(Eventually([&] { return finished.load() == c.threads + c.waiting; }));
      // Room again once they are done.
      EXPECT_TRUE(Eventually([&] { return pool.TryPost([&] { finished.fetch_add(1); }); }));
    }
    // The inner scope has ended, so the destructor has run the extra task too: 3 + 5 + 1 = 9 in
    // the last case.
    EXPECT_EQ(finished.load(), c.threads + c.waiting + 1) << "the pool ends after its tasks";
  }
}

TEST(WorkerPool, ReusesAnIdleThreadAndEndsItAfterTheIdleTime) {
  WorkerPool pool(64, 0, 100ms);
  EXPECT_EQ(pool.threads(), 0u) << "no thread before it is needed";
  std::thread::id first;
  for (int i = 0; i < 50; ++i) {
    std::promise<std::thread::id> ran_on;
    ASSERT_TRUE(pool.TryPost([&] { ran_on.set_value(std::this_thread::get_id()); }));
    const std::thread::id id = ran_on.get_future().get();
    if (i == 0) first = id;
    ASSERT_EQ(id, first) << "task " << i;
    // Back to waiting, so the next task takes it.
    ASSERT_TRUE(Eventually([&] { return pool.idle_threads() == 1; }));
    ASSERT_EQ(pool.threads(), 1u);
  }
  // With no more posts the 100 ms idle time runs out and the thread ends; the next post has to
  // start a new one.
  EXPECT_TRUE(Eventually([&] { return pool.threads() == 0; }));
  std::promise<void> again;
  ASSERT_TRUE(pool.TryPost([&] { again.set_value(); }));
  EXPECT_EQ(again.get_future().wait_for(2s), std::future_status::ready);
}

TEST(WorkerPool, ATaskThatThrowsEndsOnlyItself) {
  // With one thread at most, the second task can run only after the throwing one is done with.
  WorkerPool pool(1, 4, 10s);
  std::promise<void> done;
  ASSERT_TRUE(pool.TryPost([] { throw std::runtime_error("boom"); }));
  ASSERT_TRUE(pool.TryPost([&] { done.set_value(); }));
  EXPECT_EQ(done.get_future().wait_for(2s), std::future_status::ready);
}

}  // namespace
}  // namespace platform::http
