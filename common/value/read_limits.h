#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>

namespace common::value {

// Deepest nesting of lists and maps that a reader accepts. Legitimate records nest two or three
// levels; the bound keeps a hostile body from overflowing the stack through recursive reads.
inline constexpr int kMaxReadDepth = 64;

// Counts one level of container nesting on this thread for as long as it lives. The container
// readers hold one while they read their elements, so the count covers every way into them
// (ReadValue, a pack body, a container's own Read).
// Raises common::util::Exception when the level would exceed kMaxReadDepth.
// It counts the current thread's level alone, so it needs no synchronization.
class ReadDepthGuard {
 public:
  ReadDepthGuard();
  ~ReadDepthGuard();
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
};

// How many elements a reader may reserve room for before reading `count` of them, each at least
// `min_bytes` long, from `available` bytes: never more than the input can hold, and never more
// than a few pages' worth, so that a claimed count costs memory only as its elements arrive.
inline size_t ReserveHint(int64_t count, int64_t available, int64_t min_bytes) {
  constexpr int64_t kMaxHint = 1024;
  const int64_t hint = std::min({count, available / min_bytes, kMaxHint});
  return static_cast<size_t>(std::max<int64_t>(0, hint));
}

}  // namespace common::value
