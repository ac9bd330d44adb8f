/*
 * Runs the built nodeprobe program as a child process and checks it from outside, over HTTP, by
 * its captured output and by its exit status. Program writes a configuration file into a temporary
 * home, starts the binary there and kills it at the end if it has not been seen to exit. One test
 * changes the file while the program serves and waits for the change to show; the other gives it
 * ports it cannot serve on and waits for it to end. Both need root and are skipped otherwise.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <utility>

#include "platform/http/test_fetch.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::router {
namespace {

namespace fs = std::filesystem;
using platform::http::testing::Fetch;
using namespace std::chrono_literals;

// The nodeprobe program of the same build tree as this test.
fs::path ProgramPath() {
  // The first parent_path drops the file name and the second its directory: a test at /b/tests/x
  // looks for /b/bin/nodeprobe.
  return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "bin" / "nodeprobe";
}

uint16_t FreePort() {
  // Port 0 makes the kernel choose an unused port. The acceptor closes on return, which leaves the
  // number for the program to bind.
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::acceptor a(ioc, {boost::asio::ip::make_address("127.0.0.1"), 0});
  return a.local_endpoint().port();
}

// One run of the program in its own home with its own configuration file, output captured;
// stopped by its pid when the test ends.
class Program {
 public:
  explicit Program(const std::string& conf) {
    // The file has to exist before the fork, as the child may read it as soon as it starts.
    WriteConf(conf);
    pid_ = fork();
    if (pid_ == 0) {
      const std::string out = home_ + "/out.txt";
      freopen(out.c_str(), "w", stdout);
      // Standard error joins the same file, so Output returns both streams.
      dup2(fileno(stdout), 2);
      setenv("QUORIX_HOME", home_.c_str(), 1);
      setenv("QUORIX_CONFIG_HOME", home_.c_str(), 1);
      const std::string program = ProgramPath().string();
      // The port in the configuration file takes precedence over this argument: the tests reach
      // the program on the file's port, not on 7000.
      execl(program.c_str(), program.c_str(), "-port", "7000", static_cast<char*>(nullptr));
      // Reached only when execl fails. _exit ends the child without running the exit handlers it
      // inherited from the test process.
      _exit(127);
    }
  }
  ~Program() {
    // A status of 0 or more means Wait has already reaped the child. Its pid may then belong to
    // another process and must not be signalled.
    if (pid_ > 0 && status_ < 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
  }

  void WriteConf(const std::string& conf) {
    // Writing beside the real file and renaming over it means that a reload sees either the old
    // version or the new one, never half of it.
    const std::string tmp = home_ + "/quorix.conf.tmp";
    std::ofstream(tmp) << conf;
    fs::rename(tmp, home_ + "/quorix.conf");
    // The reload compares whole-second modification times: make each version's differ.
    fs::last_write_time(home_ + "/quorix.conf",
                        fs::file_time_type::clock::now() + std::chrono::seconds(2 * ++writes_));
  }
  // The exit status once the program ended within `limit`, else -1.
  int Wait(std::chrono::milliseconds limit) {
    const auto end = std::chrono::steady_clock::now() + limit;
    while (status_ < 0 && std::chrono::steady_clock::now() < end) {
      int st = 0;
      // WNOHANG returns 0 while the child runs. A death by signal is reported as 128 plus its
      // number, so SIGKILL gives 137. The status is kept because a child can be reaped only once.
      if (waitpid(pid_, &st, WNOHANG) == pid_) {
        status_ = WIFEXITED(st) ? WEXITSTATUS(st) : 128 + WTERMSIG(st);
        break;
      }
      std::this_thread::sleep_for(20ms);
    }
    return status_;
  }
  std::string Output() const {
    std::ifstream in(home_ + "/out.txt");
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }

 private:
  tests::support::TempDir dir_;
  // Initialised from dir_, so it must stay declared after it.
  const std::string home_ = dir_.path();
  pid_t pid_ = -1;
  int status_ = -1;
  int writes_ = 0;
};

// Polls until `path` answers `status` or `limit` passes.
platform::http::testing::Answer AwaitStatus(uint16_t port, const std::string& path, int status,
                                            std::chrono::milliseconds limit) {
  const auto end = std::chrono::steady_clock::now() + limit;
  platform::http::testing::Answer a;
  while (std::chrono::steady_clock::now() < end) {
    a = Fetch(port, "GET", path);
    if (a.status == status) break;
    std::this_thread::sleep_for(50ms);
  }
  // After a timeout this is the last answer received, so the caller's own check shows the status
  // it got instead.
  return a;
}

class NodeprobeProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "integration test: needs root";
    ASSERT_TRUE(fs::exists(ProgramPath())) << "build the nodeprobe target first: " << ProgramPath();
  }
};

TEST_F(NodeprobeProgram, ServesOnConfiguredPortAndSwitchesTheProfilerOnReload) {
  const uint16_t port = FreePort();
  const std::string conf = "port=" + std::to_string(port) + "\nhost_path_prefix=/\n";
  Program program(conf + "debug_pprof_enabled=false\n");
  const auto health = AwaitStatus(port, "/health", 200, 10s);
  ASSERT_EQ(health.status, 200) << program.Output();
  EXPECT_EQ(health.body, "{\"OK\": 1}");
  EXPECT_NE(program.Output().find("[run nodeprobe]"), std::string::npos);
  EXPECT_NE(program.Output().find("port=6801"), std::string::npos) << program.Output();

  const auto dump = Fetch(port, "GET", "/debug/goroutine");
  EXPECT_EQ(dump.status, 200);
  EXPECT_NE(dump.body.find("# thread "), std::string::npos) << dump.body;
  EXPECT_NE(dump.body.find("main"), std::string::npos) << dump.body;

  // The 404 before the rewrite shows that the 200 after it comes from the reload.
  EXPECT_EQ(Fetch(port, "GET", "/debug/pprof/heap").status, 404);
  program.WriteConf(conf + "debug_pprof_enabled=true\n");
  const auto heap = AwaitStatus(port, "/debug/pprof/heap", 200, 8s);
  EXPECT_EQ(heap.status, 200);
  EXPECT_EQ(heap.body.rfind("<malloc", 0), 0u);
  EXPECT_EQ(program.Wait(0ms), -1) << "still serving";
}

TEST_F(NodeprobeProgram, ServingFailureLogsAndExitsWithStatusOne) {
  boost::asio::io_context ioc;
  // Stays open through the loop, so the first case meets a port in use. The second case has a
  // letter o in "68o1", which makes it no number.
  boost::asio::ip::tcp::acceptor taken(ioc, {boost::asio::ip::tcp::v4(), 0});
  struct Case {
    std::string port;
    const char* reason;
  } cases[] = {
      {std::to_string(taken.local_endpoint().port()), "address already in use"},
      {"68o1", "unknown port"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.port);
    Program program("port=" + c.port + "\nhost_path_prefix=/\n");
    EXPECT_EQ(program.Wait(10s), 1) << program.Output();
    const std::string out = program.Output();
    EXPECT_NE(out.find("[ListenAndServe]"), std::string::npos) << out;
    EXPECT_NE(out.find(c.reason), std::string::npos) << out;
  }
}

}  // namespace
}  // namespace nodeprobe::router
