#pragma once

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::properties {

// Encodings MustLoadFile understands.
inline constexpr int kUtf8 = 1;
inline constexpr int kIso8859_1 = 2;

// Called with the message of every load or expansion failure. The default, PanicHandler,
// raises it as base::Exception; a handler that returns lets the loader go on with
// what it has (or raise "ErrorHandler should exit" where it cannot).
using Handler = std::function<void(const std::string& message)>;
void PanicHandler(const std::string& message);
// Replaces the package's handler; returns the previous one. Not for concurrent use with loads.
Handler SetErrorHandler(Handler handler);

// Writes a code-tagged line ("[" code "] " text); MustLoad* logs parse failures through it under
// "QX828". The default writes to the process-wide line writer.
using LogHandler = std::function<void(std::string_view code, std::string_view text)>;
LogHandler SetLogPrintf(LogHandler handler);

// The largest file MustLoadFile and Load read; a larger one is refused before it is read, so a
// runaway file never reaches memory.
inline constexpr size_t kMaxFileSize = 1 << 20;

// A set of key/value lines read from a properties file. Values are stored raw; Get expands
// "${name}" references against the other keys, then the environment.
// Const methods may be called concurrently; anything else needs external synchronization.
class Properties {
 public:
  Properties() = default;

  // The value of `key` with references expanded, or nullopt when the key is not in the set.
  // An expansion failure goes to the error handler and gives nullopt.
  std::optional<std::string> Get(std::string_view key) const;
  // The raw, unexpanded value.
  std::optional<std::string> GetRaw(std::string_view key) const;
  bool Contains(std::string_view key) const { return m_.find(key) != m_.end(); }
  // Keys in the order of their first appearance.
  const std::vector<std::string>& Keys() const { return k_; }
  size_t Len() const { return k_.size(); }

  // Expands the references of `text`. Fails with "malformed expression" or
  // "circular reference".
  bool Expand(std::string_view text, std::string* out, std::string* error) const;

  // Keys whose values never appear in error messages (they are masked).
  void SetSecretKeys(std::set<std::string> keys) { secret_keys_ = std::move(keys); }

  // Reads a UTF-8 properties file, reporting any failure as the result instead of through the
  // error handler, and logging nothing.
  static base::Result<Properties> Load(const std::string& path,
                                               const std::set<std::string>& secret_keys = {});

  std::string Prefix = "${";
  std::string Postfix = "}";
  bool DisableExpansion = false;

 private:
  friend class Parser;
  std::map<std::string, std::string, std::less<>> m_;
  std::map<std::string, std::vector<std::string>, std::less<>> c_;
  std::vector<std::string> k_;
  std::set<std::string> secret_keys_;
};

// Reads a properties file. Failures (read, decode, lex, parse, expansion check) go to the error
// handler, which by default raises; when it returns, the result holds what was read before the
// failure. Values of `secret_keys` are masked in every message.
Properties MustLoadFile(const std::string& path, int encoding,
                        const std::set<std::string>& secret_keys = {});

// Parses properties text that is already in memory, with the same rules and failures.
Properties MustLoadString(std::string_view text, int encoding,
                          const std::set<std::string>& secret_keys = {});

}  // namespace platform::properties
