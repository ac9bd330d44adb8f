#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <vector>

namespace agent::text {

// A first-in first-out queue with fixed room. Producers wait while it is full; the consumer takes
// everything it holds at once and so makes room for all waiting producers.
// Thread-safe.
template <typename T>
class BoundedQueue {
 public:
  explicit BoundedQueue(size_t capacity) : capacity_(capacity) {}
  BoundedQueue(const BoundedQueue&) = delete;
  BoundedQueue& operator=(const BoundedQueue&) = delete;

  // Waits while the queue holds `capacity` items.
  void Push(T item) {
    std::unique_lock<std::mutex> lock(mu_);
    room_.wait(lock, [this] { return items_.size() < capacity_; });
    items_.push_back(std::move(item));
  }

  // Every item queued at this moment, in queue order; items pushed meanwhile stay for the next
  // call.
  std::vector<T> TakeAll() {
    std::vector<T> out;
    {
      std::lock_guard<std::mutex> lock(mu_);
      out.reserve(items_.size());
      for (T& item : items_) out.push_back(std::move(item));
      items_.clear();
    }
    room_.notify_all();
    return out;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> lock(mu_);
    return items_.size();
  }

 private:
  const size_t capacity_;
  mutable std::mutex mu_;
  std::condition_variable room_;
  std::deque<T> items_;  // guarded by mu_
};

}  // namespace agent::text
