#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace agentlib::logutil {

// Folds repeated identical log lines so that a task failing in a loop cannot flood the log: the
// first copy of a line is written, later copies within the window are only counted, and once the
// window has passed the count is written as "repeated N times: " and the line. Pending counts are
// written by the next call of Fold for any line; a line written once in a window costs nothing
// further. At most `capacity` distinct lines are tracked; beyond that the oldest is forgotten
// (its pending count written).
// Thread-safe.
class RepeatFolder {
 public:
  using Clock = std::chrono::steady_clock;
  struct Options {
    std::chrono::milliseconds window{60000};
    size_t capacity = 32;
    std::function<Clock::time_point()> now = Clock::now;
  };

  RepeatFolder() : RepeatFolder(Options{}) {}
  explicit RepeatFolder(Options options) : options_(std::move(options)) {}

  // The lines to write now for `line`, in order: due counts of other lines, then `line` itself
  // unless it is folded.
  std::vector<std::string> Fold(const std::string& line);

 private:
  struct Seen {
    Clock::time_point since;
    uint64_t folded = 0;
  };

  // REQUIRES: mu_ is held.
  void FlushDue(Clock::time_point now, std::vector<std::string>& out);

  const Options options_;
  std::mutex mu_;
  std::map<std::string, Seen> seen_;  // guarded by mu_
};

}  // namespace agentlib::logutil
