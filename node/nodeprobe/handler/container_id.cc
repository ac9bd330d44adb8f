#include "node/nodeprobe/handler/container_id.h"

namespace nodeprobe::handler {

bool IsSafeContainerId(std::string_view id) {
  if (id.empty() || id == "." || id == "..") return false;
  return id.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

}  // namespace nodeprobe::handler
