#pragma once

#include <stdexcept>
#include <string>

namespace base {

// The one exception type of the shared library (codec, collections, values and packs) and of the
// platform layers that parse in its manner (the properties reader). It is raised for malformed
// input and for misuse only, and its message is the documented text of what was wrong (for
// example "QX003-01 Read Error size=4, err=EOF, "). Program code catches it at one boundary per
// peer-facing loop and turns it into an Error.
// Const methods may be called concurrently; anything else needs external synchronization.
class Exception : public std::runtime_error {
 public:
  explicit Exception(const std::string& message) : std::runtime_error(message) {}
};

}  // namespace base
