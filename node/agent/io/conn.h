#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "base/result.h"

namespace agent::io {

// A connected stream socket with read and write deadlines. Owns the descriptor.
// Read and Write may run at the same time on two tasks; Close may be called from any task and
// wakes a blocked Read or Write. Thread-safe.
class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  explicit Conn(int fd);
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Opens a TCP connection to host:port (names are resolved) within `timeout`.
  static base::Result<std::unique_ptr<Conn>> Dial(const std::string& host, int port,
                                                          std::chrono::milliseconds timeout);

  // Reads at least one and at most n bytes. End of stream is the error "EOF"; a passed deadline
  // is "i/o timeout".
  base::Result<size_t> Read(uint8_t* buf, size_t n);
  // Writes at least one and at most n bytes.
  base::Result<size_t> Write(const uint8_t* buf, size_t n);

  // A deadline of Clock::time_point() means none.
  void SetReadDeadline(Clock::time_point deadline);
  void SetWriteDeadline(Clock::time_point deadline);

  // Shuts the socket down; later reads and writes fail. Idempotent.
  void Close();
  bool IsClosed() const { return closed_.load(); }

  int fd() const { return fd_; }
  // The local and remote addresses as "ip:port", or empty when unknown.
  std::string LocalAddr() const;
  std::string RemoteAddr() const;

 private:
  base::Status WaitReady(short events, const std::atomic<int64_t>& deadline);

  const int fd_;
  std::atomic<bool> closed_{false};
  std::atomic<int64_t> read_deadline_ns_{0};
  std::atomic<int64_t> write_deadline_ns_{0};
};

// The room of ReadExactly's first read; later reads double it up to the wanted length.
inline constexpr size_t kFirstReadChunk = 64 * 1024;

// Reads exactly `want` bytes into `out`, a vector or string of bytes that grows with the bytes
// that arrive, so a peer that claims a large length and sends little costs little memory.
// `filled` counts the bytes that came, also when a read fails; that read's error is returned.
template <typename Buffer>
base::Status ReadExactly(Conn& conn, size_t want, Buffer& out, size_t& filled) {
  out.resize(std::min(want, kFirstReadChunk));
  filled = 0;
  while (filled < want) {
    if (filled == out.size()) out.resize(std::min(want, out.size() * 2));
    base::Result<size_t> got =
        conn.Read(reinterpret_cast<uint8_t*>(out.data()) + filled, out.size() - filled);
    if (!got.ok()) return got.error();
    filled += *got;
  }
  return base::Ok();
}

}  // namespace agent::io
