// Watch answers as a server might stream them, read by the client's watch: event lines, blank
// lines, lines cut short, ERROR events. A loopback server answers every request with the input.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "platform/kube/client.h"

namespace {

// The fuzz entry point writes the body while the detached server thread reads it.
std::mutex g_mu;
std::string g_body;  // guarded by g_mu

// Serves one connection at a time, for as long as the process runs.
void Serve(int listen_fd) {
  for (;;) {
    int fd = ::accept(listen_fd, nullptr, nullptr);
    if (fd < 0) continue;
    std::string request;
    char buf[4096];
    // Reads up to the blank line that ends the headers; what was asked for does not matter, as the
    // answer is the same.
    while (request.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = ::recv(fd, buf, sizeof(buf), 0);
      if (n <= 0) break;
      request.append(buf, static_cast<size_t>(n));
    }
    std::string answer;
    {
      // The length and the body are taken under one lock, so they match, and the slow sending
      // happens without it.
      std::lock_guard<std::mutex> lock(g_mu);
      answer = "HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nContent-Length: " +
               std::to_string(g_body.size()) + "\r\nConnection: close\r\n\r\n" + g_body;
    }
    for (size_t sent = 0; sent < answer.size();) {
      // send may take only part of the bytes, hence the loop. MSG_NOSIGNAL turns a client that
      // hung up early into an error return instead of a SIGPIPE that would kill the fuzzer.
      ssize_t n = ::send(fd, answer.data() + sent, answer.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::close(fd);
  }
}

const platform::kube::Client& TheClient() {
  // Built on the first call and shared by later inputs; the released pointer is never deleted, so
  // no destructor runs at exit while the server thread is still alive.
  static const platform::kube::Client* client = [] {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof(a);
    // The port was left at 0, so the kernel picks a free one and getsockname reads it back for the
    // URL.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&a), len) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) {
      std::abort();
    }
    std::thread(Serve, fd).detach();
    platform::kube::Config c;
    c.host = "http://127.0.0.1:" + std::to_string(ntohs(a.sin_port));
    platform::kube::ClientOptions options;
    options.time_limit = std::chrono::seconds(5);
    options.max_event_bytes = 1 << 16;
    auto made = platform::kube::Client::Create(c, options);
    if (!made.ok()) std::abort();
    return made->release();
  }();
  return *client;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const platform::kube::Client& client = TheClient();
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_body.assign(reinterpret_cast<const char*>(data), size);
  }
  (void)client.Watch("/api/v1/endpoints", "1", std::chrono::seconds(5),
                     [](platform::kube::WatchEvent& e) {
                       (void)platform::kube::ParseEndpoints(e.object);
                       return true;
                     });
  return 0;
}
