#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "common/util/stringutil/tokenizer.h"

// Input: one byte n, then n bytes of delimiters (as many as there are), then the text.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
  const size_t n = data[0] < input.size() ? data[0] : input.size();
  const std::string_view delimiters = input.substr(0, n);
  const std::string_view text = input.substr(n);
  const auto fields = common::util::stringutil::Tokenizer(text, delimiters);
  if (text.empty() || delimiters.empty()) {
    if (fields.size() != 1 || fields[0] != text) std::abort();
    return 0;
  }
  // Fields are non-empty, in order and disjoint substrings of the text.
  size_t from = 0;
  for (const auto& field : fields) {
    if (field.empty()) std::abort();
    const size_t at = text.find(field, from);
    if (at == std::string_view::npos) std::abort();
    from = at + field.size();
  }
  return 0;
}
