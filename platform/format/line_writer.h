#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/format/format.h"

namespace platform::format {

// One destination of the line writer: a file descriptor, either borrowed (standard output and
// error, never closed here) or owned (closed when the last holder lets it go, so a line writer
// that still holds it never writes to a reused descriptor number).
// Thread-safe.
class OutputFile {
 public:
  static std::shared_ptr<OutputFile> Borrow(int fd);
  static std::shared_ptr<OutputFile> Own(int fd);
  static std::shared_ptr<OutputFile> Stdout();
  static std::shared_ptr<OutputFile> Stderr();

  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;
  ~OutputFile();

  // Writes every byte, repeating partial writes; false when a write fails.
  bool Write(std::string_view bytes);
  int fd() const { return fd_; }
  // The errno of the first Write that failed, or 0: a writer that goes on past a failed
  // destination lets its owner say afterwards that this one missed lines.
  int FirstError() const { return first_error_.load(std::memory_order_relaxed); }

 private:
  OutputFile(int fd, bool owned) : fd_(fd), owned_(owned) {}

  const int fd_;
  const bool owned_;
  std::atomic<int> first_error_{0};
};

// The process-wide standard line output (Go's standard logger): every line gets the local date and
// time prefix "YYYY/MM/DD HH:MM:SS " and goes, whole, to each destination in turn; a failed write
// to one (a full log volume) does not keep it from the others, standard output above all. The
// initial destination is standard error.
// A program may pin destinations (diagtool's output file followed by standard output): while
// pinned, SetOutput only records what the logger asked for, and Unpin restores that.
// Lines and changes of destination are serialized.
// Thread-safe.
class LineWriter {
 public:
  // The one process-wide writer.
  static LineWriter& Std();

  LineWriter();
  LineWriter(const LineWriter&) = delete;
  LineWriter& operator=(const LineWriter&) = delete;

  void SetOutput(std::vector<std::shared_ptr<OutputFile>> outputs);
  void Pin(std::vector<std::shared_ptr<OutputFile>> outputs);
  void Unpin();
  // The destinations lines go to now (the pinned ones while pinned).
  std::vector<std::shared_ptr<OutputFile>> Outputs() const;

  // Switches the date and time prefix (on from start).
  void SetDatePrefix(bool on);

  // Writes the prefix and the text, adding a newline only when the text lacks one (Go's
  // log.Output).
  void Output(std::string_view text);
  // Writes the text followed by a newline, always (a text ending in a newline leaves an empty line).
  void WriteLine(std::string_view text) { Output(std::string(text) + '\n'); }

  // The operands joined by single blanks, then a newline (Go's log.Println).
  template <typename... A>
  void Println(const A&... a) {
    WriteLine(Sprintln(a...));
  }
  // The formatted text; a newline is added when it lacks one (Go's log.Printf).
  template <typename... A>
  void Printf(std::string_view format, const A&... a) {
    Output(Sprintf(format, a...));
  }

 private:
  std::string Prefix() const;

  mutable std::mutex mu_;
  std::vector<std::shared_ptr<OutputFile>> requested_;  // guarded by mu_
  std::vector<std::shared_ptr<OutputFile>> pinned_;     // guarded by mu_
  bool is_pinned_ = false;                              // guarded by mu_
  bool date_prefix_ = true;                             // guarded by mu_
};

}  // namespace platform::format
