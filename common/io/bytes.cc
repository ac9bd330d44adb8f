/*
 * Formats and throws the error for checked byte access out of line, leaving only CheckRange's
 * comparison inline in callers.
 */
#include "common/io/bytes.h"

#include <fmt/format.h>

#include "common/util/error.h"

namespace common::io::internal {

void RaiseOutOfRange(const char* function, size_t width, size_t pos, size_t size) {
  throw util::Exception(fmt::format("{}: {} bytes at index {} lie outside an array of {} bytes",
                                    function, width, pos, size));
}

}  // namespace common::io::internal
