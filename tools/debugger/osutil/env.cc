#include "tools/debugger/osutil/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

extern char** environ;

namespace diagtool::osutil {

void GetEnvAll(const std::function<void(const std::string& name, const std::string& value)>& fn) {
  for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
    const std::string_view entry(*e);
    const size_t first = entry.find('=');
    if (first == std::string_view::npos) continue;
    const size_t second = entry.find('=', first + 1);
    const size_t end = second == std::string_view::npos ? entry.size() : second;
    fn(std::string(entry.substr(0, first)), std::string(entry.substr(first + 1, end - first - 1)));
  }
}

base::Status Hostname(const std::function<void(const std::string& name)>& fn) {
  char buf[256] = {};
  if (gethostname(buf, sizeof buf - 1) != 0) return base::Error(std::strerror(errno));
  fn(buf);
  return base::Ok();
}

}  // namespace diagtool::osutil
