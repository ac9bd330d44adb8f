#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace diagtool::osutil {

// Calls fn with the host name; returns the error when the system cannot give it.
base::Status Hostname(const std::function<void(const std::string& name)>& fn);

}  // namespace diagtool::osutil
