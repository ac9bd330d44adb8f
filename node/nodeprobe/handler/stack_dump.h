#pragma once

#include <chrono>
#include <string>
#include <vector>

#include "platform/http/message.h"

namespace nodeprobe::handler {

struct ThreadStack {
  int tid = 0;
  std::string name;
  // Return addresses, innermost first; empty when the thread did not answer in time.
  std::vector<void*> frames;
};

// The call stacks of every thread of the process: each thread is asked through a signal to
// take its own backtrace, the calling thread takes its own directly. A thread that blocks the
// signal or does not run within `wait` is listed without frames. One capture runs at a time.
// Thread-safe.
std::vector<ThreadStack> CaptureAllThreads(
    std::chrono::milliseconds wait = std::chrono::milliseconds(200));

// The text dump: a total line, then one block per distinct stack, most frequent first, with its
// count, its threads (id and name) and its symbolized frames.
std::string FormatStackDump(const std::vector<ThreadStack>& threads);

// 200, "text/plain", the dump of all threads.
void StackDumpHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
