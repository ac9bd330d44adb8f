#include <cstddef>
#include <cstdint>
#include <string_view>

#include "base/exception.h"
#include "platform/properties/properties.h"

// Any text must load or fail with the library exception; every key of a loaded set expands.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool quiet = [] {
    platform::properties::SetLogPrintf([](std::string_view, std::string_view) {});
    return true;
  }();
  (void)quiet;
  try {
    auto p = platform::properties::MustLoadString(
        std::string_view(reinterpret_cast<const char*>(data), size), platform::properties::kUtf8);
    for (const auto& key : p.Keys()) (void)p.Get(key);
  } catch (const base::Exception&) {
  }
  return 0;
}
