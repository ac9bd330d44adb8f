// Runs the nodeprobe program itself.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/tempdir/temp_dir.h"

namespace {

using namespace std::chrono_literals;
using tests::support::Slurp;
using tests::support::TempDir;

// A port that was free a moment ago.
int FreePort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof(addr);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    ::close(fd);
    return -1;
  }
  ::close(fd);
  return ntohs(addr.sin_port);
}

int Connect(int port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The whole answer (head and body) to a GET of `path`; empty when nothing answers.
std::string Get(int port, const std::string& path) {
  int fd = Connect(port);
  if (fd < 0) return "";
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\n\r\n";
  std::string answer;
  if (::write(fd, request.data(), request.size()) == static_cast<ssize_t>(request.size())) {
    char buf[65536];
    for (ssize_t n; (n = ::read(fd, buf, sizeof(buf))) > 0;) answer.append(buf, n);
  }
  ::close(fd);
  return answer;
}

bool Eventually(const std::function<bool()>& cond, std::chrono::milliseconds limit) {
  for (auto until = std::chrono::steady_clock::now() + limit;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(100ms)) {
    if (cond()) return true;
  }
  return cond();
}

// nodeprobe with its home, configuration file and host view in a temporary directory (the
// host's /proc linked in), no Kubernetes API and a port of its own.
class NodeprobeRun : public ::testing::Test {
 protected:
  void SetUp() override {
    port_ = FreePort();
    ASSERT_GT(port_, 0);
    std::filesystem::create_directories(home_.path() + "/host");
    std::filesystem::create_directory_symlink("/proc", home_.path() + "/host/proc");
    // The disk figures without the mount list and processes.
    std::filesystem::create_directories(home_.path() + "/figures/proc");
    for (const char* f : {"diskstats", "uptime"}) {
      std::filesystem::create_symlink(std::string("/proc/") + f,
                                      home_.path() + "/figures/proc/" + f);
    }
  }
  void TearDown() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }
  std::string Conf(const std::string& host_prefix) const {
    return "port=" + std::to_string(port_) + "\nhost_path_prefix=" + host_prefix +
           "\ncollect_kube_node_process_metric_target_list=nodeprobe\n";
  }
  void Start() {
    std::vector<std::string> env = {"QUORIX_HOME=" + home_.path(),
                                    "QUORIX_CONFIG_HOME=" + home_.path(), "PATH=/usr/bin:/bin",
                                    "NODE_NAME=main-test"};
    const std::string log = home_.path() + "/nodeprobe.log";
    pid_ = ::fork();
    if (pid_ == 0) {
      int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      ::dup2(out, 1);
      ::dup2(out, 2);
      if (::chdir(home_.path().c_str()) != 0) ::_exit(126);
      std::vector<char*> envp;
      for (auto& e : env) envp.push_back(e.data());
      envp.push_back(nullptr);
      char* argv[] = {const_cast<char*>(QX_NODEPROBE_BIN), nullptr};
      ::execve(QX_NODEPROBE_BIN, argv, envp.data());
      ::_exit(127);
    }
    ASSERT_GT(pid_, 0);
  }
  std::string Log() const { return Slurp(home_.path() + "/nodeprobe.log"); }

  TempDir home_;
  int port_ = -1;
  pid_t pid_ = -1;
};

// The runtime adapters and handlers build their paths from the host prefix as it stood at
// start, while the host facts follow the key: after a change of the key before the first
// request, the disk answer takes its mount list from the first prefix and its I/O figures
// from the second.
TEST_F(NodeprobeRun, HostPrefixOfTheHandlersIsTakenAtStart) {
  const std::string file = home_.Write("quorix.conf", Conf(home_.path() + "/host"));
  Start();
  ASSERT_TRUE(Eventually(
      [&] {
        int fd = Connect(port_);
        if (fd >= 0) ::close(fd);
        return fd >= 0;
      },
      20s))
      << Log();
  // The host facts read the key at every request, so they show when a reload has applied it.
  const std::string processes = Get(port_, "/host/processes");
  ASSERT_NE(processes.find("nodeprobe"), std::string::npos) << processes << Log();

  const auto loaded = std::filesystem::last_write_time(file);
  home_.Write("quorix.conf", Conf(home_.path() + "/figures"));
  std::filesystem::last_write_time(file, loaded + 100s);  // a time of another second
  ASSERT_TRUE(Eventually(
      [&] {
        const std::string now = Get(port_, "/host/processes");
        return !now.empty() && now.find("nodeprobe") == std::string::npos;
      },
      15s))
      << "the reload did not apply the new prefix\n"
      << Log();

  const std::string disks = Get(port_, "/host/disks");
  EXPECT_TRUE(disks.starts_with("HTTP/1.0 200") || disks.starts_with("HTTP/1.1 200")) << disks;
}

}  // namespace
