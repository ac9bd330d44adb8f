#pragma once

#include <string>

#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

// The distribution's name from the first of lsb-release (DISTRIB_DESCRIPTION), centos-release
// (whole, with its line end), os-release (PRETTY_NAME, else NAME) and redhat-release under
// <root>/etc that gives a non-empty text; "unknown distribution" when none does. Never fails.
std::string GetOsRelease(const Host& host);

// False only when the path does not exist; any other failure to examine it counts as existing.
bool Exists(const std::string& path);

// The rest of the last line of the file that begins with `prefix`, without double quotes; ""
// when there is no such line or the file cannot be read.
std::string FilterRelease(const std::string& path, std::string_view prefix);

}  // namespace agent::osinfo
