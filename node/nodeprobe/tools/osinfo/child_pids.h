#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace nodeprobe::osinfo {

// The ids of the processes of <host_prefix>/proc whose parent is `pid`, in text order of their
// directory names (so 120 comes before 99). Processes whose status cannot be read or shows no
// parent are passed over. Fails only when the process directory cannot be listed.
// Thread-safe.
[[nodiscard]] base::Result<std::vector<int64_t>> FindChildPIDs(std::string_view host_prefix,
                                                                       int64_t pid);

// The parent id of a status text: the first "PPid:" line of exactly two fields. Fails when the
// value is no number or there is no such line.
// Thread-safe.
[[nodiscard]] base::Result<int64_t> ParsePPID(std::string_view status);

}  // namespace nodeprobe::osinfo
