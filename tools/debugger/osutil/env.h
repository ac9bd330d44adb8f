#pragma once

#include <functional>
#include <string>

#include "base/result.h"

namespace diagtool::osutil {

// Calls fn(name, value) for every entry of the process environment that holds a "=": the name
// is the text before the first "=", the value the text between the first and the second "=".
void GetEnvAll(const std::function<void(const std::string& name, const std::string& value)>& fn);

// Calls fn with the host name; returns the error when the system cannot give it.
base::Status Hostname(const std::function<void(const std::string& name)>& fn);

}  // namespace diagtool::osutil
