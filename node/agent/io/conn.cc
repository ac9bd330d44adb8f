/*
 * Runs a stream socket under deadlines. Dial resolves a name and tries its addresses in turn; Read
 * and Write attempt a non-blocking transfer and, when it would block, go through WaitReady and try
 * again. The two deadlines are atomics in steady-clock nanoseconds, with 0 for none, so another
 * task can set them. Close only shuts the socket down and the destructor releases the descriptor,
 * so its number cannot be reused while the Conn lives.
 */
#include "node/agent/io/conn.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <fmt/format.h>

namespace agent::io {

using base::Error;
using base::Result;
using base::Status;

namespace {

int64_t ToNs(Conn::Clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// IPv6 addresses get brackets to keep the port apart from the colons, as in "[::1]:80". Other
// families, AF_UNIX among them, give an empty text.
std::string AddrText(const sockaddr_storage& ss) {
  char ip[INET6_ADDRSTRLEN] = {0};
  int port = 0;
  if (ss.ss_family == AF_INET) {
    const auto* a = reinterpret_cast<const sockaddr_in*>(&ss);
    inet_ntop(AF_INET, &a->sin_addr, ip, sizeof(ip));
    port = ntohs(a->sin_port);
    return fmt::format("{}:{}", ip, port);
  }
  if (ss.ss_family == AF_INET6) {
    const auto* a = reinterpret_cast<const sockaddr_in6*>(&ss);
    inet_ntop(AF_INET6, &a->sin6_addr, ip, sizeof(ip));
    port = ntohs(a->sin6_port);
    return fmt::format("[{}]:{}", ip, port);
  }
  return "";
}

// Connects a non-blocking socket within the time left, then makes it blocking again.
Status ConnectWithin(int fd, const sockaddr* addr, socklen_t len, int timeout_ms) {
  int flags = fcntl(fd, F_GETFL, 0);
  fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  int rc = ::connect(fd, addr, len);
  if (rc != 0 && errno != EINPROGRESS) return Error(std::strerror(errno));
  if (rc != 0) {
    pollfd p{fd, POLLOUT, 0};
    int n;
    do {
      n = ::poll(&p, 1, timeout_ms);
    } while (n < 0 && errno == EINTR);
    if (n == 0) return Error("i/o timeout");
    if (n < 0) return Error(std::strerror(errno));
    // POLLOUT says only that the attempt has ended; a refused connection wakes poll as well.
    // SO_ERROR holds the actual outcome, with 0 for connected.
    int err = 0;
    socklen_t elen = sizeof(err);
    getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &elen);
    if (err != 0) return Error(std::strerror(err));
  }
  // Error returns leave the socket non-blocking, which does no harm because Dial closes it then.
  fcntl(fd, F_SETFL, flags);
  return base::Ok();
}

}  // namespace

Conn::Conn(int fd) : fd_(fd) {}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

Result<std::unique_ptr<Conn>> Conn::Dial(const std::string& host, int port,
                                         std::chrono::milliseconds timeout) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string port_text = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), port_text.c_str(), &hints, &res);
  if (rc != 0) return Error(fmt::format("dial tcp {}:{}: {}", host, port, gai_strerror(rc)));
  std::unique_ptr<addrinfo, decltype(&freeaddrinfo)> guard(res, freeaddrinfo);
  // One deadline covers all the addresses: with a timeout of 2000 ms, a first address that fails
  // after 1500 ms leaves 500 ms for the next.
  auto deadline = Clock::now() + timeout;
  std::string last = "no address";
  for (addrinfo* ai = res; ai != nullptr; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      last = std::strerror(errno);
      continue;
    }
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // At least 1 ms even when the budget is spent, because poll takes a negative timeout as no
    // limit at all.
    Status s = ConnectWithin(fd, ai->ai_addr, ai->ai_addrlen,
                             static_cast<int>(std::max<int64_t>(left.count(), 1)));
    if (s.ok()) {
      int one = 1;
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
      return std::make_unique<Conn>(fd);
    }
    // Only the last address's failure is kept for the returned error.
    last = s.error().Message();
    ::close(fd);
  }
  return Error(fmt::format("dial tcp {}:{}: {}", host, port, last));
}

