/*
 * Tasks go from TryPost into a queue that the pool's threads drain in Run. One mutex guards the
 * queue, the counters and the thread list, and it is released while a task runs. A thread that
 * ends leaves its own handle behind for the next one to join, so the destructor has just the last
 * handle to join.
 */
#include "platform/http/worker_pool.h"

#include <algorithm>
#include <system_error>
#include <utility>

namespace platform::http {

WorkerPool::WorkerPool(unsigned max_threads, size_t max_waiting,
                       std::chrono::milliseconds idle_time)
    : max_threads_(std::max(1u, max_threads)),
      max_held_(max_threads_ + max_waiting),
      idle_time_(idle_time) {}

WorkerPool::~WorkerPool() {
  std::unique_lock<std::mutex> lock(mu_);
  stopping_ = true;
  work_.notify_all();
  all_ended_.wait(lock, [this] { return threads_.empty(); });
  std::thread last = std::move(ended_);
  lock.unlock();
  if (last.joinable()) last.join();
}

bool WorkerPool::TryPost(std::function<void()> task) {
  std::lock_guard<std::mutex> lock(mu_);
  if (stopping_ || held_ >= max_held_) return false;
  queue_.push_back(std::move(task));
  ++held_;
  // Threads already waken for earlier tasks are not idle for this one.
  if (queue_.size() <= idle_ || threads_.size() >= max_threads_) {
    // The queue already includes the new task, and idle_ drops only once a woken thread holds mu_
    // again. With one idle thread, a first post finds 1 <= 1 and wakes it; a second right behind
    // it finds 2 > 1 and starts a thread.
    work_.notify_one();
    return true;
  }
  try {
    threads_.emplace_back();
    const Threads::iterator self = std::prev(threads_.end());
    // The new thread takes mu_ first, so it finds its handle stored.
    *self = std::thread([this, self] { Run(self); });
  } catch (const std::system_error&) {
    // With other threads alive the task stays queued, since each of them looks at the queue again
    // before it waits or ends.
    threads_.pop_back();
    if (threads_.empty()) {
      // Nothing would ever run it.
      queue_.pop_back();
      --held_;
      return false;
    }
  }
  return true;
}

size_t WorkerPool::threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size();
}

size_t WorkerPool::idle_threads() const {
  std::lock_guard<std::mutex> lock(mu_);
  return idle_;
}

void WorkerPool::Run(Threads::iterator self) {
  std::unique_lock<std::mutex> lock(mu_);
  for (;;) {
    if (!queue_.empty()) {
      std::function<void()> task = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      try {
        task();
      } catch (...) {
      }
      // Destroys the captures without the lock and before held_ drops, so they are gone when the
      // task's place is given away.
      task = nullptr;
      lock.lock();
      --held_;
      continue;
    }
    if (stopping_) break;
    ++idle_;
    const bool woken =
        work_.wait_for(lock, idle_time_, [this] { return !queue_.empty() || stopping_; });
    --idle_;
    // A stop counts as woken, so the loop goes round and empties the queue before it ends.
    if (!woken) break;
  }
  // A thread cannot join itself, so it parks its handle and joins the one parked before.
  std::thread previous = std::exchange(ended_, std::move(*self));
  threads_.erase(self);
  if (threads_.empty()) all_ended_.notify_all();
  lock.unlock();
  if (previous.joinable()) previous.join();
}

}  // namespace platform::http
