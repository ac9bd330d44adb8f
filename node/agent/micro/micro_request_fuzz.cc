// Request bodies as the local registration server reads them: the input is one connection's
// byte stream to a running server. The server must answer exactly the registrations that come
// before the first malformed frame or body, each with the node agent's address and, for the one
// container whose figures are cached, those figures; a stored request is always the request of
// the container it is stored under.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "common/value/scalar_values.h"
#include "node/agent/io/map_frame.h"
#include "node/agent/micro/micro.h"
#include "platform/format/line_writer.h"

namespace {

using common::value::MapValue;

constexpr char kCachedId[] = "c-fig";
constexpr int64_t kMaxBody = 4096;

void Check(bool ok) {
  if (!ok) std::abort();
}

std::shared_ptr<const MapValue> Figures() {
  static const std::shared_ptr<const MapValue> figures = [] {
    auto m = common::value::NewMapValue();
    m->Put("cpu_per_quota", common::value::NewFloatValue(12.5f));
    m->Put("cpu_sys", common::value::NewFloatValue(1.5f));
    m->PutLong("mem_totalrss", 1 << 20);
    m->PutLong("mem_limit", 1 << 30);
    return m;
  }();
  return figures;
}

agent::micro::Server& TheServer() {
  static agent::micro::Server* server = [] {
    // The server's log lines would only slow the run.
    platform::format::LineWriter::Std().SetOutput({});
    agent::micro::Caches caches{
        .store_request =
            [](const std::string& id, std::shared_ptr<const MapValue> request) {
              Check(request != nullptr && request->GetString("container_id") == id);
            },
        .figures = [](const std::string& id) -> std::shared_ptr<const MapValue> {
          return id == kCachedId ? Figures() : nullptr;
        },
    };
    auto* s = new agent::micro::Server({.address = "127.0.0.1", .port = 0, .max_body = kMaxBody},
                                       std::move(caches));
    if (!s->Start().ok()) std::abort();
    s->OnContainerDetected(kCachedId, "shop", "web-1", "app");
    return s;
  }();
  return *server;
}

int32_t BigEndian32(std::string_view s, size_t pos) {
  return static_cast<int32_t>((uint32_t{static_cast<uint8_t>(s[pos])} << 24) |
                              (uint32_t{static_cast<uint8_t>(s[pos + 1])} << 16) |
                              (uint32_t{static_cast<uint8_t>(s[pos + 2])} << 8) |
                              uint32_t{static_cast<uint8_t>(s[pos + 3])});
}

// For each registration the server must answer before the stream goes bad: whether the
// answer carries the cached figures.
std::vector<bool> ExpectedReplies(std::string_view in) {
  std::vector<bool> out;
  size_t pos = 0;
  while (pos + agent::io::kAgentHeaderSize <= in.size()) {
    const int32_t length = BigEndian32(in, pos + 2);
    pos += agent::io::kAgentHeaderSize;
    if (length <= 0) continue;
    if (length > kMaxBody || static_cast<size_t>(length) > in.size() - pos) break;
    auto request = agent::micro::ParseRequest(in.substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
    if (!request.ok()) break;
    const MapValue& r = **request;
    if (r.GetString("cmd") != "regist" || !r.GetBool("kube.micro")) continue;
    out.push_back(r.ContainsKey("container_id") && r.GetString("container_id") == kCachedId);
  }
  return out;
}

std::string Exchange(int port, std::string_view in) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int room = 1 << 20;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &room, sizeof(room));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0) std::abort();
  // Written on a task of its own, so that the answers never wait for the input to go out.
  std::thread writer([fd, in] {
    for (size_t sent = 0; sent < in.size();) {
      ssize_t n = ::send(fd, in.data() + sent, in.size() - sent, MSG_NOSIGNAL);
      if (n <= 0) break;
      sent += static_cast<size_t>(n);
    }
    ::shutdown(fd, SHUT_WR);
  });
  std::string answers;
  char buf[16384];
  for (ssize_t n; (n = ::read(fd, buf, sizeof buf)) > 0;)
    answers.append(buf, static_cast<size_t>(n));
  writer.join();
  ::close(fd);
  return answers;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 16384) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data), size);
  agent::micro::Server& server = TheServer();
  const std::vector<bool> expected = ExpectedReplies(in);
  const std::string answers = Exchange(server.port(), in);

  size_t pos = 0;
  for (bool with_figures : expected) {
    Check(pos + agent::io::kAgentHeaderSize <= answers.size());
    Check(static_cast<uint8_t>(answers[pos]) == 0xCA &&
          static_cast<uint8_t>(answers[pos + 1]) == 0xFE);
    const int32_t length = BigEndian32(answers, pos + 2);
    pos += agent::io::kAgentHeaderSize;
    Check(length > 0 && static_cast<size_t>(length) <= answers.size() - pos);
    auto reply =
        agent::io::ParseMapBody(std::string_view(answers).substr(pos, static_cast<size_t>(length)));
    pos += static_cast<size_t>(length);
    Check(reply.ok());
    const MapValue& r = **reply;
    Check(r.GetString("node.agent.ip") == "127.0.0.1");
    Check(r.GetLong("node.agent.port") == server.port());
    Check(r.ContainsKey("metering") == with_figures);
    Check(r.ContainsKey("cpu") == with_figures && r.ContainsKey("memory") == with_figures);
  }
  Check(pos == answers.size());
  return 0;
}
