#pragma once

#include <string_view>

#include "node/nodeprobe/tools/util/call_site.h"

namespace nodeprobe::osinfo {

// Where the host-fact readers send their log lines: the process logger in a running probe, a
// recorder in tests. Texts arrive formatted; `where` is the reader's own call site, so the line
// names the reader rather than this interface.
// Request tasks log concurrently, so implementations must be too.
// Thread-safe.
class HostLog {
 public:
  enum class Level { kDebug, kInfo, kError };

  virtual ~HostLog() = default;

  void Debugf(std::string_view id, std::string_view text,
              util::CallSite where = util::CallSite::current()) {
    Write(Level::kDebug, id, text, where);
  }
  void Infof(std::string_view id, std::string_view text,
             util::CallSite where = util::CallSite::current()) {
    Write(Level::kInfo, id, text, where);
  }
  void Errorf(std::string_view id, std::string_view text,
              util::CallSite where = util::CallSite::current()) {
    Write(Level::kError, id, text, where);
  }

  // True when debug lines are written at all, so callers can skip formatting them.
  virtual bool DebugEnabled() const = 0;
  // A line of the separate debug file log, which is off unless the process turned it on.
  virtual void DebugFile(std::string_view tag, std::string_view text) = 0;

 protected:
  virtual void Write(Level level, std::string_view id, std::string_view text,
                     const util::CallSite& where) = 0;
};

}  // namespace nodeprobe::osinfo
