/*
 * Tests the Docker adapter and the decoding of exec output without a daemon. The path, net/dev,
 * splice and frame functions get literal text. DockerFiles writes a small host tree of records,
 * proc and cgroup files and passes its root as the prefix, so the container "abc" exists only as
 * those files. The parameters read from the records are then fed to ReadCgroupStats, as
 * GetContainerStats does.
 */
#include "node/nodeprobe/pkg/docker/adapter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/docker/exec.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::docker {
namespace {

// The systemd form needs three words joined by dashes right before ".slice", the first two of
// letters only. "kubepods-pod1a2b.slice" has two words, and the digit in "kube1-x-y.slice" spoils
// its first, so both get a plain "/abc".
TEST(GetRealCgroupParent, SystemdAndCgroupfsForms) {
  struct Case {
    const char* parent;
    const char* want;
  } cases[] = {
      {"kubepods-besteffort-pod1a2b_3c4d.slice",
       "kubepods.slice/kubepods-besteffort.slice/kubepods-besteffort-pod1a2b_3c4d.slice/"
       "docker-abc.scope"},
      {"/kubepods/burstable/pod1a2b", "/kubepods/burstable/pod1a2b/abc"},
      {"kubepods-pod1a2b.slice", "kubepods-pod1a2b.slice/abc"},
      {"", "/abc"},
      // The leftmost match names the slices; the whole parent stays in the path.
      {"a-b-c-d.slice", "kubepods.slice/b-c.slice/a-b-c-d.slice/docker-abc.scope"},
      {"/x/kubepods-burstable-pod9.slice/y",
       "kubepods.slice/kubepods-burstable.slice//x/kubepods-burstable-pod9.slice/y/"
       "docker-abc.scope"},
      {"kube1-x-y.slice", "kube1-x-y.slice/abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.parent);
    EXPECT_EQ(GetRealCgroupParent(c.parent, "abc"), c.want);
  }
}

// The parent comes from a file on the host: its length is not ours to choose.
TEST(GetRealCgroupParent, MebibyteParentsTakeLinearTime) {
  constexpr size_t kMiB = 1 << 20;
  // Each "a" is a possible start of a match that fails a few characters later.
  std::string dashes;
  while (dashes.size() < kMiB) dashes += "a-";
  const std::string long_word = std::string(kMiB, 'a') + "-b-c.slice";
  struct Case {
    const char* name;
    std::string parent;
    std::string want;
  } cases[] = {
      {"no match in many dashes", dashes, dashes + "/abc"},
      {"a mebibyte word before the match", long_word,
       "kubepods.slice/" + std::string(kMiB, 'a') + "-b.slice/" + long_word +
           "/docker-abc.scope"},
      {"a mebibyte third word", "a-b-" + std::string(kMiB, 'c') + "-",
       "a-b-" + std::string(kMiB, 'c') + "-/abc"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(GetRealCgroupParent(c.parent, "abc"), c.want);
    // Trying again from each of the 2^20 letters of the last case and scanning the rest each time
    // would take about 2^39 steps, far more than a second allows. A single pass has ample room.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
}

// The views point into `keep` and not into `line`, so they last only until the next call clears
// it.
std::vector<std::string_view> Split(const std::string& line, std::vector<std::string>& keep) {
  keep.clear();
  std::istringstream in(line);
  for (std::string w; in >> w;) keep.push_back(w);
  return {keep.begin(), keep.end()};
}

TEST(NetDev, FileRouteNeedsTheBlankAfterTheColon) {
  std::vector<std::string> keep;
  model::NetworkStats n;
  // The nines would show in the sums below if loopback were counted.
  AddNetDevLine(Split("lo: 9 9 9 9 0 0 0 0 9 9 9 9 0 0 0 0", keep), n);
  AddNetDevLine(Split("eth0: 100 2 0 0 0 0 0 0 200 3 0 0 0 0 0 0", keep), n);
  EXPECT_EQ(n.RxBytes, 100);
  EXPECT_EQ(n.RxPackets, 2);
  EXPECT_EQ(n.TxBytes, 200);
  EXPECT_EQ(n.TxPackets, 3);
  // "eth1:100" is one field: everything moves one place to the left.
  AddNetDevLine(Split("eth1:100 2 0 0 0 0 0 0 200 3 0 0 0 0 0 0", keep), n);
  // The packet count 2 is now read as received bytes, 100 + 2 = 102, and the 3 after the 200 as
  // sent bytes, 200 + 3 = 203.
  EXPECT_EQ(n.RxBytes, 102);
  EXPECT_EQ(n.TxBytes, 203);
}

TEST(NetDev, ApiRouteSplitsAtTheColon) {
  // One line for each rule: the first two go by position, "lo" by name, and "short" because it has
  // 3 words of the 13 needed. Only eth0 is left, so the sums are its own columns.
  const char* text =
      "Inter-|   Receive\n face |bytes\n"
      "    lo: 9 9 9 9 0 0 0 0 9 9 9 9 0 0 0 0\n"
      "  eth0:100 2 1 4 0 0 0 0 200 3 5 6 0 0 0 0\n"
      "  short: 1 2\n";
  model::NetworkStats n = ParseNetDevForApi(text);
  EXPECT_EQ(n.RxBytes, 100);
  EXPECT_EQ(n.RxErrors, 1);
  EXPECT_EQ(n.RxDropped, 4);
  EXPECT_EQ(n.TxBytes, 200);
  EXPECT_EQ(n.TxErrors, 5);
  EXPECT_EQ(n.TxDropped, 6);
}

TEST(SpliceStats, ReplacesTheClosingBrace) {
  model::NetworkStats n;
  n.RxBytes = 7;
  // The trailing line end and the outer brace go, while the inner "{}" stays. Because that inner
  // object closes before the end, the text counts as having members and a comma follows.
  auto out = SpliceStats("{\"read\":\"x\",\"networks\":{}}\n", n, 4);
  ASSERT_TRUE(out.ok());
  EXPECT_EQ(*out,
            "{\"read\":\"x\",\"networks\":{}, \"network_stats\":{\"rxBytes\":7,\"rxDropped\":0,"
            "\"rxErrors\":0,\"rxPackets\":0,\"txBytes\":0,\"txDropped\":0,\"txErrors\":0,"
            "\"txPackets\":0}, \"restart_count\" : 4 }");
  EXPECT_TRUE(nlohmann::json::accept(*out));
  // An array is valid JSON but has no closing brace to replace.
  EXPECT_EQ(SpliceStats("[1]", n, 0).error().Text(), "docker stats answer is not a JSON object");
  EXPECT_FALSE(SpliceStats("", n, 0).ok());
  // An object without members takes the two figures without a comma before them.
  for (const char* empty : {"{}", " { }\n"}) {
    SCOPED_TRACE(empty);
    auto spliced = SpliceStats(empty, n, 2);
    ASSERT_TRUE(spliced.ok());
    EXPECT_TRUE(nlohmann::json::accept(*spliced)) << *spliced;
  }
}

// The stream is a temporary, closed at the end of its statement, so the text is in the file before
// the adapter opens it.
void Write(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path) << text;
}

// A host tree with Docker's records of container "abc" and its version 1 cgroup files.
class DockerFiles : public ::testing::Test {
 protected:
  // The first read of the settings creates a missing file: keep it out of the working directory.
  static void SetUpTestSuite() {
    // Static, because the environment variable goes on naming this directory after the function
    // returns.
    static tests::support::TempDir home;
    setenv("QUORIX_CONFIG_HOME", home.path().c_str(), 1);
    (void)config::GetConfig();
  }

  DockerFiles() : root_(dir_.path()) {
    const std::string records = root_ + "/var/lib/docker/containers/abc/";
    // The parent has no ".slice", so the cgroup files below must lie under "/kubepods/pod1/abc".
    Write(records + "hostconfig.json", R"({"CgroupParent":"/kubepods/pod1","Memory":1048576})");
    Write(records + "config.v2.json", R"({"Name":"/web","RestartCount":2,"State":{"Pid":77}})");
    Write(root_ + "/proc/stat", "cpu  1 2 3 4 5 6 7 8 9 10\ncpu0 1 2 3 4 5 6 7 8 9 10\n");
    // The two "h" lines stand where the kernel prints its headers; they are dropped for want of
    // fields and a colon.
    Write(root_ + "/proc/77/net/dev", "h\nh\n  eth0: 100 2 0 0 0 0 0 0 200 3 0 0 0 0 0 0\n");
    const std::string cg = root_ + "/sys/fs/cgroup/";
    const std::string path = "/kubepods/pod1/abc/";
    Write(cg + "cpu" + path + "cpu.stat", "nr_periods 5\nnr_throttled 1\nthrottled_time 9\n");
    Write(cg + "cpu" + path + "cpuacct.stat", "user 30\nsystem 12\n");
    Write(cg + "memory" + path + "memory.max_usage_in_bytes", "4096\n");
    Write(cg + "memory" + path + "memory.usage_in_bytes", "2048\n");
    Write(cg + "memory" + path + "memory.failcnt", "0\n");
    Write(cg + "memory" + path + "memory.stat", "rss 1024\ncache 512\n");
    Write(cg + "blkio" + path + "blkio.io_service_bytes_recursive", "8:0 Read 10\nTotal 10\n");
    Write(cg + "blkio" + path + "blkio.throttle.io_service_bytes", "8:0 Write 20\n");
    Write(cg + "blkio" + path + "blkio.throttle.io_serviced_recursive", "8:0 Read 1\n");
    // An empty file gives no rows and no error, whereas a missing one can fail the read, as the
    // end of the first test shows for memory.failcnt.
    Write(cg + "blkio" + path + "blkio.throttle.io_serviced", "");
  }

  // Declared before root_, which is initialised from its path; members are built in the order of
  // declaration.
  tests::support::TempDir dir_;
  std::string root_;
};

TEST_F(DockerFiles, StatsFromTheRecordsAndCgroupFiles) {
  ContainerParams seen;
  ASSERT_TRUE(GetContainerParams(root_, "abc", [&](const ContainerParams& p) {
                seen = p;
                return base::Ok();
              }).ok());
  EXPECT_EQ(seen.name, "/web");
  EXPECT_EQ(seen.cgroups_path, "/kubepods/pod1/abc");
  EXPECT_EQ(seen.restart_count, 2);
  EXPECT_EQ(seen.pid, 77);
  EXPECT_EQ(seen.memory_limit, 1048576);
  auto st = ReadCgroupStats(root_, seen);
  ASSERT_TRUE(st.ok()) << st.error().Text();
  // The first eight columns of the "cpu" line, 1 + 2 + ... + 8 = 36. The last two, guest time, are
  // left out because the kernel already counts it in user and nice time.
  EXPECT_EQ(st->CPUStats.SystemCPUUsage, 36);
  // The user and system figures of cpuacct.stat, 30 + 12.
  EXPECT_EQ(st->CPUStats.CPUUsage.TotalUsage, 42);
  EXPECT_EQ(st->CPUStats.ThrottlingData.ThrottledTime, 9);
  EXPECT_EQ(st->MemoryStats.Usage, 2048);
  EXPECT_EQ(st->MemoryStats.Limit, 1048576);
  EXPECT_EQ(st->MemoryStats.Stats.Rss, 1024);
  // "8:0 Read 10" from the recursive file, then "8:0 Write 20" from the throttle file. The "Total
  // 10" line makes no row.
  ASSERT_EQ(st->BlkioStats.IoServiceBytesRecursive.size(), 2u) << "recursive and throttle rows";
  EXPECT_EQ(st->BlkioStats.IoServiceBytesRecursive[1].Op, "Write");
  EXPECT_EQ(st->BlkioStats.IoServicedRecursive.size(), 1u);
  EXPECT_EQ(st->NetworkStats.TxPackets, 3);

  // One missing file fails the whole read, and the error must name it.
  std::filesystem::remove(root_ + "/sys/fs/cgroup/memory/kubepods/pod1/abc/memory.failcnt");
  EXPECT_THAT(ReadCgroupStats(root_, seen).error().Text(), ::testing::HasSubstr("memory.failcnt"));
}

TEST_F(DockerFiles, ARewrittenRecordIsReadAgain) {
  const auto params = [&] {
    ContainerParams seen;
    EXPECT_TRUE(GetContainerParams(root_, "abc", [&](const ContainerParams& p) {
                  seen = p;
                  return base::Ok();
                }).ok());
    return seen;
  };
  // This first read also fills the cache, so the later one would still see 77 if the change went
  // unnoticed.
  ASSERT_EQ(params().pid, 77);
  // Docker writes a new file and renames it over the record, as after a restart or a rename.
  const std::string records = root_ + "/var/lib/docker/containers/abc/";
  // The new text is exactly as long as the old one, so the file size alone would not give the
  // change away.
  Write(records + "config.v2.json.tmp", R"({"Name":"/api","RestartCount":3,"State":{"Pid":78}})");
  std::filesystem::rename(records + "config.v2.json.tmp", records + "config.v2.json");
  const ContainerParams again = params();
  EXPECT_EQ(again.name, "/api");
  EXPECT_EQ(again.pid, 78);
}

TEST(Demultiplex, FramesAndRawOutputWholeOrInPieces) {
  // A frame header is 8 bytes: the stream number, three zeros and the payload length with its high
  // byte first. The explicit size is needed because the literal contains NUL bytes, at which the
  // string would otherwise end.
  const std::string h4("\x01\0\0\0\0\0\0\x04", 8);
  const std::string h9("\x02\0\0\0\0\0\0\x09", 8);
  // Text that doesn't start with a header is passed on as raw output. After a first good frame a
  // bad header ends the output instead, and even the sound frame behind it, "efgh", is dropped. In
  // the first case h9 announces 9 bytes but only "d" follows, and that one byte is still
  // delivered.
  struct Case {
    const char* name;
    std::string stream;
    std::string want;
  } cases[] = {
      {"frames, the last cut short", h4 + "ab\nc" + h9 + "d", "ab\ncd"},
      {"an empty frame", std::string("\x01\0\0\0\0\0\0\0", 8) + h4 + "wxyz", "wxyz"},
      {"a bad header ends the payload", h4 + "abcd" + "garbage!" + h4 + "efgh", "abcd"},
      {"a header cut short", h4 + "abcd" + h4.substr(0, 5), "abcd"},
      {"raw output", "plain\n", "plain\n"},
      {"raw output shorter than a header", "ok\n", "ok\n"},
      {"nothing", "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Demultiplex(c.stream), c.want);
    Demultiplexer demux;
    std::string out;
    // Single bytes cut each header and payload at every possible place; the result must equal that
    // of the whole text.
    for (char ch : c.stream) demux.Feed(std::string_view(&ch, 1), out);
    // "ok\n" is shorter than a header, so only the end of the stream settles that it is raw
    // output.
    demux.Finish(out);
    EXPECT_EQ(out, c.want) << "fed byte by byte";
  }
  std::vector<std::string> lines;
  // The empty line in the middle counts as a line, and so does the last one without a line end.
  ForEachLine("a\n\nb", [&](std::string_view l) { lines.emplace_back(l); });
  EXPECT_EQ(lines, (std::vector<std::string>{"a", "", "b"}));
}

}  // namespace
}  // namespace nodeprobe::docker
