/*
 * Wraps the process-wide store in free functions, works out the configuration file's path and
 * prints the start-up report. GetConfFile reads only environment variables, because the store uses
 * it to find the file before a loaded record exists. StartUp loads the record, adds the detected
 * runtime and then prints the settings.
 */
#include "node/nodeprobe/pkg/config/config.h"

#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <type_traits>
#include <variant>

#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/pkg/config/settings.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "node/tools/util/path_util.h"
#include "platform/format/format.h"

namespace nodeprobe::config {

namespace {

// An unset variable and an empty one both give "", so GetConfFile moves on to its next choice in
// either case.
std::string Env(const char* name) {
  const char* v = std::getenv(name);
  return v == nullptr ? std::string() : std::string(v);
}

}  // namespace

std::shared_ptr<const Config> GetConfig() { return ProcessConfigStore().Get(); }

const std::string& HostPathPrefixSnapshot() {
  // The static is initialised once even under concurrent calls. It copies the string, so the
  // returned reference stays valid after a reload replaces the record.
  static const std::string prefix = GetConfig()->HostPathPrefix;
  return prefix;
}

void TakeHostPathPrefixSnapshot() { (void)HostPathPrefixSnapshot(); }

void SetCgroupVersion(const std::string& mode) { ProcessConfigStore().SetCgroupVersion(mode); }

void AddConfObserver(std::function<void()> observer) { ProcessConfigStore().AddObserver(std::move(observer)); }

std::string GetConfFile() {
  std::string dir = Env("QUORIX_CONFIG_HOME");
  if (dir.empty()) dir = Env("QUORIX_HOME");
  if (dir.empty()) dir = ".";
  std::string name = Env("QUORIX_CONFIG");
  if (name.empty()) name = "quorix.conf";
  // With nothing set, "." and "quorix.conf" are cleaned to "quorix.conf".
  return tools::util::JoinPath({dir, name});
}

std::string GetConfFilePath() {
  std::string file = GetConfFile();
  // An absolute configuration home names the file itself; only a relative one lies below the
  // working directory.
  if (file.starts_with('/')) return file;
  char buf[4096];
  if (::getcwd(buf, sizeof(buf)) == nullptr) {
    std::string message = platform::format::Sprintf("Error getting current working directory: %v\n",
                                                    tools::util::PathError("getwd", "", errno));
    std::fputs(message.c_str(), stdout);
    return "";
  }
  return tools::util::JoinPath({buf, file});
}

std::string Banner() {
  return "\n"
         "   ____              _\n"
         "  / __ \\__  _____  _(_)_  __\n"
         " / / / / / / / _ \\/ __/ \\/ /\n"
         "/ /_/ / /_/ / (_) / / / >  <\n"
         "\\___\\_\\__,_/\\___/_/ /_/_/\\_\\\n"
         "\n"
         " Quorix Node Probe - Kubernetes node and container monitoring\n"
         " Every node, every container, in plain sight.\n"
         "\n";
}

std::string SettingLines(const Config& c, const std::string& conf_file_path) {
  std::string out;
  for (const Setting& s : Settings()) {
    if (s.label == nullptr) continue;
    const std::string value = std::visit(
        [&](auto member) {
          // A row without a member prints the file's path, which is not a field of the record.
          if constexpr (std::is_same_v<decltype(member), std::monostate>) {
            return conf_file_path;
          } else {
            return platform::format::Sprintf("%v", c.*member);
          }
        },
        s.member);
    // The cycle line, for example, is "-CYCLE", ": ", "5" and the suffix "s".
    out += std::string(s.label) + ": " + value + s.suffix + "\n";
  }
  return out;
}

void StartUp(std::FILE* out) {
  std::fputs(Banner().c_str(), out);
  // Flushed now because an unusable file ends the process in Get through std::_Exit, which need
  // not write out buffered text.
  std::fflush(out);
  ConfigStore& store = ProcessConfigStore();
  // Must come before SetRuntime: that call publishes a record, and a Get that finds one returns it
  // without loading the file or starting the reload task.
  store.Get();
  store.SetRuntime(util::DetectRuntime());
  std::string lines = SettingLines(*store.Get(), GetConfFilePath());
  lines += std::string(91, '=');
  lines += '\n';
  std::fputs(lines.c_str(), out);
  std::fflush(out);
}

}  // namespace nodeprobe::config
