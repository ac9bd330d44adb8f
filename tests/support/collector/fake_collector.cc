/*
 * Plays the server side of a framed TCP protocol: it listens on several addresses at one port,
 * cuts each byte stream into frames, answers key requests and stores or counts the other frames.
 * An acceptor thread per address starts a reader thread per connection, and the reader hands whole
 * frames to OnFrame. Results gather under mu_, and cv_ wakes callers waiting for counts. Pushed
 * frames go to the newest open connection; SendTimeSync and SendPack first need a key request,
 * whose ids they copy.
 */
#include "tests/support/collector/fake_collector.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/evp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/util/error.h"

namespace tests::support::collector {

namespace {

constexpr size_t kHeader = 22;
// Larger bodies mean the stream is out of step.
constexpr int32_t kMaxBody = 32 << 20;

// The key is cut or zero-filled to 16 bytes. Encryption zero-pads the data to whole blocks, so 20
// bytes become 32 while 32 stay 32. Decryption leaves that padding in the result, because the true
// length is not carried.
Bytes Aes(bool encrypt, const Bytes& key, const Bytes& data) {
  uint8_t k[16] = {};
  std::memcpy(k, key.data(), std::min<size_t>(key.size(), 16));
  Bytes in = data;
  if (encrypt) in.resize((in.size() + 15) / 16 * 16, 0);
  size_t whole = in.size() / 16 * 16;
  Bytes out(in.size(), 0);
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  int len = 0;
  bool ok = ctx != nullptr &&
            EVP_CipherInit_ex(ctx, EVP_aes_128_ecb(), nullptr, k, nullptr, encrypt) == 1 &&
            EVP_CIPHER_CTX_set_padding(ctx, 0) == 1 &&
            (whole == 0 ||
             EVP_CipherUpdate(ctx, out.data(), &len, in.data(), static_cast<int>(whole)) == 1);
  EVP_CIPHER_CTX_free(ctx);
  if (!ok) throw std::runtime_error("AES failed");
  return out;
}

int32_t IntAt(const uint8_t* p) { return static_cast<int32_t>(common::io::LoadBigEndian32(p)); }
int64_t LongAt(const uint8_t* p) { return static_cast<int64_t>(common::io::LoadBigEndian64(p)); }

std::string LocalAddress(int fd) {
  sockaddr_in a{};
  socklen_t len = sizeof(a);
  if (getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return "";
  char ip[INET_ADDRSTRLEN] = {};
  inet_ntop(AF_INET, &a.sin_addr, ip, sizeof(ip));
  return ip;
}

// Returns a listening descriptor that the caller must close, or -1 with nothing left open. Port 0
// lets the kernel choose.
int Listen(const std::string& address, uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1 ||
      ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

Bytes EcbEncrypt(const Bytes& key, const Bytes& data) { return Aes(true, key, data); }
Bytes EcbDecrypt(const Bytes& key, const Bytes& data) { return Aes(false, key, data); }

FakeCollector::FakeCollector(Options options) : options_(std::move(options)) {
  // All addresses share one port: take a free one on the first, retry when another is taken.
  for (int attempt = 0; attempt < 50 && listen_fds_.empty(); ++attempt) {
    int first = Listen(options_.addresses.at(0), 0);
    if (first < 0) throw std::runtime_error("fake collector: cannot listen");
    sockaddr_in a{};
    socklen_t len = sizeof(a);
    getsockname(first, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    std::vector<int> fds = {first};
    // The first failure ends this loop with fds shorter than the address list. That mismatch
    // closes all of them below, and the next attempt draws a new port.
    for (size_t i = 1; i < options_.addresses.size(); ++i) {
      int fd = Listen(options_.addresses[i], port_);
      if (fd < 0) break;
      fds.push_back(fd);
    }
    if (fds.size() == options_.addresses.size()) {
      listen_fds_ = fds;
    } else {
      for (int fd : fds) ::close(fd);
    }
  }
  if (listen_fds_.empty()) throw std::runtime_error("fake collector: no common port");
  // The threads start last, once port_ and listen_fds_ no longer change, so they can be read
  // without a lock.
  for (int fd : listen_fds_) acceptors_.emplace_back([this, fd] { AcceptLoop(fd); });
}

FakeCollector::~FakeCollector() {
  stopping_.store(true);
  // Shutdown wakes acceptors blocked in accept4. The descriptors are closed only after the join,
  // so that no thread can use a number the kernel has given out again.
  for (int fd : listen_fds_) ::shutdown(fd, SHUT_RDWR);
  for (auto& t : acceptors_) t.join();
  for (int fd : listen_fds_) ::close(fd);
  std::vector<std::shared_ptr<Connection>> conns;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Copied so that the joins run without mu_: a reader takes mu_ on its way out, and joining it
    // under the lock would deadlock. The acceptors have ended, so the list can't grow any more.
    conns = connections_;
  }
  for (auto& c : conns) ::shutdown(c->fd, SHUT_RDWR);
  for (auto& c : conns) {
    if (c->reader.joinable()) c->reader.join();
    ::close(c->fd);
  }
}

void FakeCollector::AcceptLoop(int listen_fd) {
  while (!stopping_.load()) {
    int fd = ::accept4(listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR) continue;
      return;
    }
    int one = 1;
    // Without this, Nagle's algorithm could merge the small writes of kOneByteWrites into larger
    // segments.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof(one));
    auto c = std::make_shared<Connection>();
    c->fd = fd;
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (stopping_.load()) {
        ::close(fd);
        return;
      }
      c->index = static_cast<int>(connections_.size());
      connections_.push_back(c);
      accepted_on_.push_back(LocalAddress(fd));
      // Started while mu_ is held, so nothing the reader stores can appear before the connection's
      // own entries.
      c->reader = std::thread([this, c] { ReadLoop(c); });
    }
    cv_.notify_all();
  }
}

// buf holds the received bytes and start is the offset of the first unparsed one. If 60 bytes
// arrive and the first frame has a 10-byte body, that frame takes 32 and 28 remain; should the
// next header announce 20 bytes, 42 are needed and the loop goes back to recv.
void FakeCollector::ReadLoop(std::shared_ptr<Connection> c) {
  Bytes buf;
  size_t start = 0;
  uint8_t chunk[65536];
  while (true) {
    ssize_t got = ::recv(c->fd, chunk, sizeof(chunk), 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    buf.insert(buf.end(), chunk, chunk + got);
    bool keep = true;
    while (keep && buf.size() - start >= kHeader) {
      // The length follows two code bytes, an 8-byte pcode and two 4-byte words: 2 + 8 + 4 + 4 =
      // 18.
      int32_t len = IntAt(buf.data() + start + 18);
      if (len < 0 || len > kMaxBody) {
        NoteFault("frame length out of range: " + std::to_string(len));
        keep = false;
        break;
      }
      if (buf.size() - start < kHeader + static_cast<size_t>(len)) break;
      const uint8_t* header = buf.data() + start;
      Bytes body(header + kHeader, header + kHeader + len);
      keep = OnFrame(*c, header, std::move(body));
      start += kHeader + len;
    }
    if (!keep) break;
    // A fully parsed buffer is emptied at no cost. Otherwise the parsed part is cut off only once
    // it exceeds 1 MiB, so that the tail isn't moved for each frame.
    if (start > 0 && start == buf.size()) {
      buf.clear();
      start = 0;
    } else if (start > (1 << 20)) {
      buf.erase(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(start));
      start = 0;
    }
  }
  // From here Newest skips this connection. The descriptor is only shut down, not closed, because
  // another thread may still be sending on it; the destructor closes it after joining this reader.
  c->closed.store(true);
  ::shutdown(c->fd, SHUT_RDWR);
  {
    std::lock_guard<std::mutex> lock(mu_);
    ++closed_;
  }
  cv_.notify_all();
}

// header points into the reader's buffer and is good only during this call, so whatever is kept
// gets copied. Returning false makes ReadLoop end the connection.
bool FakeCollector::OnFrame(Connection& c, const uint8_t* header, Bytes body) {
  if (header[0] == 0x01 && (header[1] == 0xFF || header[1] == 0xFD)) {
    KeyRequest req;
    req.raw.resize(kHeader + body.size());
    std::memcpy(req.raw.data(), header, kHeader);
    if (!body.empty()) std::memcpy(req.raw.data() + kHeader, body.data(), body.size());
    req.pcode = LongAt(header + 2);
    req.oid = IntAt(header + 10);
    req.level_word = IntAt(header + 14);
    // The top byte of the level word decides for FD requests: 0x01000000 gives 1, so the payload
    // is enciphered. The unsigned cast keeps the shift from copying the sign bit.
    req.enciphered = header[1] == 0xFF || (static_cast<uint32_t>(req.level_word) >> 24) == 1;
    if (req.enciphered && body.size() % 16 != 0) {
      NoteFault("enciphered key request not in whole blocks");
      return false;
    }
    req.payload_plain = req.enciphered ? EcbDecrypt(options_.project_key, body) : body;
    // A throw partway leaves the remaining fields at their defaults, and the request is still
    // recorded. If the greeting was not read, greeting_ok stays false and the connection ends
    // below.
    try {
      common::io::DataInputX in(std::span<const uint8_t>(req.payload_plain));
      req.greeting_ok = in.ReadText() == options_.greeting;
      req.oname = in.ReadText();
      req.address = in.ReadInt();
    } catch (const common::util::Exception& e) {
      NoteFault(std::string("key request payload: ") + e.what());
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the answer is sent, so a client that has its answer is already listed.
      // Refused requests are listed too.
      key_requests_.push_back(req);
    }
    cv_.notify_all();
    if (!req.greeting_ok) {
      // A request made with another key of the project is refused, as a collector does: closed.
      NoteFault("key request greeting does not match");
      return false;
    }
    SendAnswer(c, req);
    return true;
  }
  if (!((header[0] == 0x01 && header[1] == 0x00) || (header[0] == 0x0A && header[1] == 0x00))) {
    NoteFault("unknown frame code");
    return false;
  }
  if (options_.record) {
    // Stored, then counted, under the lock the waiters take: a waiter that sees the count sees
    // the frame.
    std::lock_guard<std::mutex> lock(mu_);
    frames_.push_back(Frame{c.index, Bytes(header, header + kHeader), std::move(body)});
    frame_count_.fetch_add(1);
  } else {
    frame_count_.fetch_add(1);
  }
  cv_.notify_all();
  return true;
}

// Builds the answer from Options, enciphering the payload only if the request was enciphered and
// echoing the request's second code byte. The answer mode is read once, so a change by SetAnswer
// midway affects later requests only.
void FakeCollector::SendAnswer(Connection& c, const KeyRequest& req) {
  Answer mode = answer_.load();
  if (mode == Answer::kNever) return;
  common::io::DataOutputX plain;
  plain.WriteInt(options_.transfer_key)
      .WriteBlob(options_.session_key)
      .WriteInt(options_.hide_key)
      .WriteInt(options_.public_ip);
  Bytes payload = plain.ToBytes();
  if (req.enciphered) payload = EcbEncrypt(options_.project_key, payload);
  // Done after enciphering, which would otherwise pad the payload to 1040 bytes.
  if (mode == Answer::kLength1025) payload.assign(1025, 0x42);
  common::io::DataOutputX out;
  out.WriteByte(0x01)
      .WriteByte(req.raw[1])
      .WriteLong(mode == Answer::kWrongPcode ? options_.pcode + 1 : options_.pcode)
      .WriteInt(0)
      .WriteInt(0)
      .WriteInt(static_cast<int32_t>(payload.size()))
      .WriteBytes(payload);
  auto frame = out.ToByteArray();
  if (mode != Answer::kOneByteWrites) {
    WriteAll(c, frame.data(), frame.size());
    return;
  }
  for (size_t i = 0; i < frame.size(); ++i) {
    if (!WriteAll(c, frame.data() + i, 1)) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
}

// Holds the connection's write lock until all n bytes are out, because the reader's answers and
// frames pushed by the test share the socket. MSG_NOSIGNAL turns a vanished peer into a false
// result instead of a SIGPIPE that ends the process.
bool FakeCollector::WriteAll(Connection& c, const uint8_t* p, size_t n) {
  std::lock_guard<std::mutex> lock(c.write_mu);
  while (n > 0) {
    ssize_t put = ::send(c.fd, p, n, MSG_NOSIGNAL);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) return false;
    p += put;
    n -= static_cast<size_t>(put);
  }
  return true;
}

// Walks back in accept order past closed connections. The shared pointer keeps the Connection
// object alive after the lock is released.
std::shared_ptr<FakeCollector::Connection> FakeCollector::Newest() const {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto it = connections_.rbegin(); it != connections_.rend(); ++it) {
    if (!(*it)->closed.load()) return *it;
  }
  return nullptr;
}

// Takes mu_ itself, so callers must not hold it. The first message stays, since later faults often
// follow from it.
void FakeCollector::NoteFault(std::string what) {
  std::lock_guard<std::mutex> lock(mu_);
  if (fault_.empty()) fault_ = std::move(what);
}

bool FakeCollector::SendFrame(uint8_t code, int64_t pcode, int32_t oid, int32_t transfer_key,
                              const Bytes& payload) {
  common::io::DataOutputX out;
  out.WriteByte(0)
      .WriteByte(code)
      .WriteLong(pcode)
      .WriteInt(oid)
      .WriteInt(transfer_key)
      .WriteInt(static_cast<int32_t>(payload.size()))
      .WriteBytes(payload);
  return SendRaw(out.ToBytes());
}

// The payload is 16 bytes: a zero long, then t. The ids come from the last key request, so without
// one nothing is sent.
bool FakeCollector::SendTimeSync(int64_t t) {
  auto reqs = KeyRequests();
  if (reqs.empty()) return false;
  common::io::DataOutputX payload;
  payload.WriteLong(0).WriteLong(t);
  return SendFrame(0xFE, reqs.back().pcode, reqs.back().oid, 0, payload.ToBytes());
}

bool FakeCollector::SendPack(uint8_t code, const common::pack::Pack& pack) {
  auto reqs = KeyRequests();
  if (reqs.empty()) return false;
  Bytes body = common::pack::ToBytesPack(pack);
  // Only the low two bits choose the treatment. For 1, the hide key is XORed over the body from
  // its high byte down: 0x55667788 gives 55, 66, 77, 88 and then 55 again at index 4. The same XOR
  // restores the body.
  if ((code & 3) == 1) {
    uint32_t h = static_cast<uint32_t>(options_.hide_key);
    for (size_t i = 0; i < body.size(); ++i) body[i] ^= static_cast<uint8_t>(h >> (24 - 8 * (i % 4)));
  } else if ((code & 3) == 2) {
    // The body grows to whole blocks here, and SendFrame writes that padded size as the length.
    body = EcbEncrypt(options_.session_key, body);
  }
  return SendFrame(code, reqs.back().pcode, reqs.back().oid, options_.transfer_key, body);
}

bool FakeCollector::SendRaw(const Bytes& bytes) {
  auto c = Newest();
  return c != nullptr && WriteAll(*c, bytes.data(), bytes.size());
}

// Shutdown makes each blocked reader see the end of its stream and count its own connection as
// closed, so ClosedConnections may rise a little after this returns.
void FakeCollector::CloseConnections() {
  std::lock_guard<std::mutex> lock(mu_);
  for (auto& c : connections_) ::shutdown(c->fd, SHUT_RDWR);
}

// The condition is tested before the first wait, so a count already reached returns true even with
// a zero limit.
bool FakeCollector::WaitForKeyRequests(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return key_requests_.size() >= n; });
}

bool FakeCollector::WaitForFrames(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return frame_count_.load() >= n; });
}

bool FakeCollector::WaitForConnections(size_t n, std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [&] { return connections_.size() >= n; });
}

std::vector<FakeCollector::KeyRequest> FakeCollector::KeyRequests() const {
  std::lock_guard<std::mutex> lock(mu_);
  return key_requests_;
}

std::vector<FakeCollector::Frame> FakeCollector::Frames() const {
  std::lock_guard<std::mutex> lock(mu_);
  return frames_;
}

std::vector<std::string> FakeCollector::AcceptedOn() const {
  std::lock_guard<std::mutex> lock(mu_);
  return accepted_on_;
}

size_t FakeCollector::ClosedConnections() const {
  std::lock_guard<std::mutex> lock(mu_);
  return closed_;
}

std::string FakeCollector::Fault() const {
  std::lock_guard<std::mutex> lock(mu_);
  return fault_;
}

}  // namespace tests::support::collector
