/*
 * Looks for the distribution's name in one release file after another, where a file that is
 * missing, unreadable or without the wanted line only passes the search on to the next.
 */
#include "node/agent/osinfo/os_release.h"

#include <sys/stat.h>

#include <cerrno>

#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 || errno != ENOENT;
}

std::string FilterRelease(const std::string& path, std::string_view prefix) {
  const std::optional<std::string> text = ReadText(path);
  if (!text) return "";
  std::string out;
  size_t start = 0;
  // With <= a file ending in a newline gets one more, empty line; start then passes the size and
  // the loop ends.
  while (start <= text->size()) {
    size_t end = text->find('\n', start);
    if (end == std::string::npos) end = text->size();
    std::string_view line(text->data() + start, end - start);
    if (line.starts_with(prefix)) {
      // Starting over at each match lets the last one win, even when it is empty: NAME=a followed
      // by NAME= gives an empty result.
      out.clear();
      for (char c : line.substr(prefix.size())) {
        if (c != '"') out += c;
      }
    }
    start = end + 1;
  }
  return out;
}

std::string GetOsRelease(const Host& host) {
  const std::string lsb = host.Path("etc/lsb-release");
  if (Exists(lsb)) {
    if (std::string r = FilterRelease(lsb, "DISTRIB_DESCRIPTION="); !r.empty()) return r;
  }
  const std::string centos = host.Path("etc/centos-release");
  if (Exists(centos)) {
    if (std::string r = ReadText(centos).value_or(""); !r.empty()) return r;
  }
  const std::string os = host.Path("etc/os-release");
  if (Exists(os)) {
    if (std::string r = FilterRelease(os, "PRETTY_NAME="); !r.empty()) return r;
    // Prefixes match at the line start, so NAME= does not hit a PRETTY_NAME= line.
    if (std::string r = FilterRelease(os, "NAME="); !r.empty()) return r;
  }
  const std::string redhat = host.Path("etc/redhat-release");
  if (Exists(redhat)) {
    if (std::string r = ReadText(redhat).value_or(""); !r.empty()) return r;
  }
  return "unknown distribution";
}

}  // namespace agent::osinfo
