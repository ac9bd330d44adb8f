/*
 * Runs commands in containers through the daemon's exec calls. The order is ExecCreate for an id,
 * ExecStartAttached to start it and read its output, then ExecInspect for the exit code. Create
 * and inspect are ordinary requests through Post and Get, while the start writes its request by
 * hand on a raw socket, because the connection outlives the answer head and becomes the output
 * stream. ReadHead separates that head from output bytes that arrived with it, and AttachedStream
 * takes over both the descriptor and those bytes.
 */
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <nlohmann/json.hpp>
#include <utility>

#include "platform/docker/client.h"
#include "platform/format/strconv.h"

namespace platform::docker {
namespace {

using base::Error;
using base::Result;

constexpr size_t kMaxHead = 64u << 10;

Result<int> ConnectUnix(const std::string& path) {
  sockaddr_un addr{};
  // Rejects a path that would fill the array completely, which keeps at least one zero byte from
  // the initialised `addr` as the terminator.
  if (path.size() >= sizeof addr.sun_path) return Error("socket path too long: " + path);
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return Error(std::string("socket: ") + strerror(errno));
  if (connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) != 0) {
    // The message is built before close, which may overwrite errno.
    Error e("Cannot connect to the Docker daemon at unix://" + path + ": " + strerror(errno));
    close(fd);
    return e;
  }
  return fd;
}

bool WriteAll(int fd, std::string_view data) {
  while (!data.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return; without it SIGPIPE would
    // end the process by default. A short send is normal, so the loop goes on with the remainder.
    ssize_t n = send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

// Closes the descriptor unless it was handed on.
struct FdGuard {
  int fd;
  ~FdGuard() {
    if (fd >= 0) close(fd);
  }
  // Leaves -1 behind, which the destructor skips, so the descriptor has exactly one owner at a
  // time.
  int Release() { return std::exchange(fd, -1); }
};

// Reads the answer head within `limit` in all, however the daemon spaces its bytes; the bytes
// after it stay in `rest`.
Result<unsigned> ReadHead(int fd, std::chrono::milliseconds limit, std::string& head,
                          std::string& rest) {
  using Clock = std::chrono::steady_clock;
  // Fixed once, so the wait shrinks with each pass: with a limit of 10000 ms and 9990 ms spent,
  // the next poll waits at most 10 ms.
  const Clock::time_point deadline = Clock::now() + limit;
  char buf[4096];
  for (;;) {
    // Searches the whole text gathered so far, so a blank line split between two reads is still
    // found.
    size_t end = head.find("\r\n\r\n");
    if (end != std::string::npos) {
      // The tail has to be copied out before the resize cuts it off. The 4 skips the two line ends
      // themselves.
      rest = head.substr(end + 4);
      head.resize(end);
      break;
    }
    if (head.size() > kMaxHead) return Error("answer head too long");
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    pollfd p{fd, POLLIN, 0};
    if (left <= 0 || poll(&p, 1, static_cast<int>(left)) <= 0) {
      return Error("context deadline exceeded");
    }
    ssize_t n = recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return Error("the daemon closed the connection");
    head.append(buf, static_cast<size_t>(n));
  }
  unsigned status = 0;
  // The starred minor version is not counted as a conversion, so success is 1: "HTTP/1.1 101
  // UPGRADED" yields 101.
  if (sscanf(head.c_str(), "HTTP/1.%*d %u", &status) != 1) return Error("malformed answer head");
  return status;
}

}  // namespace

AttachedStream::~AttachedStream() { close(fd_); }

Result<bool> AttachedStream::Read(std::string& out, std::chrono::milliseconds wait) {
  // These bytes precede anything still in the socket, so they are delivered first to keep the
  // output in order.
  if (!early_.empty()) {
    out += early_;
    early_.clear();
  }
  pollfd p{fd_, POLLIN, 0};
  int ready = poll(&p, 1, static_cast<int>(wait.count()));
  if (ready < 0) return Error(std::string("poll: ") + strerror(errno));
  // A quiet interval is not the end of the stream: the caller gets true, possibly with nothing
  // appended, and may call again.
  if (ready == 0) return true;
  char buf[64 * 1024];
  ssize_t n = recv(fd_, buf, sizeof buf, 0);
  if (n < 0) return Error(std::string("read: ") + strerror(errno));
  if (n == 0) return false;
  out.append(buf, static_cast<size_t>(n));
  return true;
}

Result<std::string> Client::ExecCreate(std::string_view container_id,
                                       const std::vector<std::string>& cmd) const {
  nlohmann::json body = {{"AttachStdin", false},
                         {"AttachStdout", true},
                         {"AttachStderr", false},
                         {"Tty", false},
                         {"Cmd", cmd}};
  Result<Response> r = Post("/containers/" + format::PercentEncode(container_id) + "/exec", body.dump());
  if (!r.ok()) return r.error();
  if (r->status / 100 != 2) return DaemonError(*r);
  nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
  if (!j.is_object() || !j.contains("Id") || !j["Id"].is_string()) {
    return Error("no exec id in the daemon's answer");
  }
  return j["Id"].get<std::string>();
}

Result<Client::ExecState> Client::ExecInspect(std::string_view exec_id) const {
  Result<Response> r = Get("/exec/" + format::PercentEncode(exec_id) + "/json");
  if (!r.ok()) return r.error();
  if (r->status / 100 != 2) return DaemonError(*r);
  nlohmann::json j = nlohmann::json::parse(r->body, nullptr, false);
  if (!j.is_object()) return Error("invalid exec inspect answer");
  // Fields that are absent or of another type keep their defaults. A null ExitCode therefore reads
  // as 0, so a caller should look at `running` before taking 0 for success.
  ExecState s;
  if (j.contains("Running") && j["Running"].is_boolean()) s.running = j["Running"].get<bool>();
  if (j.contains("ExitCode") && j["ExitCode"].is_number_integer())
    s.exit_code = j["ExitCode"].get<int64_t>();
  return s;
}

Result<std::unique_ptr<AttachedStream>> Client::ExecStartAttached(std::string_view exec_id,
                                                                  bool tty) const {
  Result<int> fd = ConnectUnix(options_.socket_path);
  if (!fd.ok()) return fd.error();
  const std::string body = nlohmann::json{{"Detach", false}, {"Tty", tty}}.dump();
  const std::string request =
      "POST /v" + options_.api_version + "/exec/" + format::PercentEncode(exec_id) +
      "/start HTTP/1.1\r\nHost: docker\r\n" +
      "User-Agent: Docker-Client\r\nContent-Type: application/json\r\n" +
      "Connection: Upgrade\r\nUpgrade: tcp\r\nContent-Length: " + std::to_string(body.size()) +
      "\r\n\r\n" + body;
  // Closes the socket on each error return below; only the final Release passes it on to the
  // stream.
  FdGuard guard{*fd};
  if (!WriteAll(*fd, request)) return Error("write: the daemon closed the connection");
  std::string head;
  std::string rest;
  Result<unsigned> status = ReadHead(*fd, options_.time_limit, head, rest);
  if (!status.ok()) return status.error();
  // Both statuses count as a started stream: 101 when the daemon agrees to the upgrade, 200 when
  // it answers without switching protocols.
  if (*status != 101 && *status != 200) {
    Response r{*status, rest};
    return DaemonError(r);
  }
  return std::make_unique<AttachedStream>(guard.Release(), std::move(rest));
}

}  // namespace platform::docker
