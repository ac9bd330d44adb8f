#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nodeprobe::docker {

// Runs `command` in the container through the Engine's exec API and hands each line of its
// standard output (without the line end; a final line without one included; lines cut at
// 64 KiB) to `on_line` once the command has ended. The output is read while the command runs,
// its state asked every 50 ms. A command that runs longer than 30 s fails, and so does one that
// writes more than 16 MiB ("command output exceeds 16777216 bytes"); neither delivers a line.
[[nodiscard]] base::Status ExecuteCommand(const std::string& id,
                                          const std::vector<std::string>& command,
                                          const std::function<void(std::string_view)>& on_line);

// The payload of an exec stream as it arrives: multiplexed frames (8-byte headers) when the
// stream starts with a frame header, else raw output. In a framed stream a bad header ends the
// payload, and a frame cut short by the end of the stream gives what arrived of it.
// Writes require external synchronization.
class Demultiplexer {
 public:
  // Appends the payload that `chunk` brings to `out`.
  void Feed(std::string_view chunk, std::string& out);
  // At the end of the stream: a stream too short for a header is raw output.
  void Finish(std::string& out);

 private:
  enum class Mode { kUnknown, kRaw, kFramed, kBroken };
  Mode mode_ = Mode::kUnknown;
  std::string held_;  // the frame header read so far
  size_t left_ = 0;   // payload bytes of the current frame still to come
};

// The payload of a whole stream, as Demultiplexer gives it.
std::string Demultiplex(std::string_view raw);

// Calls `on_line` for each line of `text`, as ExecuteCommand does.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& on_line);

}  // namespace nodeprobe::docker
