#pragma once

#include <optional>
#include <string>
#include <vector>

#include "platform/format/line_writer.h"
#include "tests/support/logcapture/captured_output.h"

namespace tests::support {

struct CaptureOptions {
  // A private writer (writer()) in place of the process-wide LineWriter::Std().
  bool own_writer = false;
  // The writer's date and time prefix; Std() gets it back on when the capture ends.
  bool date_prefix = true;
};

// Lines exactly as the code under test wrote them, from a writer of their own.
inline constexpr CaptureOptions kOwnUndatedWriter{.own_writer = true, .date_prefix = false};

// Sends a line writer's lines to memory while it lives. By default that writer is the
// process-wide one, whose destination goes back to standard error afterwards.
// Writes require external synchronization.
class CapturedLines {
 public:
  explicit CapturedLines(CaptureOptions options = {});
  ~CapturedLines();
  CapturedLines(const CapturedLines&) = delete;
  CapturedLines& operator=(const CapturedLines&) = delete;

  // The writer being captured; it lives as long as this object.
  platform::format::LineWriter& writer() {
    return own_ ? *own_ : platform::format::LineWriter::Std();
  }

  std::string Text() const { return output_.Text(); }
  // The complete lines written, without their newlines.
  std::vector<std::string> Lines() const { return output_.Lines(); }
  // What was written since the previous Drain().
  std::string Drain() { return output_.Drain(); }

 private:
  CaptureOptions options_;
  CapturedOutput output_;
  std::optional<platform::format::LineWriter> own_;
};

}  // namespace tests::support
