/*
 * Gives a test a line writer and lets it read back what was written, as one text or split into
 * lines. The writer borrows the descriptor of an in-memory file that this class opens and closes.
 * Each read starts again at the beginning of the file, so it returns everything written so far.
 */
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/format/line_writer.h"

namespace controlplane::testing {

// A line writer for tests whose lines (without the date prefix) land in an in-memory file.
class LogCapture {
 public:
  LogCapture() : fd_(memfd_create("log", MFD_CLOEXEC)) {
    writer_.SetDatePrefix(false);
    writer_.SetOutput({platform::format::OutputFile::Borrow(fd_)});
  }
  ~LogCapture() { close(fd_); }
  // A copy would close the same descriptor a second time.
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  platform::format::LineWriter& writer() { return writer_; }

  std::string Text() const {
    std::string out;
    char buf[4096];
    for (off_t at = 0;;) {
      // pread takes its own offset and leaves the file's position alone, so reading between two
      // writes does not move where the next one lands.
      ssize_t n = pread(fd_, buf, sizeof buf, at);
      if (n <= 0) break;
      out.append(buf, static_cast<size_t>(n));
      at += n;
    }
    return out;
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> lines;
    std::string text = Text();
    size_t start = 0;
    // Text after the last line feed is left out: "a\nb" gives only "a".
    for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
      lines.push_back(text.substr(start, nl - start));
    }
    return lines;
  }

 private:
  int fd_;
  platform::format::LineWriter writer_;
};

}  // namespace controlplane::testing
