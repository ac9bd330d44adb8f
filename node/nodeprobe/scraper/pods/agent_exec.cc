/*
 * Runs one command in a container through the pod exec API and turns its output stream into log
 * lines. StreamExec hands chunks to OutputLog, which splits them at newlines, keeps a partial line
 * per stream, and escapes each line as it is logged. Both streams draw on one byte budget, and the
 * command's status goes back to the caller unchanged.
 */
#include "node/nodeprobe/scraper/pods/agent_exec.h"

#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {
namespace {

// Cuts the output into lines for the log; what is left at the end goes out as a last line.
class OutputLog {
 public:
  explicit OutputLog(const std::string& id) : id_(id) {}
  // Bytes past the budget are dropped, yet the result stays true, so a chatty command is not
  // reported to StreamExec as a problem. Newlines count towards the budget too.
  bool Add(int channel, std::string_view data) {
    std::string& pending = channel == 2 ? err_ : out_;
    for (char c : data) {
      if (logged_ >= kMaxLoggedBytes) return true;
      ++logged_;
      if (c == '\n') {
        Flush(channel, pending);
      } else {
        pending += c;
      }
    }
    return true;
  }
  void Finish() {
    if (!out_.empty()) Flush(1, out_);
    if (!err_.empty()) Flush(2, err_);
  }

 private:
  void Flush(int channel, std::string& line) {
    // A terminal ends lines with "\r\n"; without this, "ok\r\n" would be logged as "ok\\r".
    if (!line.empty() && line.back() == '\r') line.pop_back();
    util::Infof("agentCommandOutput", "id=%v channel=%v line=%v", id_, channel,
                EscapeControl(line));
    line.clear();
  }
  std::string id_;
  std::string out_;
  std::string err_;
  size_t logged_ = 0;
};

}  // namespace

std::string EscapeControl(std::string_view text) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(text.size());
  // The unsigned type keeps the shift below within kHex and lets bytes from 0x80 up, such as
  // UTF-8, pass unchanged. Byte 0x1b becomes \x1b.
  for (unsigned char c : text) {
    if (c == '\\') {
      out += "\\\\";
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t' || (c >= 0x20 && c != 0x7f)) {
      out += static_cast<char>(c);
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

base::Status ExecCommandForInjectContainerIdToQuorixAgent(
    const std::string& ns, const std::string& pod, const std::string& container,
    const std::string& container_id, const std::vector<std::string>& args,
    const ExecConfigSource& exec_config, const platform::kube::ExecLimits& limits) {
  base::Result<platform::kube::Config> config = exec_config();
  if (!config.ok()) return config.error();
  const std::string url = platform::kube::PodExecUrl(config->host, ns, pod, container, args, true);
  OutputLog log(container_id);
  base::Status ran = platform::kube::StreamExec(
      *config, url, limits, [&log](int channel, std::string_view data) {
        return log.Add(channel, data);
      });
  // Runs before the status is returned, so a failed command's unfinished last line is logged as
  // well.
  log.Finish();
  return ran;
}

}  // namespace nodeprobe::pods
