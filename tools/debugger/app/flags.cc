/*
 * Turns diagtool's arguments into a Flags value, or into usage text and an exit status. The
 * settings live in gflags' process-wide registry: ParseArgs puts the environment's values in as
 * defaults, checks the arguments up to the command, sets the flags and copies the FLAGS_ variables
 * out. Values therefore outlast a call, and a second call in the same process starts from them.
 * UsageText reads the same registry, while OutputFromEnvironment reads only the environment.
 */
#include "tools/debugger/app/flags.h"

#include <gflags/gflags.h>

#include <cstdio>
#include <cstdlib>
#include <string_view>
#include <utility>

#include "node/nodeprobe/pkg/config/config.h"

DEFINE_string(outprefix, "/quorix", "out prefix");
DEFINE_string(outfile, "quorix_debug.out", "out file");
DEFINE_string(confbaseHost, nodeprobe::config::kDefaultMasterAgentHost, "confbase host");
DEFINE_int32(confbasePort, 6800, "confbase port");
DEFINE_string(nodeName, "", "node name");
DEFINE_string(containerId, "nonExistingContainerId", "container id");

namespace diagtool::app {
namespace {

// Flags that other code registers with gflags are refused and left out of the usage text, because
// both go by this list. A new flag needs a DEFINE_ above, a name here and a copy at the end of
// ParseArgs.
constexpr std::string_view kFlagNames[] = {"outprefix", "outfile",  "confbaseHost",
                                           "confbasePort", "nodeName", "containerId"};

const char* NonEmptyEnv(const char* variable) {
  const char* v = std::getenv(variable);
  return v != nullptr && *v != '\0' ? v : nullptr;
}

void DefaultFromEnv(const char* flag, const char* variable) {
  if (const char* v = NonEmptyEnv(variable)) {
    // This mode changes the default, and the current value only while the flag has not been set
    // explicitly.
    gflags::SetCommandLineOptionWithMode(flag, v, gflags::SET_FLAGS_DEFAULT);
  }
}

// The flag's name without dashes and value, or empty when `arg` is no flag.
std::string_view FlagName(std::string_view arg) {
  if (arg.size() < 2 || arg[0] != '-') return {};
  arg.remove_prefix(arg[1] == '-' ? 2 : 1);
  return arg.substr(0, arg.find('='));
}

bool IsDefined(std::string_view name) {
  for (auto n : kFlagNames) {
    if (n == name) return true;
  }
  return false;
}

ParsedArgs Usage(int status, const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "%s\n", problem.c_str());
  std::fputs(UsageText().c_str(), stderr);
  return {std::nullopt, status};
}

}  // namespace

OutputPaths OutputFromEnvironment() {
  const char* dir = NonEmptyEnv("OUT_PREFIX");
  const char* file = NonEmptyEnv("OUT_FILE");
  return {dir != nullptr ? dir : "/quorix", file != nullptr ? file : "quorix_debug.out"};
}

std::string UsageText() {
  std::string out = "Usage of diagtool:\n";
  for (auto name : kFlagNames) {
    gflags::CommandLineFlagInfo info;
    gflags::GetCommandLineFlagInfo(std::string(name).c_str(), &info);
    out += "  -" + info.name + " " + info.type + "\n    \t" + info.description +
           " (default \"" + info.default_value + "\")\n";
  }
  return out;
}

ParsedArgs ParseArgs(const std::vector<std::string>& args) {
  // Done before the loop so that the text for -h already shows the environment's defaults.
  DefaultFromEnv("outprefix", "OUT_PREFIX");
  DefaultFromEnv("outfile", "OUT_FILE");
  DefaultFromEnv("confbaseHost", "QUORIX_CONFBASE");
  DefaultFromEnv("nodeName", "NODE_NAME");
  std::vector<std::pair<std::string, std::string>> values;
  size_t i = 0;
  for (; i < args.size(); ++i) {
    const std::string_view name = FlagName(args[i]);
    if (name.empty()) break;
    if (name == "h" || name == "help") return Usage(0, "");
    if (!IsDefined(name)) return Usage(2, "flag provided but not defined: -" + std::string(name));
    const size_t eq = args[i].find('=');
    // The next argument is the value even when it starts with a dash: "-nodeName -x" names the
    // node "-x".
    if (eq == std::string::npos && i + 1 >= args.size()) {
      return Usage(2, "flag needs an argument: -" + std::string(name));
    }
    // Only the first "=" splits: "-nodeName=a=b" gives "a=b", and "-nodeName=" gives an empty
    // value without taking the next argument.
    std::string value = eq != std::string::npos ? args[i].substr(eq + 1) : args[i + 1];
    values.emplace_back(std::string(name), std::move(value));
    if (eq == std::string::npos) ++i;
  }
  // Set only after the whole line parses: an undefined flag or a missing argument is reported
  // ahead of a bad value, and a bad value ends with the usage text and status 2.
  for (const auto& [name, value] : values) {
    // gflags returns an empty text when the value does not parse. Pairs are set in order, so the
    // last one of a repeated flag wins.
    if (gflags::SetCommandLineOption(name.c_str(), value.c_str()).empty()) {
      return Usage(2, "invalid value \"" + value + "\" for flag -" + name);
    }
  }
  Flags f;
  f.outprefix = FLAGS_outprefix;
  f.outfile = FLAGS_outfile;
  f.confbase_host = FLAGS_confbaseHost;
  f.confbase_port = FLAGS_confbasePort;
  f.node_name = FLAGS_nodeName;
  f.container_id = FLAGS_containerId;
  if (i < args.size()) f.command = args[i];
  return {f, 0};
}

}  // namespace diagtool::app
