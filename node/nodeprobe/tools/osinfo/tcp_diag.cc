/*
 * Lists TCP sockets by asking the kernel over a netlink socket, once for IPv4 and once for IPv6.
 * DumpTcpSockets owns the socket and the buffer; for each family DumpFamily sends one request and
 * keeps receiving until ReadMessages sees the end of that dump. Both families append to one
 * vector, and an error in either discards the whole result. The sequence number ties answers to
 * their request, so it must differ between the two dumps.
 */
#include "node/nodeprobe/tools/osinfo/tcp_diag.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

namespace nodeprobe::osinfo {

using base::Error;
using base::Result;
using base::Status;

namespace {

// State numbers serve as bit positions in the mask: 0xFFE sets bits 1 to 11, and clearing bit 6
// leaves 0xFBE.
constexpr int kTcpTimeWait = 6;
// Every TCP state from ESTABLISHED to CLOSING except TIME_WAIT; NEW_SYN_RECV (12) stays out.
constexpr uint32_t kStates = 0xFFEu & ~(1u << kTcpTimeWait);
// Counted in 32-bit words so that the buffer is aligned for the netlink headers read from it in
// place.
constexpr size_t kBufferWords = 16 * 1024;  // 64 KiB, above the kernel's largest dump message

Error SysError(const char* what, int err) {
  return Error(std::string("netlink socket diagnostics: ") + what + ": " + std::strerror(err));
}

// Sole owner of the descriptor, so each early error return in DumpTcpSockets still closes it.
class SocketFd {
 public:
  explicit SocketFd(int fd) : fd_(fd) {}
  ~SocketFd() {
    if (fd_ >= 0) ::close(fd_);
  }
  SocketFd(const SocketFd&) = delete;
  SocketFd& operator=(const SocketFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

Status SendRequest(int fd, uint8_t family, uint32_t seq) {
  struct {
    nlmsghdr nlh;
    inet_diag_req_v2 req;
  } msg{};
  msg.nlh.nlmsg_len = sizeof(msg);
  msg.nlh.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  msg.nlh.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  msg.nlh.nlmsg_seq = seq;
  msg.req.sdiag_family = family;
  msg.req.sdiag_protocol = IPPROTO_TCP;
  msg.req.idiag_states = kStates;
  // The port id stays zero, which addresses the kernel.
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  for (;;) {
    ssize_t n = ::sendto(fd, &msg, sizeof(msg), 0, reinterpret_cast<const sockaddr*>(&kernel),
                         sizeof(kernel));
    if (n == static_cast<ssize_t>(sizeof(msg))) return base::Ok();
    if (n < 0 && errno == EINTR) continue;
    // A short send sets no errno, so EIO stands in for it.
    return SysError("send", n < 0 ? errno : EIO);
  }
}

TcpSocketFacts Facts(const inet_diag_msg& m) {
  // Of an IPv6 address the last word, in network order like the IPv4 one.
  const int word = m.idiag_family == AF_INET6 ? 3 : 0;
  TcpSocketFacts s;
  s.local_address = ntohl(m.id.idiag_src[word]);
  s.local_port = ntohs(m.id.idiag_sport);
  s.remote_address = ntohl(m.id.idiag_dst[word]);
  s.remote_port = ntohs(m.id.idiag_dport);
  s.inode = m.idiag_inode;
  return s;
}

// Reads the answer to request `seq` up to its end; true once the dump is complete.
Result<bool> ReadMessages(const char* data, size_t size, uint32_t seq,
                          std::vector<TcpSocketFacts>& out) {
  // Signed because NLMSG_NEXT subtracts aligned lengths, which can take it below zero after the
  // last message; NLMSG_OK then ends the loop.
  int left = static_cast<int>(size);
  for (auto* h = reinterpret_cast<const nlmsghdr*>(data); NLMSG_OK(h, left);
       h = NLMSG_NEXT(h, left)) {
    if (h->nlmsg_seq != seq) continue;
    if (h->nlmsg_type == NLMSG_DONE) return true;
    if (h->nlmsg_type == NLMSG_ERROR) {
      if (h->nlmsg_len < NLMSG_LENGTH(sizeof(nlmsgerr))) return SysError("answer", EPROTO);
      const auto* e = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
      // The kernel reports a negated errno, so -13 becomes EACCES. Zero would be a plain
      // acknowledgement, which this dump request does not expect.
      return SysError("dump", e->error < 0 ? -e->error : EPROTO);
    }
    if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
        h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg))) {
      continue;
    }
    out.push_back(Facts(*static_cast<const inet_diag_msg*>(NLMSG_DATA(h))));
  }
  // The datagram ended without NLMSG_DONE, so DumpFamily has to receive another one.
  return false;
}

Status DumpFamily(int fd, uint8_t family, uint32_t seq, uint32_t* buf,
                  std::vector<TcpSocketFacts>& out) {
  if (Status s = SendRequest(fd, family, seq); !s.ok()) return s;
  for (;;) {
    iovec iov{buf, kBufferWords * sizeof(uint32_t)};
    msghdr mh{};
    mh.msg_iov = &iov;
    mh.msg_iovlen = 1;
    ssize_t n = ::recvmsg(fd, &mh, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return SysError("receive", errno);
    if (n == 0) return SysError("receive", ECONNRESET);
    // A cut datagram has lost sockets, so it fails the dump instead of giving a partial list.
    if (mh.msg_flags & MSG_TRUNC) return SysError("receive", EMSGSIZE);
    Result<bool> done =
        ReadMessages(reinterpret_cast<const char*>(buf), static_cast<size_t>(n), seq, out);
    if (!done.ok()) return done.error();
    if (*done) return base::Ok();
  }
}

}  // namespace

Result<std::vector<TcpSocketFacts>> DumpTcpSockets() {
  SocketFd fd(::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG));
  if (fd.get() < 0) return SysError("socket", errno);
  // The kernel answers at once; a silent peer must not hold a request.
  timeval limit{5, 0};
  (void)::setsockopt(fd.get(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  auto buf = std::make_unique<uint32_t[]>(kBufferWords);
  std::vector<TcpSocketFacts> out;
  uint32_t seq = 1;
  for (uint8_t family : {static_cast<uint8_t>(AF_INET), static_cast<uint8_t>(AF_INET6)}) {
    if (Status s = DumpFamily(fd.get(), family, seq++, buf.get(), out); !s.ok()) return s.error();
  }
  return out;
}

}  // namespace nodeprobe::osinfo
