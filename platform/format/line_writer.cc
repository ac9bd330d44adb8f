/*
 * Builds each log line once, then writes it to every current destination while holding one mutex.
 * The setters take the same mutex, so a line never goes partly to an old set of destinations and
 * partly to a new one. Shared ownership keeps a descriptor open as long as a list still names it.
 */
#include "platform/format/line_writer.h"

#include <unistd.h>

#include <cerrno>
#include <ctime>

namespace platform::format {

// The constructor is private, which std::make_shared could not reach, hence the plain new.
std::shared_ptr<OutputFile> OutputFile::Borrow(int fd) {
  return std::shared_ptr<OutputFile>(new OutputFile(fd, false));
}

std::shared_ptr<OutputFile> OutputFile::Own(int fd) {
  return std::shared_ptr<OutputFile>(new OutputFile(fd, true));
}

std::shared_ptr<OutputFile> OutputFile::Stdout() {
  static const std::shared_ptr<OutputFile> out = Borrow(STDOUT_FILENO);
  return out;
}

std::shared_ptr<OutputFile> OutputFile::Stderr() {
  static const std::shared_ptr<OutputFile> err = Borrow(STDERR_FILENO);
  return err;
}

OutputFile::~OutputFile() {
  if (owned_ && fd_ >= 0) ::close(fd_);
}

bool OutputFile::Write(std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      // A signal arrived before any byte was written, so the same bytes are tried again.
      if (errno == EINTR) continue;
      int none = 0;
      // Succeeds only while the stored value is 0, so later failures do not replace the first
      // errno.
      first_error_.compare_exchange_strong(none, errno, std::memory_order_relaxed);
      return false;
    }
    bytes.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

LineWriter& LineWriter::Std() {
  static LineWriter* writer = new LineWriter();  // never destroyed: tasks may log during exit
  return *writer;
}

LineWriter::LineWriter() : requested_{OutputFile::Stderr()} {}

void LineWriter::SetOutput(std::vector<std::shared_ptr<OutputFile>> outputs) {
  std::lock_guard<std::mutex> lock(mu_);
  requested_ = std::move(outputs);
}

void LineWriter::Pin(std::vector<std::shared_ptr<OutputFile>> outputs) {
  std::lock_guard<std::mutex> lock(mu_);
  pinned_ = std::move(outputs);
  // A separate flag lets an empty pinned list count as pinned, which discards lines.
  is_pinned_ = true;
}

void LineWriter::Unpin() {
  std::lock_guard<std::mutex> lock(mu_);
  pinned_.clear();
  is_pinned_ = false;
}

std::vector<std::shared_ptr<OutputFile>> LineWriter::Outputs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return is_pinned_ ? pinned_ : requested_;
}

void LineWriter::SetDatePrefix(bool on) {
  std::lock_guard<std::mutex> lock(mu_);
  date_prefix_ = on;
}

// Takes no lock, because Output calls it while already holding the non-recursive mutex.
std::string LineWriter::Prefix() const {
  time_t now = ::time(nullptr);
  struct tm local {};
  ::localtime_r(&now, &local);
  char buf[32];
  size_t n = ::strftime(buf, sizeof(buf), "%Y/%m/%d %H:%M:%S ", &local);
  return std::string(buf, n);
}

void LineWriter::Output(std::string_view text) {
  std::lock_guard<std::mutex> lock(mu_);
  std::string line = date_prefix_ ? Prefix() : std::string();
  line += text;
  if (line.empty() || line.back() != '\n') line += '\n';
  for (const auto& out : is_pinned_ ? pinned_ : requested_) (void)out->Write(line);
}

}  // namespace platform::format
