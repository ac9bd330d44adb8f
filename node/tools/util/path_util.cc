/*
 * Cleans and joins paths purely as text, without touching the file system, and words file errors.
 * JoinPath glues its elements together and leaves all normalising to CleanPath.
 */
#include "node/tools/util/path_util.h"

#include <cctype>
#include <cstring>
#include <vector>

namespace tools::util {

std::string CleanPath(std::string_view path) {
  if (path.empty()) return ".";
  bool rooted = path.front() == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  // Once the last part is taken, i becomes size + 1 and ends the loop; a trailing "/" only yields
  // an empty part, which is skipped.
  while (i <= path.size()) {
    size_t slash = path.find('/', i);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(i, slash - i);
    i = slash + 1;
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // A leading ".." of a relative path cannot be cancelled, so "a/../.." gives "..".
      if (!parts.empty() && parts.back() != "..") {
        parts.pop_back();
      } else if (!rooted) {
        parts.push_back(part);
      }
      continue;
    }
    parts.push_back(part);
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); ++k) {
    if (k > 0) out += '/';
    out += parts[k];
  }
  return out.empty() ? "." : out;
}

std::string JoinPath(std::initializer_list<std::string_view> elements) {
  std::string joined;
  for (std::string_view e : elements) {
    if (e.empty()) continue;
    if (!joined.empty()) joined += '/';
    joined += e;
  }
  return joined.empty() ? std::string() : CleanPath(joined);
}

std::string PathError(std::string_view op, std::string_view path, int err) {
  char buf[256];
  // The returned pointer is used because the GNU strerror_r may leave buf untouched.
  std::string message = ::strerror_r(err, buf, sizeof(buf));
  if (!message.empty()) message[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(message[0])));
  std::string out(op);
  if (!path.empty()) {
    out += ' ';
    out += path;
  }
  out += ": ";
  out += message;
  return out;
}

}  // namespace tools::util
