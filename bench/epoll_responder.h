#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <unordered_map>

namespace bench {

// The least an HTTP/1.1 server can do for a keep-alive GET: one thread, one epoll set, and for
// every request head (up to its blank line) the same fixed answer. It parses nothing else, so
// it is the floor that a real server's "/health" is set against, asked by the same client.
// Serves 127.0.0.1 on a port of the kernel's choice until destroyed.
class EpollResponder {
 public:
  explicit EpollResponder(std::string body) {
    answer_ = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
              std::to_string(body.size()) + "\r\n\r\n" + body;
    listen_fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (listen_fd_ < 0 || bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), len) != 0 ||
        listen(listen_fd_, 64) != 0 ||
        getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      return;
    }
    port_ = ntohs(addr.sin_port);
    epoll_fd_ = epoll_create1(EPOLL_CLOEXEC);
    stop_fd_ = eventfd(0, EFD_CLOEXEC);
    Watch(listen_fd_);
    Watch(stop_fd_);
    thread_ = std::thread([this] { Loop(); });
  }
  ~EpollResponder() {
    if (thread_.joinable()) {
      const uint64_t one = 1;
      (void)!write(stop_fd_, &one, sizeof one);
      thread_.join();
    }
    for (auto& [fd, pending] : conns_) close(fd);
    for (int fd : {listen_fd_, epoll_fd_, stop_fd_})
      if (fd >= 0) close(fd);
  }
  EpollResponder(const EpollResponder&) = delete;
  EpollResponder& operator=(const EpollResponder&) = delete;

  // 0 when it could not listen.
  uint16_t port() const { return port_; }

 private:
  void Watch(int fd) {
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = fd;
    epoll_ctl(epoll_fd_, EPOLL_CTL_ADD, fd, &ev);
  }

  void Loop() {
    epoll_event events[16];
    char buf[16 * 1024];
    for (;;) {
      const int n = epoll_wait(epoll_fd_, events, 16, -1);
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        if (fd == stop_fd_) return;
        if (fd == listen_fd_) {
          const int c = accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
          if (c < 0) continue;
          const int on = 1;
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
          conns_[c];
          Watch(c);
          continue;
        }
        const ssize_t got = read(fd, buf, sizeof buf);
        if (got <= 0) {
          epoll_ctl(epoll_fd_, EPOLL_CTL_DEL, fd, nullptr);
          conns_.erase(fd);
          close(fd);
          continue;
        }
        std::string& pending = conns_[fd];
        pending.append(buf, static_cast<size_t>(got));
        for (size_t end; (end = pending.find("\r\n\r\n")) != std::string::npos;) {
          pending.erase(0, end + 4);
          (void)!write(fd, answer_.data(), answer_.size());
        }
      }
    }
  }

  std::string answer_;
  int listen_fd_ = -1;
  int epoll_fd_ = -1;
  int stop_fd_ = -1;
  uint16_t port_ = 0;
  std::unordered_map<int, std::string> conns_;  // used by the loop thread only
  std::thread thread_;
};

}  // namespace bench
