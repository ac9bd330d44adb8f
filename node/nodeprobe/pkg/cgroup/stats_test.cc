/*
 * Runs the v1 and v2 stats readers on copies of small fixture trees that stand in for the host's
 * root directory. The golden tests compare the whole JSON of a record, while the table tests
 * remove or move single files in a fresh copy and check which losses are tolerated, which fail the
 * read and what the error says. Further tests cover pressure line parsing and the choice of reader
 * by cgroup mode. Paths in the tables are relative to the tree's root, so one string serves both
 * to remove a file and to build the expected error.
 */
#include "node/nodeprobe/pkg/cgroup/stats.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::cgroup {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps the golden bytes as they are; a golden file that cannot be opened reads as an
// empty string and so fails the comparison.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A copy of one fixture tree in a fresh temporary directory, so cases may break it.
class Tree {
 public:
  explicit Tree(const std::string& name) {
    fs::copy(fs::path(QX_SOURCE_DIR) / "node/nodeprobe/pkg/cgroup/testdata" / name, root_,
             fs::copy_options::recursive);
  }
  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }
  // fs::remove returns false for a path that does not exist, so a mistyped table entry is reported
  // instead of passing as a removed file. The assertion leaves just this helper; the calling test
  // goes on.
  void Remove(const std::string& rel) const { ASSERT_TRUE(fs::remove(Path(rel))) << rel; }
  void Move(const std::string& from, const std::string& to) const {
    // rename does not create directories, and the target controller may have none in the fixture.
    fs::create_directories(fs::path(Path(to)).parent_path());
    fs::rename(Path(from), Path(to));
  }

 private:
  tests::support::TempDir dir_;
  // Built from dir_, so the declaration order of these two members matters.
  const std::string root_ = dir_.path();
};

// The "%s" is a plain marker that V1 replaces with the controller's name; no printf function sees
// it.
const char kV1Dir[] = "sys/fs/cgroup/%s/kubepods/pod1/abc/";
const char kV2Dir[] =
    "sys/fs/cgroup/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod1.slice/"
    "cri-containerd-abc.scope/";
const char kV2Pod[] =
    "sys/fs/cgroup/kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod1.slice/";

// V1("cpu", "cpu.stat") gives "sys/fs/cgroup/cpu/kubepods/pod1/abc/cpu.stat". There is no leading
// slash because Tree::Path adds one after the root.
std::string V1(const std::string& controller, const std::string& file) {
  std::string dir = kV1Dir;
  dir.replace(dir.find("%s"), 2, controller);
  return dir + file;
}

// The 4 is the restart count, 42 the pid, which selects proc/42 in the fixture, and 0 means that
// no memory limit is configured.
ContainerRef V1Container() { return {"abc", "n", "/kubepods/pod1/abc", 4, 42, 0}; }
// The systemd form "slice:prefix:name" of a cgroup path. Its slice unfolds into nested parents,
// kubepods.slice/kubepods-burstable.slice and so on, and the last two parts become
// cri-containerd-abc.scope, which together make kV2Dir.
ContainerRef V2Container() {
  return {"abc", "n", "kubepods-burstable-pod1.slice:cri-containerd:abc", 4, 42, 0};
}

// Compares text, not parsed values, so a change in key order or spacing fails here too.
TEST(CgroupV1, FixtureTreeGivesTheGoldenJson) {
  Tree tree("v1");
  auto read = GetContainerStatsCgroupV1({tree.root()}, V1Container());
  ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
  EXPECT_EQ(model::ToJson(read.stat),
            ReadAll(fs::path(QX_SOURCE_DIR) / "node/nodeprobe/pkg/cgroup/testdata/v1.json"));
}

