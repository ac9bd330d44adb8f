/*
 * Serves framed map requests on loopback, one connection at a time on a single thread, and answers
 * each as the mode set by the test says. Serve reads a frame, decodes it, then records it and
 * picks the answer under mu_; it wakes waiters and writes to the socket after releasing the lock.
 * Setters can thus run at any time, and a request gets the settings in force when it was recorded.
 */
#include "tests/support/confbase/fake_confbase.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <exception>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace tests::support::confbase {

using common::value::MapValue;

namespace {

// recv may return fewer bytes than asked for, so it repeats until n have arrived. False means the
// peer closed or an error came first.
bool ReadFull(int fd, uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t got = ::recv(fd, p, n, 0);
    if (got <= 0) return false;
    p += got;
    n -= static_cast<size_t>(got);
  }
  return true;
}

void WriteFull(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t put = ::send(fd, p, n, MSG_NOSIGNAL);
    if (put <= 0) return;
    p += put;
    n -= static_cast<size_t>(put);
  }
}

// The body is encoded first because its size goes in front of it. The length leaves out the 6
// header bytes: a 10-byte body makes a 16-byte frame.
Bytes Frame(const MapValue& m) {
  common::io::DataOutputX body;
  common::value::WriteMapValue(body, m);
  common::io::DataOutputX out;
  out.WriteUShort(0xCAFE);
  out.WriteInt(static_cast<int32_t>(body.Size()));
  out.WriteBytes(body.ToByteArray());
  return out.ToBytes();
}

}  // namespace

FakeConfbase::FakeConfbase() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { AcceptLoop(); });
}

FakeConfbase::~FakeConfbase() {
  // Must come before the shutdown: AcceptLoop leaves on a failed accept only if it sees this flag,
  // and otherwise tries again.
  stopping_.store(true);
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  ::close(listen_fd_);
}

void FakeConfbase::SetMode(Mode mode) {
  std::lock_guard lock(mu_);
  mode_ = mode;
}

// Also switches to kReply, so no SetMode call is needed. The map is shared and is encoded anew for
// each request, so the caller should not change it afterwards.
void FakeConfbase::SetReply(std::shared_ptr<MapValue> reply) {
  std::lock_guard lock(mu_);
  reply_ = std::move(reply);
  mode_ = Mode::kReply;
}

void FakeConfbase::SetRaw(Bytes raw) {
  std::lock_guard lock(mu_);
  raw_ = std::move(raw);
  mode_ = Mode::kRaw;
}

std::shared_ptr<MapValue> FakeConfbase::MakeReply(
    bool ok, const std::optional<std::vector<std::pair<std::string, std::string>>>& config,
    std::optional<int64_t> filetime) {
  auto reply = common::value::NewMapValue();
  reply->Put("ok", std::make_shared<common::value::BoolValue>(ok));
  // No config leaves the key out, while an empty list still puts an empty map.
  if (config) {
    auto m = common::value::NewMapValue();
    for (const auto& [ns, key] : *config) m->PutString(ns, key);
    reply->Put("config", m);
  }
  if (filetime) reply->PutLong("filetime", *filetime);
  return reply;
}

std::vector<Bytes> FakeConfbase::RawRequests() const {
  std::lock_guard lock(mu_);
  return raw_requests_;
}

std::vector<std::shared_ptr<MapValue>> FakeConfbase::Requests() const {
  std::lock_guard lock(mu_);
  return requests_;
}

bool FakeConfbase::WaitForRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return requests_.size() >= n; });
}

void FakeConfbase::AcceptLoop() {
  while (!stopping_.load()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (stopping_.load()) return;
      continue;
    }
    Serve(fd);
    ::close(fd);
  }
}

void FakeConfbase::Serve(int fd) {
  uint8_t header[6];
  if (!ReadFull(fd, header, sizeof(header))) return;
  // Big-endian: the bytes 00 00 01 02 give 258. The unsigned operands keep a high first byte from
  // overflowing the shift.
  int32_t length = static_cast<int32_t>(uint32_t{header[2]} << 24 | uint32_t{header[3]} << 16 |
                                        uint32_t{header[4]} << 8 | header[5]);
  if (length < 0 || length > (1 << 20)) return;
  Bytes frame(header, header + 6);
  frame.resize(6 + static_cast<size_t>(length));
  if (!ReadFull(fd, frame.data() + 6, static_cast<size_t>(length))) return;
  std::shared_ptr<MapValue> request;
  try {
    common::io::DataInputX in(std::span<const uint8_t>(frame.data() + 6, frame.size() - 6));
    request = common::value::ReadMapValue(in);
  } catch (const std::exception&) {
  }
  Mode mode;
  Bytes answer;
  {
    std::lock_guard lock(mu_);
    raw_requests_.push_back(frame);
    // A body that failed to decode is stored as null, which keeps both lists equally long, with
    // the same index for the same request.
    requests_.push_back(request);
    mode = mode_;
    // Without a reply set, the answer stays empty and the connection closes with nothing written.
    if (mode == Mode::kReply && reply_ != nullptr) answer = Frame(*reply_);
    if (mode == Mode::kRaw) answer = raw_;
  }
  // Waiters wake before the answer is written, so WaitForRequests may return before the client has
  // its reply.
  cv_.notify_all();
  WriteFull(fd, answer.data(), answer.size());
  if (mode == Mode::kSilent) {
    // Until the client gives up (or the fake stops).
    while (!stopping_.load()) {
      // The 50 ms timeout lets the loop notice a stop. Extra bytes from the client are read and
      // dropped; its close ends the wait. Until then no other connection is accepted.
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) > 0) {
        uint8_t b;
        if (::recv(fd, &b, 1, 0) <= 0) return;
      }
    }
  }
}

}  // namespace tests::support::confbase
