#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace common::util::stringutil {

// Splits text into the fields between runs of delimiter characters. `delimiters` is a set of
// Unicode code points given as UTF-8; the text is scanned code point by code point, and bytes
// that are not valid UTF-8 count as U+FFFD for matching (a field keeps its original bytes).
// Runs at the start and end produce no field and empty fields never appear, so a text made only
// of delimiters gives an empty list. An empty text or an empty delimiter set gives a list of one
// element, the text itself. Never fails; thread-safe.
std::vector<std::string> Tokenizer(std::string_view text, std::string_view delimiters);

}  // namespace common::util::stringutil
