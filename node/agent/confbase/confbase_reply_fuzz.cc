// The configuration service's reply as the poller reads it: a loopback peer reads the poller's
// request and answers with the input's bytes, then closes. A map is delivered exactly when the
// reply is one complete frame whose map holds "ok" true, "filetime" and a "config" map, and the
// delivered map is that of the "config" entries that name a project.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "node/agent/confbase/confbase.h"
#include "node/agent/io/map_frame.h"
#include "platform/format/line_writer.h"
#include "tests/support/loopback/listen.h"

namespace {

using agent::confbase::NamespaceMap;
using common::value::MapValue;

void Check(bool ok) {
  if (!ok) std::abort();
}

bool ReadFull(int fd, char* buf, size_t n) {
  for (size_t got = 0; got < n;) {
    ssize_t r = ::read(fd, buf + got, n - got);
    if (r <= 0) return false;
    got += static_cast<size_t>(r);
  }
  return true;
}

// The peer: one connection at a time, answered with the reply set for it.
class Peer {
 public:
  Peer() {
    uint16_t port = 0;
    fd_ = tests::support::loopback::Listen(port);
    if (fd_ < 0) std::abort();
    port_ = port;
    std::thread([this] { Serve(); }).detach();
  }
  int port() const { return port_; }
  void SetReply(std::string reply) {
    std::lock_guard lock(mu_);
    reply_ = std::move(reply);
  }

 private:
  void Serve() {
    while (true) {
      int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) continue;
      std::string reply;
      {
        std::lock_guard lock(mu_);
        reply = reply_;
      }
      // The whole request first: unread bytes at close would reset the connection.
      char header[6];
      if (ReadFull(c, header, sizeof header)) {
        uint32_t n = (uint32_t{static_cast<uint8_t>(header[2])} << 24) |
                     (uint32_t{static_cast<uint8_t>(header[3])} << 16) |
                     (uint32_t{static_cast<uint8_t>(header[4])} << 8) |
                     static_cast<uint8_t>(header[5]);
        std::string body(n < 4096 ? n : 0, '\0');
        if (n < 4096 && ReadFull(c, body.data(), n)) {
          for (size_t sent = 0; sent < reply.size();) {
            ssize_t w = ::send(c, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
            if (w <= 0) break;
            sent += static_cast<size_t>(w);
          }
        }
      }
      ::shutdown(c, SHUT_WR);
      char drain[256];
      while (::read(c, drain, sizeof drain) > 0) {
      }
      ::close(c);
    }
  }

  int fd_ = -1;
  int port_ = 0;
  std::mutex mu_;
  std::string reply_;  // guarded by mu_
};

Peer& ThePeer() {
  static Peer* peer = [] {
    // The poller's log lines would only slow the run.
    platform::format::LineWriter::Std().SetOutput({});
    return new Peer();
  }();
  return *peer;
}

// The map the reply holds when it is one complete frame of at most the reader's limit.
std::shared_ptr<MapValue> ReplyMap(std::string_view reply, bool& complete) {
  complete = false;
  if (reply.size() < agent::io::kAgentHeaderSize) return nullptr;
  const int32_t length = static_cast<int32_t>((uint32_t{static_cast<uint8_t>(reply[2])} << 24) |
                                              (uint32_t{static_cast<uint8_t>(reply[3])} << 16) |
                                              (uint32_t{static_cast<uint8_t>(reply[4])} << 8) |
                                              static_cast<uint8_t>(reply[5]));
  if (length <= 0) {
    complete = true;
    return nullptr;
  }
  if (static_cast<size_t>(length) > reply.size() - agent::io::kAgentHeaderSize) return nullptr;
  auto m = agent::io::ParseMapBody(
      reply.substr(agent::io::kAgentHeaderSize, static_cast<size_t>(length)));
  if (!m.ok()) return nullptr;
  complete = true;
  return *m;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view reply(reinterpret_cast<const char*>(data), size);
  Peer& peer = ThePeer();
  peer.SetReply(std::string(reply));

  agent::confbase::Poller::Options options;
  options.connect_timeout = std::chrono::seconds(5);
  options.reply_limit = std::chrono::seconds(5);
  agent::confbase::Poller poller(options);
  poller.SetTarget("127.0.0.1", peer.port());
  int deliveries = 0;
  std::shared_ptr<const NamespaceMap> delivered;
  poller.AddObserver([&](std::shared_ptr<const NamespaceMap> m) {
    ++deliveries;
    delivered = std::move(m);
  });
  const base::Status status = poller.PollOnce();

  bool complete = false;
  std::shared_ptr<MapValue> m = ReplyMap(reply, complete);
  const bool answers =
      m != nullptr && m->GetBool("ok") && m->ContainsKey("config") && m->ContainsKey("filetime");
  auto config = answers ? common::value::As<MapValue>(m->Get("config")) : nullptr;
  Check(status.ok() == (complete && (!answers || config != nullptr)));
  if (config == nullptr) {
    Check(deliveries == 0 && poller.LastFileTime() == 0);
    return 0;
  }
  Check(deliveries == 1 && delivered != nullptr);
  Check(poller.LastFileTime() == m->GetLong("filetime"));
  Check(*delivered == *agent::confbase::BuildNamespaceMap(*config));
  for (const auto& [ns, project] : *delivered) {
    Check(config->ContainsKey(ns) && project.size() == 2 && project[0] != 0);
  }
  return 0;
}
