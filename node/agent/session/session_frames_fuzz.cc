// The collector's byte stream as the session reads it: frames one after another until the
// stream ends or a length is refused; each payload is also tried as a key-exchange answer at
// both cipher levels and as a pack.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <numeric>

#include "common/pack/pack_io.h"
#include "common/util/error.h"
#include "node/agent/io/conn.h"
#include "node/agent/session/frames.h"
#include "node/agentlib/secure/security_master.h"
#include "node/agentlib/secure/security_session.h"
#include "platform/format/line_writer.h"

namespace {

// Project code 1234, key bytes 00..0F.
constexpr char kKey[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";

agentlib::secure::SecurityMaster& Master() {
  static auto* master = [] {
    // The readers' log lines would only slow the run.
    platform::format::LineWriter::Std().SetOutput({});
    auto* m = new agentlib::secure::SecurityMaster(
        {.license = [] { return std::string(kKey); }, .watch_period = std::chrono::hours(24)});
    m->CheckLicense();
    return m;
  }();
  return *master;
}

void TryPayload(const agent::session::Bytes& payload) {
  for (int32_t level : {0, 128}) {
    agentlib::secure::SecuritySession keys;
    (void)agentlib::secure::UpdateNetCypherKey(payload, level, Master(), keys);
  }
  try {
    (void)common::pack::ToPack(payload);
  } catch (const common::util::Exception&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  int fds[2];
  if (size > 65536 || ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return 0;
  int buf = 1 << 18;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
  size_t sent = 0;
  while (sent < size) {
    ssize_t n = ::send(fds[1], data + sent, size - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  agent::io::Conn conn(fds[0]);
  for (int frames = 0; frames < 64; ++frames) {
    agent::session::FrameRead r = agent::session::ReadFrame(conn, agent::session::kMaxIncoming);
    if (r.refused || r.error) break;
    TryPayload(r.payload);
  }
  return 0;
}
