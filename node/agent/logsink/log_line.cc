/*
 * Splits stamped log lines, decides which of them are new and builds the pack for a line. A reader
 * passes each raw line through SplitStamp and then Cursor::Take, and calls CreateLogSink only for
 * lines that were taken.
 */
#include "node/agent/logsink/log_line.h"

#include <cstdint>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "platform/kube/api_time.h"

namespace agent::logsink {

using common::util::hash::HashStr;

std::unique_ptr<common::pack::LogSinkPack> CreateLogSink(const Identity& who, const ContainerRef& c,
                                                         int64_t line_no, std::string content,
                                                         int64_t now_ms) {
  auto p = common::pack::NewLogSinkPack();
  p->SetPCODE(who.pcode);
  p->SetOID(who.oid);
  p->SetTime(now_ms);
  p->SetCategory("container_stdout");
  auto& tags = p->Tags();
  tags.PutString("namespace", c.ns);
  tags.PutString("pod", c.pod);
  tags.PutLong("podHash", HashStr(c.pod));
  tags.PutString("container", c.name);
  tags.PutString("containerId", c.id);
  tags.PutLong("containerKey", HashStr(c.id));
  tags.PutString("onodeName", who.onode_name);
  tags.PutLong("onode", HashStr(who.onode_name));
  p->SetLine(line_no);
  p->SetContent(std::move(content));
  return p;
}

std::optional<int64_t> ParseRfc3339(std::string_view t) {
  return platform::kube::ParseApiTimeNanos(t);
}

StampedLine SplitStamp(std::string_view line) {
  size_t blank = line.find(' ');
  if (blank != std::string_view::npos) {
    // A first word that is not a valid time belongs to the content. The views returned point into
    // `line`, which must outlive them.
    if (auto at = ParseRfc3339(line.substr(0, blank)); at.has_value()) {
      return {line.substr(0, blank), *at, line.substr(blank + 1)};
    }
  }
  return {{}, 0, line};
}

bool Cursor::Take(const StampedLine& line) {
  if (line.stamp.empty()) return true;
  if (!since_.empty() && line.at_ns < last_ns_) return false;
  if (!since_.empty() && line.at_ns == last_ns_) {
    // If two lines with this stamp were taken before Restart, the next two are skipped and a third
    // counts as new.
    if (skip_same_ > 0) {
      --skip_same_;
      return false;
    }
    ++same_;
    return true;
  }
  // The stamp's own text is kept, since it is sent back as the time to resume from.
  since_.assign(line.stamp);
  last_ns_ = line.at_ns;
  same_ = 1;
  skip_same_ = 0;
  return true;
}

}  // namespace agent::logsink
