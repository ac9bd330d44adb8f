#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/result.h"

namespace agentlib::license {

// What a project access key names: the project code and the key bytes the master cipher is made
// from. The key bytes are a secret: never log or send them.
struct License {
  int64_t pcode = 0;
  std::string key;
};

// Parses an access key: "-"-separated words, each a number (see hexa32::ToLong32) written as 8
// bytes big-endian; those bytes hold a Decimal project code and then a Blob of key bytes (short
// reads are zero-filled). Fails with "QX003-01 Read Error err=EOF, " when a read begins with no
// byte left. Callers treat a failed key like an empty one.
base::Result<License> Parse(std::string_view key_text);

}  // namespace agentlib::license
