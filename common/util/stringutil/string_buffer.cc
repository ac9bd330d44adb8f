/*
 * Copies the given text onto the end of the buffer's string.
 */
#include "common/util/stringutil/string_buffer.h"

namespace common::util::stringutil {

StringBuffer& StringBuffer::Append(std::string_view text) {
  text_.append(text);
  return *this;
}

}  // namespace common::util::stringutil
