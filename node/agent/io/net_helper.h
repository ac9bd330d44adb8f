#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "base/result.h"
#include "node/agent/io/conn.h"

namespace agent::io {

// The largest byte string one read may ask for.
inline constexpr int64_t kMaxReadSize = 20971520;

// Reads big-endian numbers and length-prefixed byte strings straight from a connection; it keeps
// no buffer. "*conn" must outlive the helper.
// One task at a time may read through a connection.
// Writes require external synchronization.
class NetReadHelper {
 public:
  explicit NetReadHelper(Conn& conn) : conn_(conn) {}

  // Exactly n bytes. n above kMaxReadSize (or negative) fails with
  // "ILLEGAL MEMORY SIZE REQUEST n" before anything is read; a read error drops what arrived.
  base::Result<std::string> ReadBytes(int64_t n);
  base::Result<uint8_t> ReadByte();
  base::Result<int16_t> ReadShort();
  base::Result<int32_t> ReadInt();
  base::Result<int64_t> ReadLong();
  // A 4-byte length, then that many bytes. A length outside 0..limit fails with
  // "ReadIntBytesLimit max reached " and leaves the stream inside the rejected body.
  base::Result<std::string> ReadIntBytesLimit(int64_t limit);

 private:
  Conn& conn_;
};

// Writes whole byte strings to a connection under a time limit. "*conn" must outlive the helper.
// One task at a time may write through a connection.
// Writes require external synchronization.
class NetWriteHelper {
 public:
  explicit NetWriteHelper(Conn& conn) : conn_(conn) {}

  // Writes all of `bytes`, renewing the deadline before each write. A failed write closes the
  // connection and returns its error. The deadline is cleared afterwards.
  base::Status WriteBytes(const std::string& bytes, std::chrono::milliseconds timeout);

 private:
  Conn& conn_;
};

// The 2, 4 or 8 bytes at `pos` as a big-endian number. REQUIRES: they lie within `bytes`.
int16_t ToShort(const std::string& bytes, size_t pos);
int32_t ToInt(const std::string& bytes, size_t pos);
int64_t ToLong(const std::string& bytes, size_t pos);

}  // namespace agent::io