TEST(CgroupV1, MissingFilesAndFallbacks) {
  using Rows = std::vector<std::tuple<int64_t, int64_t, std::string, int64_t>>;
  // Each row gets its own copy of the tree. An empty `error` means the read must succeed in spite
  // of the removed files, and empty `service_bytes` means the rows are not checked.
  struct Case {
    const char* name;
    std::vector<std::string> remove;
    // With 0 the limit has to come from proc/meminfo, so losing that file is fatal; with
    // 1073741824 the configured value is reported and the same loss does no harm.
    int64_t memory_limit;
    std::string error;  // the failing file, or empty
    Rows service_bytes;
  } cases[] = {
      {"failcnt", {V1("memory", "memory.failcnt")}, 0, V1("memory", "memory.failcnt"), {}},
      {"cpu.stat", {V1("cpu", "cpu.stat")}, 0, V1("cpu", "cpu.stat"), {}},
      {"throttle file even with the recursive one",
       {V1("blkio", "blkio.throttle.io_service_bytes")},
       0,
       V1("blkio", "blkio.throttle.io_service_bytes"),
       {}},
      {"both recursive files",
       {V1("blkio", "blkio.io_service_bytes_recursive"),
        V1("blkio", "blkio.throttle.io_service_bytes_recursive")},
       0,
       V1("blkio", "blkio.throttle.io_service_bytes_recursive"),
       {}},
      {"meminfo without a limit", {"proc/meminfo"}, 0, "proc/meminfo", {}},
      {"net/dev", {"proc/42/net/dev"}, 0, "proc/42/net/dev", {}},
      {"proc/stat", {"proc/stat"}, 0, "proc/stat", {}},
      {"meminfo with a limit", {"proc/meminfo"}, 1073741824, "", {}},
      {"throttle recursive rows first",
       {V1("blkio", "blkio.io_service_bytes_recursive")},
       0,
       "",
       {{8, 0, "Read", 10}, {8, 0, "Write", 20}, {0, 0, "Sync", 5}, {8, 16, "Read", 1}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree("v1");
    for (const auto& f : c.remove) tree.Remove(f);
    ContainerRef ref = V1Container();
    ref.memory_limit = c.memory_limit;
    auto read = GetContainerStatsCgroupV1({tree.root()}, ref);
    if (!c.error.empty()) {
      ASSERT_FALSE(read.status.ok());
      // The full text is compared, so the reader must name the exact file. With both recursive
      // blkio files gone, that is the throttle one, the second choice.
      EXPECT_EQ(read.status.error().Text(),
                "open " + tree.Path(c.error) + ": no such file or directory");
      continue;
    }
    ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
    if (c.memory_limit != 0) {
      EXPECT_EQ(read.stat.MemoryStats.Limit, c.memory_limit);
    }
    if (!c.service_bytes.empty()) {
      Rows got;
      for (const auto& r : read.stat.BlkioStats.IoServiceBytesRecursive)
        got.emplace_back(r.Major, r.Minor, r.Op, r.Value);
      // Vector equality makes the order of the rows part of the contract, not just their values.
      EXPECT_EQ(got, c.service_bytes);
    }
  }
}

// The reader works through CPU, memory and then blkio, and stops at the first failure. Without
// memory.stat, the CPU total and the fail count read before it remain, and the blkio rows stay
// empty.
TEST(CgroupV1, FailureKeepsTheFiguresReadSoFar) {
  Tree tree("v1");
  tree.Remove(V1("memory", "memory.stat"));
  auto read = GetContainerStatsCgroupV1({tree.root()}, V1Container());
  ASSERT_FALSE(read.status.ok());
  EXPECT_EQ(read.stat.CPUStats.CPUUsage.TotalUsage, 500);
  EXPECT_EQ(read.stat.MemoryStats.FailCnt, 3);
  EXPECT_TRUE(read.stat.BlkioStats.IoServiceBytesRecursive.empty());
}

TEST(CgroupV1, ReadsCpuacctFromItsOwnHierarchy) {
  Tree tree("v1");
  // The fixture keeps cpuacct.stat beside the cpu files; moving it imitates a host that mounts the
  // two controllers separately.
  tree.Move(V1("cpu", "cpuacct.stat"), V1("cpuacct", "cpuacct.stat"));
  auto read = GetContainerStatsCgroupV1({tree.root()}, V1Container());
  ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
  EXPECT_EQ(read.stat.CPUStats.CPUUsage.UsageInUsermode, 300);
  tree.Remove(V1("cpuacct", "cpuacct.stat"));
  read = GetContainerStatsCgroupV1({tree.root()}, V1Container());
  ASSERT_FALSE(read.status.ok());
  // When neither place has the file, the error names the one under cpu, not the one under cpuacct.
  EXPECT_EQ(read.status.error().Text(),
            "open " + tree.Path(V1("cpu", "cpuacct.stat")) + ": no such file or directory");
}

TEST(CgroupV2, FixtureTreeGivesTheGoldenJson) {
  Tree tree("v2");
  auto read = GetContainerStatsCgroupV2({tree.root()}, V2Container());
  ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
  EXPECT_EQ(model::ToJson(read.stat),
            ReadAll(fs::path(QX_SOURCE_DIR) / "node/nodeprobe/pkg/cgroup/testdata/v2.json"));
}

// A row with an `error` names a required file, whose loss must fail the read; the other rows must
// still succeed. Removing one pressure file makes a whole JSON block vanish because no other file
// at that level of the fixture yields a pressure line. Adding one there would break these rows.
TEST(CgroupV2, OptionalAndRequiredFiles) {
  const std::string dir = kV2Dir;
  struct Case {
    const char* name;
    std::vector<std::string> remove;
    std::string error;
    // The opening quote belongs to the search text: without it, pressure_stats would also be found
    // inside pod_pressure_stats.
    const char* absent_key;
  } cases[] = {
      {"peak", {dir + "memory.peak"}, "", nullptr},
      {"swap", {dir + "memory.swap.current"}, "", "\"swap_usage\""},
      {"pressure", {dir + "cpu.pressure"}, "", "\"pressure_stats\""},
      {"pod pressure", {std::string(kV2Pod) + "memory.pressure"}, "", "\"pod_pressure_stats\""},
      {"io.stat", {dir + "io.stat"}, dir + "io.stat", nullptr},
      {"memory.events", {dir + "memory.events"}, dir + "memory.events", nullptr},
      {"memory.current", {dir + "memory.current"}, dir + "memory.current", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Tree tree("v2");
    for (const auto& f : c.remove) tree.Remove(f);
    auto read = GetContainerStatsCgroupV2({tree.root()}, V2Container());
    if (!c.error.empty()) {
      ASSERT_FALSE(read.status.ok());
      // The located file is the fallback below the runtime's service once the first is missing.
      EXPECT_NE(read.status.error().Text().find("no such file or directory"), std::string::npos);
      continue;
    }
    ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
    const std::string json = model::ToJson(read.stat);
    if (c.absent_key != nullptr) {
      EXPECT_EQ(json.find(c.absent_key), std::string::npos) << json;
    }
    if (std::string(c.name) == "peak") {
      // A missing peak has no absent key to look for; it shows as a maximum of 0.
      EXPECT_EQ(read.stat.MemoryStats.MaxUsage, 0);
    }
  }
}

// The rows pin down that the first total wins (7, not 8), that an unreadable or empty number is
// stored as 0, that the kind is case-sensitive, and that a line without a total is refused.
TEST(CgroupV2, PressureLines) {
  struct Case {
    std::vector<std::string_view> fields;
    bool stored;
    int64_t some;
    int64_t full;
  } cases[] = {
      {{"some", "avg10=0.00", "total=12345"}, true, 12345, 0},
      {{"full", "avg10=1", "total=7", "total=8"}, true, 0, 7},
      {{"some", "total=x"}, true, 0, 0},
      {{"some", "total="}, true, 0, 0},
      {{"some", "avg10=1"}, false, 0, 0},
      {{"Some", "total=1"}, false, 0, 0},
      {{"some"}, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.fields[0]) + " " +
                 (c.fields.size() > 1 ? std::string(c.fields[1]) : ""));
    // Starting from -1 shows that a 0 was really written and not just left over.
    model::PressureValues v{-1, -1};
    const bool stored = ParsePSILine(c.fields, v);
    EXPECT_EQ(stored, c.stored);
    if (stored) {
      // Checks the side the line names. The other side keeps its -1, and its 0 in the table is not
      // compared.
      EXPECT_EQ(c.fields[0] == "some" ? v.SomeTotal : v.FullTotal,
                c.fields[0] == "some" ? c.some : c.full);
    }
  }
}

// "legacy" and "hybrid" both lead to the v1 reader and "unified" to v2. A version name such as
// "v1" is not a mode and must be refused. The rows can share the two trees because nothing here
// alters them.
TEST(CgroupStats, TheContextsModeChoosesTheReader) {
  Tree v1("v1");
  Tree v2("v2");
  struct Case {
    const Tree* tree;
    const char* mode;
    ContainerRef ref;
    const char* golden;  // empty: the read fails with "cgroup mode not supported <mode>"
  } cases[] = {
      {&v1, "legacy", V1Container(), "v1.json"},
      {&v1, "hybrid", V1Container(), "v1.json"},
      {&v2, "unified", V2Container(), "v2.json"},
      {&v1, "", V1Container(), ""},
      {&v1, "v1", V1Container(), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.mode);
    auto stat = ReadContainerStats(ReadContext{c.tree->root(), false, c.mode}, c.ref);
    // An empty golden name marks a row that must fail, with the mode repeated at the end of the
    // error.
    if (*c.golden == '\0') {
      ASSERT_FALSE(stat.ok());
      EXPECT_EQ(stat.error().Text(), std::string("cgroup mode not supported ") + c.mode);
      continue;
    }
    ASSERT_TRUE(stat.ok()) << stat.error().Text();
    EXPECT_EQ(model::ToJson(*stat),
              ReadAll(fs::path(QX_SOURCE_DIR) / "node/nodeprobe/pkg/cgroup/testdata" / c.golden));
  }
}

TEST(CgroupStats, UnsupportedConfiguredModeFails) {
  // The live configuration of this test program: a temporary home and cgroup_version from the
  // environment.
  tests::support::TempDir dir;
  const std::string& home = dir.path();
  setenv("QUORIX_CONFIG_HOME", home.c_str(), 1);
  setenv("QUORIX_HOME", home.c_str(), 1);
  // The value is a version name, not one of the accepted modes. The path passed below does not
  // exist either, yet the error must be about the mode.
  setenv("cgroup_version", "v2", 1);
  auto stat = GetContainerStatsEx("/nonexistent", V1Container());
  EXPECT_FALSE(stat.ok());
  if (!stat.ok()) {
    EXPECT_EQ(stat.error().Text(), "cgroup mode not supported v2");
  }
}

}  // namespace
}  // namespace nodeprobe::cgroup
