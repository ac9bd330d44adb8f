#include <cstddef>
#include <cstdint>
#include <string_view>

#include "node/nodeprobe/pkg/config/properties.h"

// Any text must parse or fail with a message, within the depth and size bounds.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto p = nodeprobe::config::Properties::Parse(std::string_view(reinterpret_cast<const char*>(data), size));
  if (p.ok()) (void)p->Get("a");
  return 0;
}
