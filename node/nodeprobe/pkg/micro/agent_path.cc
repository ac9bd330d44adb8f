/*
 * Decides whether a path is acceptable as an agent, finds the path in a command line, and sends
 * container lookups to the runtime in use. The lookups share one set of flags, filled on the first
 * call of StartUp, and ChosenRuntime turns them into a name. That name selects either a
 * command-line lookup for the runtime or the environment lookup in javaenv. Without a runtime both
 * lookups fail before any client is made.
 */
#include "node/nodeprobe/pkg/micro/agent_path.h"

#include <re2/re2.h>

#include <charconv>

#include "node/nodeprobe/pkg/javaenv/javaenv.h"
#include "node/nodeprobe/pkg/micro/runtime_agent_path.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/nodeprobe/tools/util/runtime_util.h"

namespace nodeprobe::micro {
namespace {

using base::Error;
using base::Result;

constexpr std::string_view kLowestVersion = "2.2.33";

// Gives at least one part: "" yields one empty part and "2..3" yields "2", "" and "3". The parts
// are views into the text, which must outlive them.
std::vector<std::string_view> SplitDots(std::string_view text) {
  std::vector<std::string_view> parts;
  size_t start = 0;
  for (;;) {
    size_t dot = text.find('.', start);
    parts.push_back(text.substr(start, dot == std::string_view::npos ? dot : dot - start));
    if (dot == std::string_view::npos) return parts;
    start = dot + 1;
  }
}

// A decimal integer, the whole text; the parse error's text otherwise.
Result<long long> ParseDecimal(std::string_view text) {
  long long v = 0;
  const char* begin = text.data();
  const char* end = begin + text.size();
  // from_chars does not take a leading plus sign, so it is skipped here.
  if (!text.empty() && *begin == '+') ++begin;
  auto [ptr, ec] = std::from_chars(begin, end, v);
  if (text.empty() || ec == std::errc::result_out_of_range) {
    return Error("strconv.Atoi: parsing \"" + std::string(text) + "\": " +
                 (text.empty() ? "invalid syntax" : "value out of range"));
  }
  // Text left after the digits, as in "33x", makes the whole part invalid.
  if (ec != std::errc() || ptr != end) {
    return Error("strconv.Atoi: parsing \"" + std::string(text) + "\": invalid syntax");
  }
  return v;
}

RuntimeFlags& Flags() {
  static RuntimeFlags flags;
  return flags;
}

}  // namespace

bool IsJarPath(std::string_view path) {
  // Keeps the subtraction below from wrapping on short paths.
  if (path.size() < 4) return false;
  std::string_view tail = path.substr(path.size() - 4);
  // Setting bit 0x20 folds ASCII capitals to small letters: 'J' (0x4A) becomes 'j' (0x6A).
  return tail[0] == '.' && (tail[1] | 0x20) == 'j' && (tail[2] | 0x20) == 'a' &&
         (tail[3] | 0x20) == 'r';
}

// Parts compare as numbers, so "2.10.0" is above "2.9.9" because 10 > 9. The first difference
// decides and later parts are not parsed: "3.x" against "2.2.33" is true.
bool IsVersionGreaterOrEqual(std::string_view a, std::string_view b) {
  std::vector<std::string_view> pa = SplitDots(a);
  std::vector<std::string_view> pb = SplitDots(b);
  for (size_t i = 0; i < pa.size() && i < pb.size(); ++i) {
    Result<long long> x = ParseDecimal(pa[i]);
    if (!x.ok()) {
      util::Infof("versionParseError", "err1=%v", x.error().Text());
      return false;
    }
    Result<long long> y = ParseDecimal(pb[i]);
    if (!y.ok()) {
      util::Infof("versionParseError", "err2=%v", y.error().Text());
      return false;
    }
    if (*x != *y) return *x > *y;
  }
  // Reached only when all common parts are equal: "2.2" against "2.2.0" has 2 parts against 3 and
  // gives false.
  return pa.size() >= pb.size();
}

bool IsValidAgentPath(std::string_view path) {
  // These names count anywhere in the path, whatever its ending, and are tested before the jar and
  // version rules.
  for (std::string_view jar : {"quorix.agent.kube.jar", "quorix.agent.jar", "quorix.agent.java.jar"}) {
    if (path.find(jar) != std::string_view::npos) return true;
  }
  if (!IsJarPath(path)) return true;
  // Compiled once. The match is case-sensitive and may lie anywhere in the path, so a directory
  // name can supply the version.
  static const RE2 kVersioned(R"(quorix\.agent-(\d+\.\d+\.\d+)\.jar)");
  std::string version;
  if (!RE2::PartialMatch(path, kVersioned, &version)) return false;
  return IsVersionGreaterOrEqual(version, kLowestVersion);
}

// The mark may stand inside a longer argument, such as the command text of "sh -c". Agent options
// after "=" stay in the result, and a mark with nothing behind it gives an empty path, not
// nullopt.
std::optional<std::string> ExtractJavaAgentPath(const std::vector<std::string>& args) {
  constexpr std::string_view kMark = "javaagent:";
  for (const std::string& arg : args) {
    const size_t at = arg.find(kMark);
    if (at == std::string::npos) continue;
    std::string rest = arg.substr(at + kMark.size());
    return rest.substr(0, rest.find(' '));
  }
  return std::nullopt;
}

const RuntimeFlags& StartUp() {
  // The initialization of a local static runs once, and concurrent first callers wait for it, so
  // none sees half-set flags.
  static const bool once = [] {
    Flags() = {util::CheckContainerdEnabled(), util::CheckDockerEnabled(),
               util::CheckCrioEnabled()};
    return true;
  }();
  (void)once;
  return Flags();
}

void SetRuntimeFlagsForTest(RuntimeFlags flags) {
  // Uses up the one-time socket test first; otherwise a later StartUp would overwrite the test's
  // flags.
  StartUp();
  Flags() = flags;
}

Result<std::string> ChosenRuntime(const RuntimeFlags& flags) {
  if (flags.IsContainerD) return std::string("containerd");
  if (flags.IsDocker) return std::string("docker");
  if (flags.IsCrio) return std::string("crio");
  return Error("no container runtime detected");
}

Result<std::string> InspectQuorixAgentPath(const std::string& id) {
  Result<std::string> runtime = ChosenRuntime(StartUp());
  if (!runtime.ok()) return runtime.error();
  if (*runtime == "containerd") return InspectContainerdImageForQuorixPath(id);
  if (*runtime == "docker") return InspectDockerImageForQuorixPath(id);
  // Only "crio" is left, since ChosenRuntime returns one of three names or an error.
  return InspectCrioImageForQuorixPath(id);
}

Result<std::string> InspectQuorixJavaAgentPathEnv(const std::string& id) {
  Result<std::string> runtime = ChosenRuntime(StartUp());
  if (!runtime.ok()) return runtime.error();
  // Uses the default options, among them the 3000 ms deadline and the "/rootfs" prefix.
  return javaenv::Inspect(*runtime, id);
}

}  // namespace nodeprobe::micro
