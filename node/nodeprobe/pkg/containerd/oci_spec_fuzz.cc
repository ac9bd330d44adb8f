// containerd's documents as the adapter decodes them: the input is split at the first NUL byte
// into a container's OCI runtime spec and its Kubernetes metadata extension. The cgroups path
// read with the rest of the spec skipped must be the one that a full reading of the document
// finds; the metadata's mounts must be those of the document.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "node/nodeprobe/pkg/containerd/adapter.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using nlohmann::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  std::string_view in(reinterpret_cast<const char*>(data), size);
  const std::string_view spec_text = tests::support::TakePart(in);
  const std::string_view meta_text = in;

  auto path = nodeprobe::containerd::CgroupsPathOfSpec(spec_text);
  const json spec = json::parse(spec_text, nullptr, false);
  Check(path.ok() == spec.is_object());
  if (path.ok()) {
    std::string want;
    if (auto linux = spec.find("linux"); linux != spec.end() && linux->is_object()) {
      if (auto p = linux->find("cgroupsPath"); p != linux->end() && p->is_string()) want = *p;
    }
    Check(*path == want);
  }

  auto meta = nodeprobe::containerd::ParseSandboxMetadata(meta_text);
  const json doc = json::parse(meta_text, nullptr, false);
  if (!doc.is_object()) {
    Check(!meta.ok());
    return 0;
  }
  if (!meta.ok()) return 0;
  const json* mounts = nullptr;
  if (auto m = doc.find("Metadata"); m != doc.end() && m->is_object()) {
    if (auto lp = m->find("LogPath"); lp != m->end())
      Check(lp->is_string() && *lp == meta->log_path);
    if (auto c = m->find("Config"); c != m->end() && c->is_object()) {
      if (auto ms = c->find("mounts"); ms != c->end() && ms->is_array()) mounts = &*ms;
    }
  }
  Check(meta->mounts.size() == (mounts ? mounts->size() : 0));
  for (size_t i = 0; mounts && i < mounts->size(); ++i) {
    const json& m = (*mounts)[i];
    Check(meta->mounts[i].Source == m.value("host_path", "") &&
          meta->mounts[i].Destination == m.value("container_path", "") &&
          meta->mounts[i].RW == !m.value("readonly", false));
  }
  return 0;
}
