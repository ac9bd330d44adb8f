#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
#include <thread>

namespace platform::http {

// Runs tasks on threads that are started when every thread is busy, up to `max_threads`, and
// reused while they have work; a thread idle for `idle_time` ends. At most `max_threads` +
// `max_waiting` tasks are held (running or waiting) at once. With `max_waiting` 0 every task
// runs at once on a thread of its own, so no task waits behind another.
// Thread-safe.
class WorkerPool {
 public:
  WorkerPool(unsigned max_threads, size_t max_waiting, std::chrono::milliseconds idle_time);
  // Runs the tasks already taken, then joins every thread.
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Takes the task, or returns false (and drops it) when the pool holds its bound already or no
  // thread can be started to run it. A task that throws ends only itself.
  [[nodiscard]] bool TryPost(std::function<void()> task);

  // Threads alive now, and those of them waiting for work.
  size_t threads() const;
  size_t idle_threads() const;

 private:
  using Threads = std::list<std::thread>;
  void Run(Threads::iterator self);

  const unsigned max_threads_;
  const size_t max_held_;
  const std::chrono::milliseconds idle_time_;
  mutable std::mutex mu_;
  std::condition_variable work_;
  std::condition_variable all_ended_;
  std::deque<std::function<void()>> queue_;  // guarded by mu_
  size_t held_ = 0;                          // guarded by mu_; running and waiting tasks
  size_t idle_ = 0;                          // guarded by mu_; threads waiting for work
  bool stopping_ = false;                    // guarded by mu_
  Threads threads_;                          // guarded by mu_
  // The last thread that ended, joined by the next one to end (or the destructor), so that at
  // most one ended thread is not yet joined.
  std::thread ended_;  // guarded by mu_
};

}  // namespace platform::http
