/*
 * Walks the text line by line, swaps a leading date and time for a fixed mark and copies the rest,
 * newline included.
 */
#include "tests/support/logcapture/mask_dates.h"

#include <string_view>

namespace tests::support {

std::string MaskDates(const std::string& text) {
  const std::string_view shape = "0000/00/00 00:00:00";
  std::string out;
  size_t i = 0;
  while (i < text.size()) {
    // The bound is the whole text, not the line; a shorter line still fails, as its newline
    // matches no place in the shape.
    bool dated = i + shape.size() <= text.size();
    for (size_t k = 0; dated && k < shape.size(); ++k) {
      char c = text[i + k];
      dated = shape[k] == '0' ? (c >= '0' && c <= '9') : c == shape[k];
    }
    if (dated) {
      out += "<date>";
      i += shape.size();
    }
    size_t end = text.find('\n', i);
    end = end == std::string::npos ? text.size() : end + 1;
    out.append(text, i, end - i);
    i = end;
  }
  return out;
}

}  // namespace tests::support
