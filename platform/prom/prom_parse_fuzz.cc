/*
 * Feeds arbitrary bytes to ParseText to find crashes; its status is ignored, since malformed input
 * is expected here.
 */
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/prom/text_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  platform::prom::FamilyMap families;
  (void)platform::prom::ParseText(std::string_view(reinterpret_cast<const char*>(data), size),
                                  families);
  return 0;
}
