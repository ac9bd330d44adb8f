#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "platform/json/writer.h"

// Every input text must come out as one valid JSON string, equal to the input whenever the input
// is valid UTF-8 (U+2028/U+2029 and the escapes included); every double must read back exactly.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  std::string quoted;
  platform::json::AppendQuoted(quoted, in);
  const auto parsed = nlohmann::json::parse(quoted);
  if (!parsed.is_string()) std::abort();
  if (quoted.find("\\ufffd") == std::string::npos && parsed.get<std::string>() != in) std::abort();

  if (size >= sizeof(double)) {
    double d;
    std::memcpy(&d, data, sizeof(d));
    if (std::isfinite(d) && std::strtod(platform::json::FormatFloat64(d).c_str(), nullptr) != d)
      std::abort();
    float f;
    std::memcpy(&f, data, sizeof(f));
    if (std::isfinite(f) && std::strtof(platform::json::FormatFloat32(f).c_str(), nullptr) != f)
      std::abort();
  }
  return 0;
}
