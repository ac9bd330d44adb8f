/*
 * Starts the built podwatch program as a child process and checks its startup from outside,
 * through what a fake collector receives and what the program writes to standard error. Podwatch
 * owns the child and its log file is the only channel back, so WaitForText polls that file. The
 * checks follow the startup order: key request first, then the log lines, then a frame sent by the
 * collector.
 */
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/support/collector/fake_collector.h"

namespace agent::session {
namespace {

using namespace std::chrono_literals;
using tests::support::collector::FakeCollector;

// Carries project code 1234 and key bytes 00 to 0F, so it must agree with the project_key given to
// the collector and with the pcode expected below.
constexpr char kKey[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";

// Starts from the running executable, not the working directory: /build/tests/some_test leads to
// /build/bin/podwatch.
std::string PodwatchPath() {
  // Test programs are built one folder below the build root, programs in its bin folder.
  return (std::filesystem::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" /
          "podwatch")
      .string();
}

// Runs the podwatch program with the given environment, its standard error in a file; stops it
// by its pid.
class Podwatch {
 public:
  Podwatch(const std::vector<std::string>& env, const std::string& log_path) {
    std::string path = PodwatchPath();
    std::vector<char*> envp;
    // The pointers refer to the caller's strings, which stay alive until the constructor returns.
    // The child gets these variables alone and inherits none from the test.
    for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    char* argv[] = {const_cast<char*>(path.c_str()), nullptr};
    // Close-on-exec drops this descriptor in the child, while the copy that dup2 makes on standard
    // error survives the exec.
    int log_fd = ::open(log_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    // Everything that allocates is done before the fork: if another thread held the heap lock at
    // that moment, an allocation in the child could hang.
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(log_fd, STDERR_FILENO);
      ::execve(path.c_str(), argv, envp.data());
      ::_exit(127);
    }
    ::close(log_fd);
  }
  ~Podwatch() {
    // If fork failed, pid_ is -1, and kill(-1) would signal every process the caller may signal.
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      int status = 0;
      ::waitpid(pid_, &status, 0);
    }
  }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
};

// A file that cannot be opened gives an empty string, which WaitForText treats as text not there
// yet.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

bool WaitForText(const std::string& path, const std::string& text, std::chrono::seconds limit) {
  auto until = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < until) {
    if (ReadFile(path).find(text) != std::string::npos) return true;
    std::this_thread::sleep_for(20ms);
  }
  return false;
}

TEST(PodwatchStartup, ExchangesKeysWithCollectorAndLogsVersionLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "starts the podwatch program; run as root";
  ASSERT_TRUE(std::filesystem::exists(PodwatchPath())) << PodwatchPath();
  FakeCollector::Options options;
  options.project_key = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  options.session_key.assign(16, 0x20);
  FakeCollector collector(options);

  auto home = std::filesystem::temp_directory_path() /
              ("podwatch_it_" + std::to_string(::getpid()));
  std::filesystem::create_directories(home);
  std::string log = (home / "stderr.log").string();
  {
    Podwatch agent({"QUORIX_HOME=" + home.string(), std::string("QUORIX_LICENSE=") + kKey,
                    "QUORIX_HOST=127.0.0.1", "QUORIX_PORT=" + std::to_string(collector.port()),
                    "NODE_NAME=node-1", "PATH=/usr/bin:/bin"},
                   log);
    ASSERT_GT(agent.pid(), 0);
    ASSERT_TRUE(collector.WaitForKeyRequests(1, 15s)) << ReadFile(log);
    auto req = collector.KeyRequests()[0];
    EXPECT_TRUE(req.greeting_ok);
    EXPECT_EQ(req.pcode, 1234);
    EXPECT_EQ(req.oid, 0x13F21C5F);
    EXPECT_EQ(req.oname, "node-1");
    EXPECT_TRUE(WaitForText(log, "keyReset Resp len: 32 32", 10s)) << ReadFile(log);
    // Read once without waiting, so the version line has to be in the log before the keyReset line
    // awaited above. The oid 334634079 is 0x13F21C5F in decimal.
    EXPECT_NE(ReadFile(log).find("Quorix Version 0.0.1 pid= " + std::to_string(agent.pid()) +
                                 "  pcode= 1234  oid= 334634079"),
              std::string::npos)
        << ReadFile(log);
    // The receiver runs: a frame for another object id is read and reported.
    ASSERT_TRUE(collector.SendFrame(2, 1234, 7, 0x11223344, {}));
    EXPECT_TRUE(WaitForText(log, "session reader  frame of another agent pcode=1234 oid=7", 10s))
        << ReadFile(log);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
}  // namespace agent::session
