/*
 * Runs the detection against real sockets, files and links made in a temporary directory, so the
 * result doesn't depend on a runtime being installed on the test machine.
 */
#include "node/nodeprobe/tools/util/runtime_util.h"

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::util {
namespace {

namespace fs = std::filesystem;

// Holds one test's listening sockets. The descriptors stay open until the destructor body closes
// them, which happens before dir_ itself is destroyed.
class SocketDir {
 public:
  SocketDir() = default;
  ~SocketDir() {
    for (int fd : fds_) ::close(fd);
  }
  // Binds a listening Unix socket at name below the directory and returns its path.
  std::string Listen(const std::string& name) {
    std::string path = path_ + "/" + name;
    // The name may contain a subdirectory, as in "crio/crio.sock", and bind does not create parent
    // directories.
    fs::create_directories(fs::path(path).parent_path());
    int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    EXPECT_GE(fd, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    // sun_path is a fixed array, so the path must be shorter than it. The copy leaves the last
    // byte alone, and addr{} has already zeroed it as terminator.
    EXPECT_LT(path.size(), sizeof(addr.sun_path));
    std::strncpy(addr.sun_path, path.c_str(), sizeof(addr.sun_path) - 1);
    EXPECT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0) << std::strerror(errno);
    EXPECT_EQ(::listen(fd, 1), 0);
    fds_.push_back(fd);
    return path;
  }
  std::string Path(const std::string& name) const { return path_ + "/" + name; }

 private:
  tests::support::TempDir dir_;
  // Initialized from dir_, so it must stay declared after it.
  const std::string path_ = dir_.path();
  std::vector<int> fds_;
};

TEST(DetectRuntime, PicksDockerThenContainerdThenCrio) {
  SocketDir dir;
  RuntimeSockets none{dir.Path("d.sock"), dir.Path("c.sock"), dir.Path("o.sock")};
  RuntimeDetection d = DetectRuntime(none);
  EXPECT_EQ(d.Runtime, "unknown");
  EXPECT_FALSE(d.IsRuntimeDocker || d.IsRuntimeContainerd || d.IsRuntimeCrio);

  RuntimeSockets crio = none;
  crio.crio = dir.Listen("crio/crio.sock");
  EXPECT_EQ(DetectRuntime(crio).Runtime, "crio");

  // Copied from crio, so after the two calls below all three sockets exist.
  RuntimeSockets both = crio;
  both.docker = dir.Listen("docker.sock");
  both.containerd = dir.Listen("containerd/containerd.sock");
  d = DetectRuntime(both);
  EXPECT_EQ(d.Runtime, "docker");
  EXPECT_TRUE(d.IsRuntimeDocker && d.IsRuntimeContainerd && d.IsRuntimeCrio);

  RuntimeSockets containerd = none;
  // The docker path here is still "d.sock", which is never created, although "docker.sock" now
  // listens in the same directory.
  containerd.containerd = both.containerd;
  EXPECT_EQ(DetectRuntime(containerd).Runtime, "containerd");
  EXPECT_TRUE(CheckContainerdEnabled(containerd));
  EXPECT_FALSE(CheckDockerEnabled(containerd));
}

TEST(IsRuntimeEntryPresent, CountsAnyNonDirectoryThatResolves) {
  SocketDir dir;
  fs::create_directories(dir.Path("a-dir"));
  std::ofstream(dir.Path("regular")) << "x";
  // The link exists but its target is never created, so stat, which follows links, fails.
  fs::create_symlink(dir.Path("missing"), dir.Path("dangling"));
  fs::create_symlink(dir.Listen("real.sock"), dir.Path("link.sock"));
  struct Case {
    const char* name;
    bool want;
  } cases[] = {{"a-dir", false}, {"regular", true}, {"dangling", false}, {"link.sock", true}, {"missing", false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(IsRuntimeEntryPresent(dir.Path(c.name)), c.want);
  }
}

}  // namespace
}  // namespace nodeprobe::util
