// An agent-protocol byte stream as podwatch's readers take it: frames one after another over a
// connection until the stream ends or a length is refused. Every frame read must be the bytes
// the stream holds at that place (the header re-encodes to them when the magic is 0xCAFE), and
// every body that decodes to a map must re-encode to a fixed point.
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "node/agent/io/agent_frame.h"
#include "node/agent/io/map_frame.h"

namespace {

using agent::io::kAgentHeaderSize;

// A small limit as well as the reader's own, so that refused lengths are reached often.
constexpr int64_t kSmallLimit = 4096;

uint32_t BigEndian32(std::string_view s, size_t pos) {
  return (uint32_t{static_cast<uint8_t>(s[pos])} << 24) |
         (uint32_t{static_cast<uint8_t>(s[pos + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[pos + 2])} << 8) |
         uint32_t{static_cast<uint8_t>(s[pos + 3])};
}

void Check(bool ok) {
  if (!ok) std::abort();
}

// The body's map, re-encoded twice, gives the same bytes both times.
void CheckBody(const std::string& body) {
  auto m = agent::io::ParseMapBody(body);
  if (!m.ok()) return;
  Check(*m != nullptr);
  const std::string once = agent::io::EncodeMapBody(**m);
  auto again = agent::io::ParseMapBody(once);
  Check(again.ok());
  Check(agent::io::EncodeMapBody(**again) == once);
}

// The reading end of a socket pair that holds as much of `input` as fits (all of it for the
// sizes fed here), the writing end closed; -1 when no pair can be made.
int Prefilled(std::string_view input, size_t& sent) {
  int fds[2];
  sent = 0;
  if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) return -1;
  int buf = 1 << 18;
  ::setsockopt(fds[1], SOL_SOCKET, SO_SNDBUF, &buf, sizeof(buf));
  while (sent < input.size()) {
    ssize_t n = ::send(fds[1], input.data() + sent, input.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  ::close(fds[1]);
  return fds[0];
}

// Reads the stream with the header and body readers and follows the same frames by hand.
void ReadStream(std::string_view input, int64_t limit) {
  size_t sent = 0;
  const int fd = Prefilled(input, sent);
  if (fd < 0) return;
  agent::io::Conn conn(fd);
  agent::io::NetReadHelper in(conn);
  size_t pos = 0;
  for (int frames = 0; frames < 256; ++frames) {
    auto header = agent::io::ReadAgentFrameHeader(in);
    if (pos + kAgentHeaderSize > sent) {
      Check(!header.ok());
      return;
    }
    Check(header.ok());
    const int32_t length = static_cast<int32_t>(BigEndian32(input, pos + 2));
    Check(header->length == length);
    Check(header->magic ==
          ((static_cast<uint8_t>(input[pos]) << 8) | static_cast<uint8_t>(input[pos + 1])));
    pos += kAgentHeaderSize;
    if (length <= 0) continue;
    auto body = agent::io::ReadAgentFrameBody(conn, length, limit);
    if (length > limit || pos + static_cast<size_t>(length) > sent) {
      Check(!body.ok());
      return;
    }
    Check(body.ok());
    Check(*body == input.substr(pos, static_cast<size_t>(length)));
    if (header->magic == agent::io::kAgentFrameMagic) {
      Check(agent::io::EncodeAgentFrame(*body) ==
            input.substr(pos - kAgentHeaderSize, kAgentHeaderSize + body->size()));
    }
    pos += static_cast<size_t>(length);
    CheckBody(*body);
  }
}

// The whole-frame reader of the configuration-service client.
void ReadMapFrames(std::string_view input) {
  size_t sent = 0;
  const int fd = Prefilled(input, sent);
  if (fd < 0) return;
  agent::io::Conn conn(fd);
  for (int frames = 0; frames < 256; ++frames) {
    auto m = agent::io::ReadMapFrame(conn, kSmallLimit);
    if (!m.ok()) return;
    if (*m != nullptr) {
      const std::string once = agent::io::EncodeMapBody(**m);
      auto again = agent::io::ParseMapBody(once);
      Check(again.ok() && agent::io::EncodeMapBody(**again) == once);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 65536) return 0;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  ReadStream(input, agent::io::kMaxReadSize);
  ReadStream(input, kSmallLimit);
  ReadMapFrames(input);
  return 0;
}
