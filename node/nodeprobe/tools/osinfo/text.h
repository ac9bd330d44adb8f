#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hmap/int_math.h"
#include "common/util/stringutil/fields.h"
#include "common/util/stringutil/trim_space.h"
#include "node/tools/util/path_util.h"

namespace nodeprobe::osinfo {

// Small text helpers for kernel files. The returned views point into `text`, which must outlive
// them. Thread-safe.

// Splits at runs of ASCII white space; leading and trailing white space give no empty fields.
using ::common::util::stringutil::Fields;
using ::common::util::stringutil::SplitFields;

// The fields of a /proc/<pid>/stat text after the command name: f[0] is field 3 (the state),
// field n is f[n - 3]. The name may hold blanks and parentheses, so the fields are counted after
// its last ")"; none when there is no ")".
std::vector<std::string_view> StatFieldsAfterName(std::string_view stat);

// Splits at every `sep`; n separators give n + 1 pieces, empty ones included.
std::vector<std::string_view> Split(std::string_view text, char sep);

using ::common::util::stringutil::TrimSpace;

// Paths under the host prefix are joined and cleaned, so a trailing "/" in a prefix does not
// matter.
using ::tools::util::JoinPath;

// A decimal integer with an optional sign; nullopt on bad syntax or a value beyond 64 bits.
std::optional<int64_t> ParseInt64(std::string_view text);
std::optional<uint64_t> ParseUint64(std::string_view text);

// The id of a process directory: a name of decimal digits only.
std::optional<int64_t> ParseProcessId(std::string_view name);

// As ParseInt64, but bad syntax gives 0 and a value beyond the range gives the nearest limit.
int64_t ParseInt64OrZero(std::string_view text);

// Sums, differences and products of figures from files wrap in two's complement rather than
// overflow: a file may hold any numbers at all.
using common::hmap::WrappingAdd;
using common::hmap::WrappingMul;
using common::hmap::WrappingSub;

}  // namespace nodeprobe::osinfo
