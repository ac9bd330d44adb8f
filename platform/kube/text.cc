/*
 * Helpers that turn outside text into usable strings: base64 decoding, bounded file reading, token
 * trimming and query escaping. ReadToken chains two of them, passing what ReadSmallFile returns
 * through TrimToken and falling back when nothing is left. The functions share no state.
 */
#include "platform/kube/text.h"

#include <cerrno>
#include <cstring>
#include <fstream>

#include "platform/format/strconv.h"

namespace platform::kube {

using base::Error;
using base::Result;

std::optional<std::string> DecodeBase64(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  uint32_t acc = 0;
  int bits = 0;
  size_t padding = 0;
  size_t symbols = 0;
  for (char c : text) {
    if (c == ' ' || c == '\n' || c == '\r' || c == '\t') continue;
    int v;
    if (c >= 'A' && c <= 'Z')
      v = c - 'A';
    else if (c >= 'a' && c <= 'z')
      v = c - 'a' + 26;
    else if (c >= '0' && c <= '9')
      v = c - '0' + 52;
    else if (c == '+')
      v = 62;
    else if (c == '/')
      v = 63;
    else if (c == '=') {
      ++padding;
      ++symbols;
      continue;
    } else {
      return std::nullopt;
    }
    if (padding > 0) return std::nullopt;  // data after padding
    ++symbols;
    // Six bits enter per symbol and a byte leaves once eight are there: "QQ==" gives 16 and 16,
    // twelve bits, so one byte 0x41 and four leftover bits that are dropped.
    acc = (acc << 6) | static_cast<uint32_t>(v);
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((acc >> bits) & 0xff));
    }
  }
  // Padding counts as symbols, so "QQ" fails and "QQ==" passes; empty text decodes to an empty
  // string.
  if (symbols % 4 != 0 || padding > 2) return std::nullopt;
  return out;
}

Result<std::string> ReadSmallFile(const std::string& path) {
  constexpr size_t kMax = 1 << 20;
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + std::strerror(errno));
  // Grows with what arrives: a token is read often and is a few hundred bytes.
  std::string data;
  char chunk[16384];
  // A short last read sets the fail bit but still has a count, so its bytes are kept. The bound is
  // <= so that a file of exactly 1 MiB gets one more read, which shows whether it goes on.
  while (data.size() <= kMax && in.read(chunk, sizeof chunk).gcount() > 0) {
    data.append(chunk, static_cast<size_t>(in.gcount()));
  }
  if (in.bad()) return Error("read " + path + ": " + std::strerror(errno));
  if (data.size() > kMax) return Error("read " + path + ": larger than 1 MiB");
  return data;
}

std::string ReadToken(const std::string& file, std::string fallback) {
  Result<std::string> text = ReadSmallFile(file);
  if (!text.ok()) return fallback;
  std::string token = TrimToken(*text);
  return token.empty() ? fallback : token;
}

std::string TrimToken(std::string_view token) {
  const char* kSpace = " \t\r\n";
  size_t start = token.find_first_not_of(kSpace);
  if (start == std::string_view::npos) return "";
  size_t end = token.find_last_not_of(kSpace);
  return std::string(token.substr(start, end - start + 1));
}

std::string EscapeQuery(std::string_view value) { return format::PercentEncode(value); }

}  // namespace platform::kube
