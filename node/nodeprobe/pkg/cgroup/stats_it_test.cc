/*
 * Checks the cgroup v1 stats reader against a live container on the host. The test skips unless it
 * runs as root on a host with the v1 memory controller and with containerd, ctr and runc
 * installed. It then starts a private daemon with a sleeping busybox, calls
 * GetContainerStatsCgroupV1 on the real root, and compares the result first with the raw files of
 * the container's cgroup and then with the metrics ctr prints. The daemon object is a local of the
 * test, so a failed assertion still runs its cleanup.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "node/nodeprobe/pkg/cgroup/stats.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::cgroup {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Streams to end of file instead of trusting a file size, which suits kernel files whose contents
// are made on read. A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& p) {
  std::ifstream in(p);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parses the leading number and ignores what follows, so a list of pids gives its first; an empty
// or missing file makes stoll throw.
int64_t ReadNumber(const fs::path& p) { return std::stoll(ReadAll(p)); }

// The number after `key` on its line of a "key value" listing; -1 when there is none.
int64_t KeyOf(const std::string& text, const std::string& key) {
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string k;
    int64_t v = 0;
    // A line whose second field is not a number fails the extraction and is passed over, and the
    // first matching key wins.
    if (fields >> k >> v && k == key) return v;
  }
  return -1;
}

// Runs a fixed command (no shell) and returns its standard output and exit status.
std::pair<std::string, int> Run(std::vector<std::string> args) {
  int pipefd[2];
  if (pipe(pipefd) != 0) return {"", -1};
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(pipefd[1], 1);
    close(pipefd[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execvp(argv[0], argv.data());
    _exit(127);
  }
  // The parent must drop its copy of the write end, or the read loop below would not see end of
  // file after the child exits.
  close(pipefd[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = read(pipefd[0], buf, sizeof(buf))) > 0;)
    out.append(buf, static_cast<size_t>(n));
  close(pipefd[0]);
  int st = 0;
  // Waiting comes after the pipe is drained: a child with more output than the pipe holds would
  // otherwise block on write while the parent blocks here.
  waitpid(pid, &st, 0);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

// `command -v` is built into the shell rather than being a program of its own, hence the detour
// through sh.
bool OnPath(const char* tool) {
  return Run({"sh", "-c", std::string("command -v ") + tool}).second == 0;
}

// A private containerd with one busybox container sleeping in namespace k8s.io; everything is
// stopped and removed again by the destructor.
class Containerd {
 public:
  Containerd() {
    // containerd's shims outlive it briefly; adopting them lets the destructor reap them.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    sock_ = dir_ + "/c.sock";
    fs::create_directories(dir_ + "/rootfs/bin");
    fs::copy_file("/bin/busybox", dir_ + "/rootfs/bin/busybox");
    // The relative link target resolves inside the container's root as well, and busybox picks its
    // applet from the name it is started under.
    fs::create_symlink("busybox", dir_ + "/rootfs/bin/sleep");
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before the daemon is forked. Root, state and both sockets lie under dir_, apart from those
    // of a system containerd.
    std::ofstream(dir_ + "/config.toml")
        << "version = 2\nroot = \"" << dir_ << "/root\"\nstate = \"" << dir_
        << "/state\"\n[grpc]\n  address = \"" << sock_ << "\"\n[ttrpc]\n  address = \"" << sock_
        << ".ttrpc\"\n";
    pid_ = fork();
    if (pid_ == 0) {
      freopen((dir_ + "/containerd.log").c_str(), "w", stdout);
      dup2(1, 2);
      execlp("containerd", "containerd", "--config", (dir_ + "/config.toml").c_str(),
             static_cast<char*>(nullptr));
      _exit(127);
    }
    // Waits up to 200 * 50 ms = 10 s for the socket. Running out of time is not reported here; it
    // shows up as a failing Start, whose caller prints the log.
    for (int i = 0; i < 200 && !fs::exists(sock_); ++i) std::this_thread::sleep_for(50ms);
  }
  ~Containerd() {
    if (!id_.empty()) {
      Ctr({"tasks", "kill", "-s", "SIGKILL", id_});
      // Deleting fails while the killed task is still going down, so it is tried up to 50 times,
      // about 2.5 s. These ctr calls need the daemon, which is why it is stopped after them.
      for (int i = 0; i < 50 && Ctr({"tasks", "delete", id_}).second != 0; ++i)
        std::this_thread::sleep_for(50ms);
      Ctr({"containers", "delete", id_});
    }
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    // The shim of the deleted task ends on its own; reap it once it has.
    for (int i = 0; i < 40; ++i) {
      // A negative result means no children are left, 0 that some are still running, and a pid
      // that one was reaped, in which case the loop looks again at once.
      const pid_t done = waitpid(-1, nullptr, WNOHANG);
      if (done < 0) break;
      if (done == 0) std::this_thread::sleep_for(50ms);
    }
  }

  std::pair<std::string, int> Ctr(std::vector<std::string> args) {
    args.insert(args.begin(), {"ctr", "-a", sock_, "-n", "k8s.io"});
    return Run(std::move(args));
  }
  bool Start(const std::string& id) {
    if (Ctr({"run", "-d", "--rootfs", dir_ + "/rootfs", id, "/bin/sleep", "600"}).second != 0)
      return false;
    // Set on success alone, so the destructor does not try to delete a container that was not
    // started.
    id_ = id;
    return true;
  }
  std::string Log() const { return ReadAll(dir_ + "/containerd.log"); }

 private:
  tests::support::TempDir temp_;
  // Initialised from temp_, so it must stay declared after it.
  const std::string dir_ = temp_.path();
  std::string sock_;
  std::string id_;
  pid_t pid_ = -1;
};

TEST(CgroupV1Host, ContainerdContainerMatchesItsFilesAndCtrMetrics) {
  if (geteuid() != 0) GTEST_SKIP() << "integration test: needs root";
  if (!fs::exists("/sys/fs/cgroup/memory/memory.usage_in_bytes"))
    GTEST_SKIP() << "no cgroup v1 memory controller";
  for (const char* tool : {"containerd", "ctr", "runc"}) {
    if (!OnPath(tool)) GTEST_SKIP() << tool << " is not installed";
  }
  Containerd ctd;
  // The daemon is private but the host's cgroup tree is shared; the pid keeps concurrent runs
  // apart.
  const std::string id = "npserve-" + std::to_string(getpid());
  ASSERT_TRUE(ctd.Start(id)) << ctd.Log();
  const fs::path group = "/k8s.io/" + id;
  const auto cg = [&](const char* controller) {
    // relative_path drops the leading slash; joining an absolute path with `/` would discard
    // everything to its left.
    return fs::path("/sys/fs/cgroup") / controller / group.relative_path();
  };
  const int64_t pid = ReadNumber(cg("pids") / "cgroup.procs");
  ASSERT_GT(pid, 0);

  // A starting container still changes its memory figures; wait until they settle.
  for (int i = 0, last = -1; i < 30; ++i) {
    const int64_t now = ReadNumber(cg("memory") / "memory.usage_in_bytes");
    if (now == last) break;
    last = static_cast<int>(now);
    std::this_thread::sleep_for(100ms);
  }
  // The reader samples usage between these two readings. Usage may rise or fall meanwhile, so the
  // check below accepts the range from the smaller to the larger.
  const int64_t usage_before = ReadNumber(cg("memory") / "memory.usage_in_bytes");
  auto read = GetContainerStatsCgroupV1({"/"}, {id, "busybox", group.string(), 2, pid, 0});
  const int64_t usage_after = ReadNumber(cg("memory") / "memory.usage_in_bytes");
  ASSERT_TRUE(read.status.ok()) << read.status.error().Text();
  const auto& s = read.stat;

  EXPECT_EQ(s.ID, id);
  EXPECT_EQ(s.RestartCount, 2);
  EXPECT_GE(s.MemoryStats.Usage, std::min(usage_before, usage_after));
  EXPECT_LE(s.MemoryStats.Usage, std::max(usage_before, usage_after));
  EXPECT_EQ(s.MemoryStats.FailCnt, ReadNumber(cg("memory") / "memory.failcnt"));
  EXPECT_EQ(s.MemoryStats.Stats.TotalCache,
            KeyOf(ReadAll(cg("memory") / "memory.stat"), "total_cache"));
  // The cpu and cpuacct controllers may share one mount or have one each.
  const std::string cpuacct = fs::exists(cg("cpu") / "cpuacct.stat")
                                  ? ReadAll(cg("cpu") / "cpuacct.stat")
                                  : ReadAll(cg("cpuacct") / "cpuacct.stat");
  EXPECT_EQ(s.CPUStats.CPUUsage.UsageInUsermode, KeyOf(cpuacct, "user"));
  EXPECT_EQ(s.CPUStats.CPUUsage.UsageInKernelmode, KeyOf(cpuacct, "system"));
  EXPECT_EQ(s.CPUStats.CPUUsage.TotalUsage, KeyOf(cpuacct, "user") + KeyOf(cpuacct, "system"));
  EXPECT_EQ(s.CPUStats.ThrottlingData.Periods,
            KeyOf(ReadAll(cg("cpu") / "cpu.stat"), "nr_periods"));
  EXPECT_GT(s.CPUStats.SystemCPUUsage, 0);
  EXPECT_EQ(s.CPUStats.OnlineCpus, static_cast<int64_t>(sysconf(_SC_NPROCESSORS_ONLN)));
  EXPECT_GT(s.MemoryStats.Limit, 0);
  // The container's own network namespace holds only the loopback interface.
  EXPECT_EQ(s.NetworkStats.RxBytes + s.NetworkStats.TxBytes, 0);

  // containerd's own view of the same group.
  const auto [metrics, status] = ctd.Ctr({"tasks", "metrics", id});
  ASSERT_EQ(status, 0) << metrics;
  // ctr samples later than the reader did, so the two usages may differ by up to 64 KiB.
  const int64_t ctr_usage = KeyOf(metrics, "memory.usage_in_bytes");
  EXPECT_NEAR(static_cast<double>(ctr_usage), static_cast<double>(s.MemoryStats.Usage), 64 * 1024)
      << metrics;
  const int64_t ctr_cpu_ns = KeyOf(metrics, "cpuacct.usage");
  // KeyOf gives -1 when the metric is absent, which must not reach the comparison below. There, 3
  // ticks count as 30,000,000 ns, and the slack of 50,000,000 ns equals 5 ticks.
  ASSERT_GE(ctr_cpu_ns, 0) << metrics;
  // Ticks of 10 ms against nanoseconds: the tick figures trail by less than a few ticks.
  EXPECT_LE(s.CPUStats.CPUUsage.TotalUsage * 10'000'000, ctr_cpu_ns + 50'000'000);
}

}  // namespace
}  // namespace nodeprobe::cgroup
