#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/pack/log_sink_pack.h"

namespace agent::logsink {

// The longest line forwarded; the rest of a longer line is cut off.
inline constexpr size_t kMaxLineBytes = 64 * 1024;

// Who the log packs are from; the configuration observer replaces it whole.
struct Identity {
  int64_t pcode = 0;
  int32_t oid = 0;
  std::string onode_name = {};
};

// The container a stream belongs to.
struct ContainerRef {
  std::string id = {};
  std::string ns = {};
  std::string pod = {};
  std::string name = {};
};

// One "container_stdout" LogSinkPack with the container's eight tags.
std::unique_ptr<common::pack::LogSinkPack> CreateLogSink(const Identity& who, const ContainerRef& c,
                                                         int64_t line_no, std::string content,
                                                         int64_t now_ms);

// Nanoseconds since the Unix epoch of an RFC 3339 time ("2024-05-01T10:00:00.123456789Z",
// or with an offset such as "+02:00"); none when malformed, when a field is out of its range
// (a sign, month 13, February 30, hour 24, second 60, offset 24:00) or when the time does not
// fit in 64-bit nanoseconds (before 1677-09-21, after 2262-04-11). Safe on any bytes.
std::optional<int64_t> ParseRfc3339(std::string_view text);

// A line of a stream asked for with time stamps: the stamp, then one blank, then the content.
struct StampedLine {
  std::string_view stamp;  // empty when the line has no readable stamp
  int64_t at_ns = 0;
  std::string_view content;
};
StampedLine SplitStamp(std::string_view line);

// Where a container's stream stopped: the stamp of the last line taken and how many lines
// carried exactly that stamp, so that a stream restarted from that time skips what it already
// gave. Writes require external synchronization.
class Cursor {
 public:
  // True when the line is new; then it becomes the last line taken.
  bool Take(const StampedLine& line);
  // Call before reading a restarted stream from SinceTime().
  void Restart() { skip_same_ = same_; }
  // The stamp to restart from, or empty when no stamped line was taken yet.
  const std::string& SinceTime() const { return since_; }

 private:
  std::string since_;
  int64_t last_ns_ = 0;
  int64_t same_ = 0;       // lines taken with the stamp last_ns_
  int64_t skip_same_ = 0;  // lines with the stamp last_ns_ still to skip after a restart
};

}  // namespace agent::logsink
