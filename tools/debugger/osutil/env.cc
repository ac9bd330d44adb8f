/*
 * Asks the system for the host name and passes it to a callback.
 */
#include "tools/debugger/osutil/env.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace diagtool::osutil {

base::Status Hostname(const std::function<void(const std::string& name)>& fn) {
  char buf[256] = {};
  // One byte is held back so that buf still ends in a zero byte.
  if (gethostname(buf, sizeof buf - 1) != 0) return base::Error(std::strerror(errno));
  fn(buf);
  return base::Ok();
}

}  // namespace diagtool::osutil
