#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "node/nodeprobe/tools/osinfo/host_log.h"

namespace nodeprobe::osinfo {

// The byte factor of a size unit, matched exactly and case-sensitively: "KB", "KiB" and the
// kernel's "kB" count 1024; "MB", "GB", "TB" are decimal; "mB", "gB", "tB" and the "iB" forms are
// binary; any other text counts 1.
int64_t ToBytes(std::string_view unit);

using KeyValueCallback = std::function<void(std::string_view key, int64_t value)>;

// Reads <host_prefix>/proc/<pid>/<file> (such as "smaps") and calls `cb` once per line of exactly
// three blank-separated fields whose first ends with ":", in file order, with the key without its
// ":" and the number times its unit's factor (wrapping on overflow). A value that is no number
// counts 0; one beyond 64 bits counts as the nearest limit. A line longer than 64 KiB ends the
// reading. A missing or unreadable file gives no callback and one line of the debug file log.
// Thread-safe when `log` is.
void ParseKeyValue(std::string_view host_prefix, std::string_view pid, std::string_view file,
                   const KeyValueCallback& cb, HostLog& log);

}  // namespace nodeprobe::osinfo
