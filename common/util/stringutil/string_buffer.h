#pragma once

#include <string>
#include <string_view>

namespace common::util::stringutil {

// A growable text that the maps and packs render themselves into. Its indent count is always 0
// in this system, so Append adds no tab characters.
// Writes require external synchronization.
class StringBuffer {
 public:
  StringBuffer() = default;

  // Appends the text and returns this buffer, so that calls chain.
  StringBuffer& Append(std::string_view text);

  // The text built so far.
  const std::string& ToString() const { return text_; }

 private:
  std::string text_;
};

}  // namespace common::util::stringutil
