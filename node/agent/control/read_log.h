#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace agent::control {

// The longest line ReadLog takes; a longer one ends the reading as the end of the file does.
inline constexpr size_t kMaxLogLine = 64 * 1024 - 1;

// A window of whole lines and where its neighbours begin.
struct LogWindow {
  int64_t before = 0;  // start of the previous window (negative when there is none at the end)
  int64_t next = -1;   // start of the following window, -1 when the file ended or pos was < 0
  std::string text;    // the lines, each followed by "\n"
};

// Reads whole lines from `pos` (a position inside a line gives the rest of that line first)
// until at least `length` bytes, line ends included, are collected or the file ends. A pos below
// 0 or at or past the size (taken without following a final link) asks for the window that ends
// at the end of the file. `next` counts the bytes actually consumed, so a last line without
// "\n" never points past the end.
base::Result<LogWindow> ReadLog(const std::string& path, int64_t pos, int64_t length);

}  // namespace agent::control
