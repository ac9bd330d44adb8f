/*
 * Writes log lines with the local date and time in front, to an installed sink or else to standard
 * error. One mutex covers both the use of the sink and its replacement, so lines from different
 * threads do not mix.
 */
#include "node/agentlib/logutil/line_logger.h"

#include <unistd.h>

#include <chrono>
#include <ctime>
#include <mutex>
#include <utility>

#include <fmt/format.h>

namespace agentlib::logutil {

namespace {

// A function-local static is made on first use, so logging also works during the static
// initialisation of other files.
std::mutex& SinkMutex() {
  static std::mutex mu;
  return mu;
}

LineSink& Sink() {
  static LineSink sink;  // guarded by SinkMutex()
  return sink;
}

std::string Prefix() {
  std::time_t now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
  std::tm tm{};
  // The reentrant form is needed because Prefix runs before the mutex is taken.
  localtime_r(&now, &tm);
  return fmt::format("{:04}/{:02}/{:02} {:02}:{:02}:{:02} ", tm.tm_year + 1900, tm.tm_mon + 1,
                     tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec);
}

}  // namespace

void WriteLine(std::string_view text) {
  std::string line = Prefix();
  line.append(text);
  if (line.empty() || line.back() != '\n') line.push_back('\n');
  std::lock_guard<std::mutex> lock(SinkMutex());
  if (Sink()) {
    // The sink runs with the mutex held, so it must not call WriteLine or SetLineSink.
    Sink()(line);
    return;
  }
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    // write may take only part of the line, so the loop goes on from where it stopped.
    ssize_t n = ::write(STDERR_FILENO, p, left);
    if (n <= 0) return;  // nowhere else to report a broken standard error
    p += n;
    left -= static_cast<size_t>(n);
  }
}

// Hands back the former sink so that the caller can restore it; an empty sink returns output to
// standard error.
LineSink SetLineSink(LineSink sink) {
  std::lock_guard<std::mutex> lock(SinkMutex());
  LineSink old = std::move(Sink());
  Sink() = std::move(sink);
  return old;
}

}  // namespace agentlib::logutil
