// Docker's answers and records as the adapter reads them. The input's first byte picks the
// status of the daemon's answers; the rest is split at NUL bytes into the inspect body, the
// stats body, hostconfig.json, config.v2.json and a net/dev text. A loopback daemon on an
// abstract Unix socket answers inspect and stats with the bodies; the records lie in a fixture
// tree. Parameters read either way must name the container in their cgroup path, the inspect
// body must pass through as it came, and stats spliced with the network figures must stay one
// JSON object.
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <thread>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/docker/adapter.h"
#include "platform/format/line_writer.h"
#include "tests/support/tempdir/fuzz_tree.h"

namespace {

using nlohmann::json;

void Check(bool ok) {
  if (!ok) std::abort();
}

const std::string& Root() {
  static const std::string root = tests::support::MakeScratchDir("docker-bodies-fuzz");
  return root;
}

// The daemon: one request per connection, answered with the body set for its kind.
class Daemon {
 public:
  Daemon() {
    fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    name_ = std::string(1, '\0') + "docker-bodies-fuzz-" + std::to_string(::getpid());
    name_.copy(addr.sun_path, name_.size());
    const socklen_t len = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + name_.size());
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        ::listen(fd_, 8) != 0) {
      std::abort();
    }
    std::thread([this] { Serve(); }).detach();
  }
  const std::string& name() const { return name_; }
  void Set(unsigned status, std::string inspect, std::string stats) {
    std::lock_guard lock(mu_);
    status_ = status;
    inspect_ = std::move(inspect);
    stats_ = std::move(stats);
  }

 private:
  void Serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string request;
      char buf[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t n = ::read(c, buf, sizeof buf);
        if (n <= 0) break;
        request.append(buf, static_cast<size_t>(n));
      }
      std::string body;
      unsigned status;
      {
        std::lock_guard lock(mu_);
        status = status_;
        body = request.find("/stats?") != std::string::npos ? stats_ : inspect_;
      }
      const std::string answer =
          "HTTP/1.1 " + std::to_string(status) +
          " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\n\r\n" + body;
      for (size_t sent = 0; sent < answer.size();) {
        ssize_t n = ::send(c, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  std::string name_;
  std::mutex mu_;
  unsigned status_ = 200;  // guarded by mu_
  std::string inspect_;    // guarded by mu_
  std::string stats_;      // guarded by mu_
};

Daemon& TheDaemon() {
  static Daemon* daemon = [] {
    platform::format::LineWriter::Std().SetOutput({});
    // The configuration record is built once, from a file in a directory that goes at once, so
    // that nothing is left behind and the reload task finds nothing to read.
    const std::string home = tests::support::MakeScratchDir("docker-bodies-fuzz-conf");
    ::setenv("QUORIX_CONFIG_HOME", home.c_str(), 1);
    (void)nodeprobe::config::GetConfig();
    std::error_code ignored;
    std::filesystem::remove_all(home, ignored);
    auto* d = new Daemon();
    nodeprobe::client::SetSocketsForTest("/nonexistent/containerd.sock", d->name());
    return d;
  }();
  return *daemon;
}

// The cgroup path names the container last, in either of its two forms.
void CheckParams(const std::string& id, const nodeprobe::docker::ContainerParams& p) {
  Check(p.cgroups_path.ends_with("/" + id) || p.cgroups_path.ends_with("/docker-" + id + ".scope"));
}

std::string TrimEnd(std::string s) {
  const size_t end = s.find_last_not_of(" \t\r\n");
  s.resize(end == std::string::npos ? 0 : end + 1);
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 65536) return 0;
  constexpr unsigned kStatuses[] = {200, 200, 200, 404, 500, 201};
  const unsigned status = kStatuses[data[0] % 6];
  std::string_view in(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string inspect(tests::support::TakePart(in));
  const std::string stats(tests::support::TakePart(in));
  const std::string dir = Root() + "/var/lib/docker/containers/rec";
  tests::support::WriteFile(dir + "/hostconfig.json", tests::support::TakePart(in));
  tests::support::WriteFile(dir + "/config.v2.json", tests::support::TakePart(in));
  const std::string net_dev(tests::support::TakePart(in));
  Daemon& daemon = TheDaemon();
  daemon.Set(status, inspect, stats);
  using namespace nodeprobe::docker;

  // From the records; from the inspect body when they fail to read.
  (void)GetContainerParams(Root(), "rec", [&](const ContainerParams& p) {
    CheckParams("rec", p);
    return base::Ok();
  });
  bool from_inspect = false;
  base::Status s = GetContainerParams(Root(), "api", [&](const ContainerParams& p) {
    from_inspect = true;
    CheckParams("api", p);
    return base::Ok();
  });
  const json inspected = json::parse(inspect, nullptr, false);
  Check(s.ok() == (status / 100 == 2 && inspected.is_object()) && s.ok() == from_inspect);

  auto passed = GetContainerInspect("api");
  Check(passed.ok() == (status / 100 == 2));
  if (passed.ok()) {
    Check(*passed == TrimEnd(inspect));
  } else if (inspected.is_object() && inspected.contains("message") &&
             inspected["message"].is_string()) {
    Check(passed.error().Text() ==
          "Error response from daemon: " + inspected["message"].get<std::string>());
  }

  auto docker = nodeprobe::client::GetDockerClient();
  Check(docker.ok());
  auto body = (*docker)->ContainerStats("api");
  Check(body.ok() == (status / 100 == 2));
  if (body.ok()) {
    Check(*body == stats);
    const nodeprobe::model::NetworkStats n = ParseNetDevForApi(net_dev);
    auto spliced = SpliceStats(*body, n, 3);
    Check(spliced.ok() == json::parse(stats, nullptr, false).is_object());
    if (spliced.ok()) {
      const json out = json::parse(*spliced, nullptr, false);
      Check(out.is_object() && out["restart_count"] == 3 &&
            out["network_stats"]["rxBytes"] == n.RxBytes &&
            out["network_stats"]["txBytes"] == n.TxBytes);
    }
  }

  // libFuzzer ends without running exit handlers: the tree goes after every input.
  std::error_code ignored;
  std::filesystem::remove_all(Root(), ignored);
  return 0;
}
