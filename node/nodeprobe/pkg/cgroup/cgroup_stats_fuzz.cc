// Reads a container's statistics from a fixture tree whose cgroup and /proc files come from the
// input: the input is split at NUL bytes into the files below, in order, and both the version 1
// and the unified reader run over the tree.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using namespace nodeprobe::cgroup;

constexpr const char* kV1 = "sys/fs/cgroup/%s/kubepods/pod1/abc/";
constexpr const char* kPod = "sys/fs/cgroup/kubepods.slice/kubepods-burstable.slice/"
                             "kubepods-burstable-pod1.slice/";

struct File {
  const char* dir;         // nullptr: below the root; otherwise a directory above
  const char* controller;  // for kV1
  const char* name;
};

constexpr File kFiles[] = {
    {nullptr, nullptr, "proc/stat"},
    {nullptr, nullptr, "proc/meminfo"},
    {nullptr, nullptr, "proc/42/net/dev"},
    {kV1, "cpu", "cpuacct.stat"},
    {kV1, "cpu", "cpu.stat"},
    {kV1, "memory", "memory.stat"},
    {kV1, "memory", "memory.usage_in_bytes"},
    {kV1, "memory", "memory.max_usage_in_bytes"},
    {kV1, "memory", "memory.failcnt"},
    {kV1, "blkio", "blkio.throttle.io_service_bytes_recursive"},
    {kV1, "blkio", "blkio.throttle.io_serviced"},
    {kV1, "blkio", "blkio.io_service_bytes_recursive"},
    {kV1, "blkio", "blkio.io_serviced_recursive"},
    {kPod, nullptr, "cri-containerd-abc.scope/cpu.stat"},
    {kPod, nullptr, "cri-containerd-abc.scope/memory.stat"},
    {kPod, nullptr, "cri-containerd-abc.scope/memory.current"},
    {kPod, nullptr, "cri-containerd-abc.scope/memory.peak"},
    {kPod, nullptr, "cri-containerd-abc.scope/memory.events"},
    {kPod, nullptr, "cri-containerd-abc.scope/memory.swap.current"},
    {kPod, nullptr, "cri-containerd-abc.scope/io.stat"},
    {kPod, nullptr, "cri-containerd-abc.scope/cpu.pressure"},
    {kPod, nullptr, "memory.pressure"},
};

const std::string& Root() {
  static const std::string root = tests::support::MakeScratchDir("cgroup-fuzz");
  return root;
}

std::string PathOf(const File& f) {
  if (f.dir == nullptr) return Root() + "/" + f.name;
  std::string dir = f.dir;
  if (f.controller != nullptr) dir.replace(dir.find("%s"), 2, f.controller);
  return Root() + "/" + dir + f.name;
}

void WriteTree(std::string_view data) {
  for (const File& f : kFiles) {
    tests::support::WriteFile(PathOf(f), tests::support::TakePart(data));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  WriteTree(std::string_view(reinterpret_cast<const char*>(data), size));
  const ReadContext ctx{Root(), false};
  const ContainerRef v1{"abc", "n", "/kubepods/pod1/abc", 4, 42, 0};
  const ContainerRef v2{"abc", "n", "kubepods-burstable-pod1.slice:cri-containerd:abc", 4, 42, 0};
  StatsRead first = GetContainerStatsCgroupV1(ctx, v1);
  if (first.status.ok()) (void)nodeprobe::model::ToJson(first.stat);
  StatsRead second = GetContainerStatsCgroupV2(ctx, v2);
  if (second.status.ok()) (void)nodeprobe::model::ToJson(second.stat);
  // libFuzzer ends without running exit handlers: the tree goes after every input.
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}
