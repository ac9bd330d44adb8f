/*
 * Checks how the agent path is read from environment lists and runtime specs, and how Inspect
 * behaves on the Docker and CRI-O routes. The Docker route talks to a small HTTP server on a Unix
 * socket in a temporary directory, run by a thread of the test. The CRI-O route reads files
 * written under a temporary root. Several cases pin exact error texts, including the general one
 * that replaces a route's own cause.
 */
#include "node/nodeprobe/pkg/javaenv/javaenv.h"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <thread>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::javaenv {
namespace {

TEST(JavaEnv, TheLastEntryWins) {
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATH=/a.jar", "X=1", "QUORIX_JAVA_AGENT_PATH=/b.jar"}),
            "/b.jar");
  // An empty last entry still wins over an earlier path, so a later setting can clear the
  // variable.
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATH=/a.jar", "QUORIX_JAVA_AGENT_PATH="}), "");
  // The name has to be followed directly by "=", so a longer name with the same beginning does not
  // match.
  EXPECT_EQ(fromEnv({"QUORIX_JAVA_AGENT_PATHX=/a.jar"}), "");
  EXPECT_EQ(fromSpec(nlohmann::json::parse(R"({"process":{"env":["QUORIX_JAVA_AGENT_PATH=/s"]}})")),
            "/s");
  EXPECT_EQ(fromSpec(nlohmann::json::parse(R"({"root":{}})")), "");
}

TEST(JavaEnv, RefusesBadRequestsBeforeAskingARuntime) {
  EXPECT_EQ(Inspect("crio", "").error().Text(), "missing container ID");
  // With both arguments bad, the missing ID is reported, which pins the order of the two checks.
  EXPECT_EQ(Inspect("podman", "").error().Text(), "missing container ID");
  EXPECT_EQ(Inspect("podman", "c1").error().Text(), "no supported container runtime detected");
  InspectOptions missing;
  missing.containerd_socket = "/nonexistent/containerd.sock";
  missing.docker_socket = "/nonexistent/docker.sock";
  EXPECT_EQ(Inspect("containerd", "c1", missing).error().Text(),
            "Java agent runtime environment unavailable");
  EXPECT_EQ(Inspect("docker", "c1", missing).error().Text(),
            "Java agent runtime environment unavailable");
}

// A Docker Engine socket that answers every request with `body` (200), or never when it is
// empty; it records the request lines.
class FakeDockerSocket {
 public:
  // The socket listens before the thread starts, so a client can connect as soon as the
  // constructor returns. Copying at most one byte less than sun_path holds keeps the final zero of
  // the cleared address; a longer path would be cut.
  FakeDockerSocket(const std::string& path, std::string body) : body_(std::move(body)) {
    fd_ = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    path.copy(addr.sun_path, sizeof(addr.sun_path) - 1);
    EXPECT_EQ(bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)), 0);
    EXPECT_EQ(listen(fd_, 4), 0);
    thread_ = std::jthread([this] { Serve(); });
  }
  // stopping_ releases a Serve that is holding a silent connection, and shutdown wakes one blocked
  // in accept, whose failure ends the loop. The join follows when thread_ is destroyed; without
  // these steps it would wait forever.
  ~FakeDockerSocket() {
    stopping_ = true;
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
  }
  std::string request() const {
    std::lock_guard<std::mutex> lock(mu_);
    return request_;
  }

 private:
  // Handles one connection at a time until accept fails. A single read is enough for the short GET
  // requests sent here.
  void Serve() {
    for (;;) {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      char buf[4096];
      ssize_t n = read(c, buf, sizeof(buf));
      if (n > 0) {
        // Stored before the answer is written, so a client that has its answer finds its own
        // request recorded.
        std::lock_guard<std::mutex> lock(mu_);
        request_ = std::string(buf, static_cast<size_t>(n));
      }
      if (!body_.empty()) {
        std::string answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
                             std::to_string(body_.size()) + "\r\n\r\n" + body_;
        (void)!write(c, answer.data(), answer.size());
      } else {
        while (!stopping_) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      close(c);
    }
  }
  int fd_ = -1;
  std::string body_;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mu_;
  std::string request_;  // guarded by mu_
  // Declared last, so it starts after the other members exist and is joined before they are
  // destroyed.
  std::jthread thread_;
};

TEST(JavaEnv, DockerRouteReadsTheInspectedEnvironmentWithinTheDeadline) {
  tests::support::TempDir dir;
  InspectOptions options;
  options.docker_socket = dir.path() + "/docker.sock";
  {
    FakeDockerSocket docker(options.docker_socket,
                            R"({"Id":"c1","Config":{"Env":["QUORIX_JAVA_AGENT_PATH=/d.jar","A=1"]}})");
    EXPECT_EQ(*Inspect("docker", "c1", options), "/d.jar");
    // The 30 characters run through the blank after "json", so the path must end there without a
    // query.
    EXPECT_EQ(docker.request().substr(0, 30), "GET /v1.40/containers/c1/json ");
  }
  // Closing a Unix socket leaves its file behind, and binding to an existing path fails.
  std::filesystem::remove(options.docker_socket);
  FakeDockerSocket silent(options.docker_socket, "");
  options.deadline = std::chrono::milliseconds(200);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(Inspect("docker", "c1", options).error().Text(),
            "Java agent runtime environment unavailable");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
}

// The limit is inclusive: 4 << 20 = 4194304 bytes are read, and one byte more is refused.
TEST(JavaEnv, ReadsCrioConfigurationsUpToFourMebibytes) {
  tests::support::TempDir root;
  const std::string dir = root.path() + "/var/lib/containers/storage/overlay-containers/";
  auto write = [&](const std::string& id, size_t size) {
    std::filesystem::create_directories(dir + id + "/userdata");
    std::string text = R"({"process":{"env":["QUORIX_JAVA_AGENT_PATH=/c.jar"]}})";
    // Blanks after the object keep the JSON valid, so size alone separates the two files. The size
    // must not be below the text's length, or the unsigned subtraction wraps.
    text += std::string(size - text.size(), ' ');
    // The temporary stream is flushed and closed at the end of this statement, before any read.
    std::ofstream(dir + id + "/userdata/config.json") << text;
  };
  write("fits", kMaxRuntimeConfigBytes);
  write("big", kMaxRuntimeConfigBytes + 1);
  // A directory in place of the file opens the case of a path that exists but is no regular file.
  std::filesystem::create_directories(dir + "dir/userdata/config.json");
  EXPECT_EQ(*InspectCrio(root.path(), "fits"), "/c.jar");
  EXPECT_EQ(InspectCrio(root.path(), "big").error().Text(), "invalid runtime config file");
  EXPECT_EQ(InspectCrio(root.path(), "dir").error().Text(), "invalid runtime config file");
  EXPECT_FALSE(InspectCrio(root.path(), "absent").ok());
  InspectOptions options;
  options.crio_root = root.path();
  EXPECT_EQ(*Inspect("crio", "fits", options), "/c.jar");
  EXPECT_EQ(Inspect("crio", "big", options).error().Text(),
            "Java agent runtime environment unavailable");
}

}  // namespace
}  // namespace nodeprobe::javaenv
