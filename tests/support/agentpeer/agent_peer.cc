/*
 * Runs a single-threaded TCP server on loopback that takes one framed request per connection,
 * stores its body and sends back a fixed reply. The constructor binds, learns its port and only
 * then starts the thread, which polls, accepts and answers one connection after another. The
 * stored bodies are shared with callers under the mutex, while the reply and the silent flag never
 * change. The destructor stops and joins the thread before it closes the listening socket.
 */
#include "tests/support/agentpeer/agent_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>

namespace tests::support {
namespace {

bool ReadFull(int fd, char* buf, size_t n) {
  size_t got = 0;
  while (got < n) {
    const ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

}  // namespace

AgentPeer::AgentPeer(std::string reply, bool silent) : reply_(std::move(reply)), silent_(silent) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  // The port was left 0, so the kernel picked a free one at bind; it has to be read back.
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  task_ = std::jthread([this](std::stop_token stop) { Serve(stop); });
}

AgentPeer::~AgentPeer() {
  task_.request_stop();
  task_.join();
  ::close(listen_fd_);
}

std::vector<std::string> AgentPeer::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

std::string AgentPeer::Frame(const std::string& body) {
  const uint32_t n = htonl(static_cast<uint32_t>(body.size()));
  std::string out = "\xCA\xFE";
  out.append(reinterpret_cast<const char*>(&n), 4);
  return out + body;
}

void AgentPeer::Serve(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{listen_fd_, POLLIN, 0};
    // The 20 ms timeout bounds how long a stop request goes unseen while no client connects.
    if (::poll(&p, 1, 20) <= 0) continue;
    const int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    Answer(fd);
    if (silent_) {
      // Holds the connection until the test ends, as a hung peer would.
      while (!stop.stop_requested()) ::usleep(10000);
    }
    ::close(fd);
  }
}

void AgentPeer::Answer(int fd) {
  char head[6];
  if (!ReadFull(fd, head, sizeof head)) return;
  uint32_t n;
  std::memcpy(&n, head + 2, 4);
  std::string body(ntohl(n), '\0');
  if (!ReadFull(fd, body.data(), body.size())) return;
  {
    std::lock_guard lock(mu_);
    // Reached only after the whole body has arrived; a request cut short is not recorded.
    requests_.push_back(body);
  }
  if (silent_) return;
  size_t sent = 0;
  while (sent < reply_.size()) {
    const ssize_t w = ::send(fd, reply_.data() + sent, reply_.size() - sent, MSG_NOSIGNAL);
    if (w <= 0) return;
    sent += static_cast<size_t>(w);
  }
}

}  // namespace tests::support
