#pragma once

#include "common/io/read_policy.h"

namespace agentlib::codec {

// The agent library's reader of access keys and of the key-exchange answer: its end-of-input
// error reads "QX003-01 Read Error err=EOF, " and a byte string that runs past the end takes
// what is left followed by zero bytes. Its inputs are a few hundred bytes at most, so a single
// read is bounded to 64 KiB; a claimed length never reserves more than that.
inline constexpr common::io::ReadPolicy kAgentReadPolicy{
    .at_end = common::io::ReadPolicy::AtEnd::kRaiseWithoutSize,
    .zero_fill_strings = true,
    .max_read = 64 * 1024,
};

}  // namespace agentlib::codec
