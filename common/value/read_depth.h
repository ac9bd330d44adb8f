#pragma once

namespace common::value {

// Deepest nesting of lists and maps that a reader accepts. Legitimate records nest two or three
// levels; the bound keeps a hostile body from overflowing the stack through recursive reads.
inline constexpr int kMaxReadDepth = 64;

// Counts one level of container nesting on this thread for as long as it lives. The container
// readers hold one while they read their elements, so the count covers every way into them
// (ReadValue, a pack body, a container's own Read).
// Raises common::util::Exception when the level would exceed kMaxReadDepth.
class ReadDepthGuard {
 public:
  ReadDepthGuard();
  ~ReadDepthGuard();
  ReadDepthGuard(const ReadDepthGuard&) = delete;
  ReadDepthGuard& operator=(const ReadDepthGuard&) = delete;
};

}  // namespace common::value
