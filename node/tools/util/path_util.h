#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

namespace tools::util {

// The shortest lexically equal path, as Go's filepath.Clean: repeated "/" and "." elements go,
// ".." removes the element before it (at the root it is dropped), no trailing "/"; "" gives ".".
std::string CleanPath(std::string_view path);

// The non-empty elements joined with "/" and cleaned, as Go's filepath.Join: an absolute element
// after the first does not restart the path. All elements empty gives "".
std::string JoinPath(std::initializer_list<std::string_view> elements);

// The text of a failed file operation as Go's *PathError writes it: "open /a/b: permission denied"
// (op, path, then the lower-case system message of `err`); without a path, "getwd: ...".
std::string PathError(std::string_view op, std::string_view path, int err);

}  // namespace tools::util
