// CRI-O's config.json and state.json as the adapter reads them: the input is split at the first
// NUL byte into the two files, written into a fixture tree. The decoders run on the texts, the
// inspect and the parameters on the tree; what the inspect record says must be what the
// decoders read.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "node/nodeprobe/pkg/crio/adapter.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using nlohmann::json;

constexpr char kId[] = "c1";

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Root() {
  static const std::string root = [] {
    // Only the default place under the prefix is read.
    ::unsetenv("overlay_config_path");
    ::unsetenv("overlay_state_path");
    return tests::support::MakeScratchDir("crio-files-fuzz");
  }();
  return root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string config_text(tests::support::TakePart(in));
  const std::string state_text(in);
  const std::string dir =
      Root() + "/var/lib/containers/storage/overlay-containers/" + kId + "/userdata";
  tests::support::WriteFile(dir + "/config.json", config_text);
  tests::support::WriteFile(dir + "/state.json", state_text);

  using namespace nodeprobe::crio;
  auto config = ParseOverlayConfig(config_text);
  auto state = ParseOverlayState(state_text);
  if (config.ok()) Check(json::parse(config_text, nullptr, false).is_object());
  if (state.ok()) Check(json::parse(state_text, nullptr, false).is_object());

  bool called = false;
  base::Status params = GetContainerParams(
      Root(), kId, [&](const std::string& name, const std::string& cgroups_path, int64_t pid) {
        called = true;
        Check(name == config->container_name && cgroups_path == config->cgroups_path &&
              pid == state->pid);
        return base::Ok();
      });
  Check(params.ok() == (config.ok() && state.ok()) && called == params.ok());

  auto inspect = GetContainerInspect(Root(), kId);
  Check(inspect.ok() == (config.ok() && state.ok()));
  if (inspect.ok()) {
    const json record = json::parse(*inspect, nullptr, false);
    Check(record.is_object());
    Check(record.value("Id", "") == kId && record.value("LogPath", "") == config->log_path);
    const json& st = record.at("State");
    Check(st.value("Pid", int64_t{-1}) == state->pid && st.value("Status", "") == state->status);
    Check(st.value("Running", false) == (state->status == "running"));
    const json& mounts = record.at("Mounts");
    Check((mounts.is_array() || (mounts.is_null() && config->mounts.empty())) &&
          mounts.size() == config->mounts.size());
    for (size_t i = 0; i < mounts.size(); ++i) {
      Check(mounts[i].value("Source", "") == config->mounts[i].source &&
            mounts[i].value("Destination", "") == config->mounts[i].destination);
    }
  }

  // libFuzzer ends without running exit handlers: the tree goes after every input.
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}