Status Conn::WaitReady(short events, const std::atomic<int64_t>& deadline) {
  while (true) {
    if (closed_.load()) return Error("use of closed network connection");
    // Loaded again on each pass, so a deadline changed during a poll counts from the next pass on.
    int64_t d = deadline.load();
    int timeout_ms = -1;
    if (d != 0) {
      int64_t left_ns = d - ToNs(Clock::now());
      if (left_ns <= 0) return Error("i/o timeout");
      // Rounded up to whole milliseconds: 300000 ns left gives 1, where truncation would give 0
      // and make the loop spin until the deadline. The cap keeps the value within an int; if poll
      // times out at the cap, the loop computes the rest anew.
      timeout_ms = static_cast<int>(std::min<int64_t>((left_ns + 999999) / 1000000, 1 << 30));
    }
    pollfd p{fd_, events, 0};
    int n = ::poll(&p, 1, timeout_ms);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return Error(std::strerror(errno));
    // Also reached on a hang-up or socket error, which poll reports whatever `events` asks for.
    // The caller's next transfer attempt finds out which it was.
    if (n > 0) return base::Ok();
  }
}

// Both try the socket first and wait only when it would block: one system call per transfer
// on the common path.
Result<size_t> Conn::Read(uint8_t* buf, size_t n) {
  while (true) {
    if (closed_.load()) return Error("use of closed network connection");
    // Tested before the transfer, so a passed deadline fails the read even when data is waiting.
    if (int64_t d = read_deadline_ns_.load(); d != 0 && d <= ToNs(Clock::now())) {
      return Error("i/o timeout");
    }
    ssize_t got = ::recv(fd_, buf, n, MSG_DONTWAIT);
    if (got > 0) return static_cast<size_t>(got);
    // recv returns 0 after our own shutdown as well as after the peer's, and closed_ tells the two
    // apart.
    if (got == 0) return closed_.load() ? Error("use of closed network connection") : Error("EOF");
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(std::strerror(errno));
    Status ready = WaitReady(POLLIN, read_deadline_ns_);
    if (!ready.ok()) return ready.error();
  }
}

Result<size_t> Conn::Write(const uint8_t* buf, size_t n) {
  while (true) {
    if (closed_.load()) return Error("use of closed network connection");
    if (int64_t d = write_deadline_ns_.load(); d != 0 && d <= ToNs(Clock::now())) {
      return Error("i/o timeout");
    }
    // Without MSG_NOSIGNAL, sending to a peer that has gone would raise SIGPIPE, which by default
    // ends the process; with it the call fails with EPIPE.
    ssize_t put = ::send(fd_, buf, n, MSG_DONTWAIT | MSG_NOSIGNAL);
    if (put >= 0) return static_cast<size_t>(put);
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return Error(std::strerror(errno));
    Status ready = WaitReady(POLLOUT, write_deadline_ns_);
    if (!ready.ok()) return ready.error();
  }
}

void Conn::SetReadDeadline(Clock::time_point deadline) {
  read_deadline_ns_.store(deadline == Clock::time_point() ? 0 : ToNs(deadline));
}

void Conn::SetWriteDeadline(Clock::time_point deadline) {
  write_deadline_ns_.store(deadline == Clock::time_point() ? 0 : ToNs(deadline));
}

void Conn::Close() {
  // The flag is set before the shutdown, so a task woken by it finds closed_ true and reports a
  // closed connection, not "EOF". The exchange lets only the first caller shut down.
  if (!closed_.exchange(true)) ::shutdown(fd_, SHUT_RDWR);
}

std::string Conn::LocalAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return AddrText(ss);
}

std::string Conn::RemoteAddr() const {
  sockaddr_storage ss{};
  socklen_t len = sizeof(ss);
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&ss), &len) != 0) return "";
  return AddrText(ss);
}

}  // namespace agent::io
