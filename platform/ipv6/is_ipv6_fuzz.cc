// IP texts come from Kubernetes objects and endpoints; no text may crash the test.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/ipv6/is_ipv6.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  (void)platform::ipv6::IsIPv6(
      std::string_view(reinterpret_cast<const char*>(data), size));
  return 0;
}
