#pragma once

#include <map>
#include <string>
#include <string_view>

#include "common/util/result.h"

namespace nodeprobe::config {

// A key set read from a Java-style properties text: "key=value", "key: value" or "key value" per
// logical line, "#" and "!" comment lines, a trailing backslash continuing the line, the escapes
// \t \n \r \f \uXXXX (any other escaped character stands for itself). Values may hold "${name}"
// references, replaced by the value of the key `name` of the same text or, when there is none, by
// the environment variable `name` (empty when unset); replacements are expanded in turn, at most
// 64 deep. Later lines win for a repeated key.
// Const methods may be called concurrently; anything else needs external synchronization.
class Properties {
 public:
  // Fails with "malformed expression" (an unclosed "${"), "circular reference in: <key>",
  // "expansion too deep", "invalid unicode literal" or "premature EOF" (a backslash ending the
  // text).
  static common::util::Result<Properties> Parse(std::string_view text);
  // Parse of the file's bytes; fails with the read error ("read <path>: ...") as well.
  static common::util::Result<Properties> Load(const std::string& path);

  // Whether the key is in the set (even with an empty value).
  bool Contains(std::string_view key) const { return values_.find(key) != values_.end(); }
  // The expanded value; "" when the key is absent.
  std::string Get(std::string_view key) const;
  size_t Size() const { return values_.size(); }

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

}  // namespace nodeprobe::config
