/*
 * Decides which log lines to write now and which only to count. Fold works under one lock in a
 * fixed order: it closes the windows that have passed, looks the line up, and makes room only for
 * a new one. No timer runs, so a count waits for a later call.
 */
#include "node/agentlib/logutil/repeat_folder.h"

#include <algorithm>

namespace agentlib::logutil {

namespace {

std::string CountLine(uint64_t folded, const std::string& line) {
  return "repeated " + std::to_string(folded) + " times: " + line;
}

}  // namespace

void RepeatFolder::FlushDue(Clock::time_point now, std::vector<std::string>& out) {
  for (auto it = seen_.begin(); it != seen_.end();) {
    // Copies do not move since, so even a steady stream of them comes due. An age equal to the
    // window is already due.
    if (now - it->second.since < options_.window) {
      ++it;
      continue;
    }
    if (it->second.folded > 0) out.push_back(CountLine(it->second.folded, it->first));
    it = seen_.erase(it);
  }
}

std::vector<std::string> RepeatFolder::Fold(const std::string& line) {
  std::vector<std::string> out;
  std::lock_guard<std::mutex> lock(mu_);
  Clock::time_point now = options_.now();
  // Must come before the lookup: an expired entry is erased here, so its line counts as new and is
  // written again after its count.
  FlushDue(now, out);
  auto it = seen_.find(line);
  if (it != seen_.end()) {
    ++it->second.folded;
    return out;
  }
  // A capacity of 0 counts as 1; otherwise min_element on an empty map would give end(), which
  // must not be dereferenced.
  if (seen_.size() >= std::max<size_t>(options_.capacity, 1)) {
    auto oldest = std::min_element(seen_.begin(), seen_.end(), [](const auto& a, const auto& b) {
      return a.second.since < b.second.since;
    });
    if (oldest->second.folded > 0) out.push_back(CountLine(oldest->second.folded, oldest->first));
    seen_.erase(oldest);
  }
  seen_.emplace(line, Seen{now, 0});
  out.push_back(line);
  return out;
}

}  // namespace agentlib::logutil
