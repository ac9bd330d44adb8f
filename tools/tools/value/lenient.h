#pragma once

#include <memory>
#include <string>

#include "common/io/data_input_x.h"
#include "common/io/read_policy.h"
#include "common/value/map_value.h"
#include "common/value/value.h"

namespace diagtool::value {

// diagtool's reader of agent-protocol replies: past the end of its input every read gives zero
// or empty instead of raising, a byte string runs into zero bytes, and the containers and codes
// that it reads are limited (maps under 1024 entries, lists of 1 to 1024, no 32-bit or 64-bit
// integer or summary values), so a truncated or hostile reply decodes to something bounded.
inline constexpr common::io::ReadPolicy kLenientReadPolicy{
    .at_end = common::io::ReadPolicy::AtEnd::kReturnEmpty,
    .zero_fill_strings = true,
    .max_read = 0x1400000,
    .max_text_array = 10240,
    .raise_beyond_int_bytes_limit = false,
    .max_map_entries = 1024,
    .max_list_entries = 1024,
    .read_int_and_summary_values = false,
};

// A type code that must be 80, then a map body. Raises common::util::Exception for any other
// code (the empty input reads as code 0) and for what the reader refuses.
std::shared_ptr<common::value::MapValue> ReadMapValue(common::io::DataInputX& in);

// The value's text as diagtool prints it: numbers in decimal, fractions with six digits after the
// point, arrays joined by ",", lists as "[a,b]" (empty: the empty text), maps as "{k=v, k2=v2}".
std::string ToString(const common::value::Value& v);

}  // namespace diagtool::value
