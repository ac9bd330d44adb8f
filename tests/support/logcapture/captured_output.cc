/*
 * Keeps what a writer emits in an anonymous memory file and reads it back by offset. Lines() and
 * Drain() both build on Text(), which rereads the file from its start.
 */
#include "tests/support/logcapture/captured_output.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace tests::support {

CapturedOutput::CapturedOutput() : fd_(::memfd_create("captured-lines", MFD_CLOEXEC)) {
  // The duplicate is closed independently of fd_, so the contents stay readable here whatever
  // becomes of the writer's descriptor.
  int writer_fd = fd_ < 0 ? -1 : ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (writer_fd < 0) {
    std::perror("captured output");
    std::abort();
  }
  out_ = platform::format::OutputFile::Own(writer_fd);
}

CapturedOutput::~CapturedOutput() { ::close(fd_); }

std::string CapturedOutput::Text() const {
  std::string text;
  char buf[4096];
  for (off_t at = 0;;) {
    // The two descriptors share one file offset; pread leaves it alone, where a plain read would
    // move the place of the next write.
    ssize_t n = ::pread(fd_, buf, sizeof buf, at);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
    at += n;
  }
  return text;
}

std::vector<std::string> CapturedOutput::Lines() const {
  std::vector<std::string> lines;
  std::string text = Text();
  size_t start = 0;
  for (size_t nl; (nl = text.find('\n', start)) != std::string::npos; start = nl + 1) {
    lines.push_back(text.substr(start, nl - start));
  }
  return lines;
}

std::string CapturedOutput::Drain() {
  std::string text = Text();
  // With 10 bytes drained earlier and 25 written by now, this returns the last 15.
  std::string fresh = text.substr(std::min(drained_, text.size()));
  drained_ = text.size();
  return fresh;
}

}  // namespace tests::support
