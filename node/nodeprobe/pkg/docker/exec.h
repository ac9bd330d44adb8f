#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nodeprobe::docker {

// Runs `command` in the container through the Engine's exec API and hands each line of its
// standard output (without the line end; a final line without one included; lines cut at
// 64 KiB) to `on_line` once the command has ended. The output is read while the command runs,
// its state asked every 50 ms; at most 30 s and 16 MiB of output are taken.
[[nodiscard]] base::Status ExecuteCommand(const std::string& id,
                                          const std::vector<std::string>& command,
                                          const std::function<void(std::string_view)>& on_line);

// The payload of a multiplexed exec stream (8-byte frame headers); a stream that does not
// start with a frame header is taken as raw output.
std::string Demultiplex(std::string_view raw);

// Calls `on_line` for each line of `text`, as ExecuteCommand does.
void ForEachLine(std::string_view text, const std::function<void(std::string_view)>& on_line);

}  // namespace nodeprobe::docker
