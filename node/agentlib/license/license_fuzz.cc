/*
 * Feeds arbitrary bytes to the access key parser; a parse error is an accepted outcome, so the
 * result is dropped.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/agentlib/license/license.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)agentlib::license::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
