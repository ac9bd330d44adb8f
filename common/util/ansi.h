#pragma once

#include <atomic>
#include <string>
#include <string_view>

namespace common::util::ansi {

// The colour switch: true from program start, so error lines are coloured. Nothing in the
// programs turns it off; tests do.
inline std::atomic<bool> enable{true};

// While `enable` is true, the text wrapped in ESC "[31m" and ESC "[0m"; otherwise the text
// unchanged. Thread-safe.
std::string Red(std::string_view text);

}  // namespace common::util::ansi
