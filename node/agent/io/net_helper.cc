/*
 * Turns Conn's partial reads and writes into whole ones. The readers all go through ReadBytes,
 * which loops until the requested count is there, and the number readers decode its result. No
 * byte beyond the request is taken, so a caller can switch between a helper and direct reads of
 * the same connection. Reads obey whatever deadline the connection has, while WriteBytes sets its
 * own.
 */
#include "node/agent/io/net_helper.h"

#include <fmt/format.h>

#include <span>

#include "common/io/bytes.h"

namespace agent::io {

using base::Error;
using base::Result;
using base::Status;

namespace {

std::span<const uint8_t> AsBytes(const std::string& bytes) {
  return {reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()};
}

}  // namespace

int16_t ToShort(const std::string& bytes, size_t pos) {
  return common::io::ToShort(AsBytes(bytes), pos);
}
int32_t ToInt(const std::string& bytes, size_t pos) {
  return common::io::ToInt(AsBytes(bytes), pos);
}
int64_t ToLong(const std::string& bytes, size_t pos) {
  return common::io::ToLong(AsBytes(bytes), pos);
}

Result<std::string> NetReadHelper::ReadBytes(int64_t n) {
  if (n < 0 || n > kMaxReadSize) return Error(fmt::format("ILLEGAL MEMORY SIZE REQUEST {}", n));
  std::string buf(static_cast<size_t>(n), '\0');
  size_t filled = 0;
  while (filled < buf.size()) {
    // Asks only for the rest: if 1 of 4 bytes has come, the next read wants 3 and stores them from
    // offset 1.
    auto got = conn_.Read(reinterpret_cast<uint8_t*>(buf.data()) + filled, buf.size() - filled);
    if (!got.ok()) return got.error();
    filled += *got;
  }
  return buf;
}

Result<uint8_t> NetReadHelper::ReadByte() {
  auto b = ReadBytes(1);
  if (!b.ok()) return b.error();
  return static_cast<uint8_t>((*b)[0]);
}

Result<int16_t> NetReadHelper::ReadShort() {
  auto b = ReadBytes(2);
  if (!b.ok()) return b.error();
  return ToShort(*b, 0);
}

Result<int32_t> NetReadHelper::ReadInt() {
  auto b = ReadBytes(4);
  if (!b.ok()) return b.error();
  return ToInt(*b, 0);
}

Result<int64_t> NetReadHelper::ReadLong() {
  auto b = ReadBytes(8);
  if (!b.ok()) return b.error();
  return ToLong(*b, 0);
}

Result<std::string> NetReadHelper::ReadIntBytesLimit(int64_t limit) {
  auto len = ReadInt();
  if (!len.ok()) return len.error();
  // ReadBytes still applies kMaxReadSize, so a larger `limit` does not raise that bound.
  if (*len < 0 || *len > limit) return Error("ReadIntBytesLimit max reached ");
  return ReadBytes(*len);
}

Status NetWriteHelper::WriteBytes(const std::string& bytes, std::chrono::milliseconds timeout) {
  const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
  size_t left = bytes.size();
  while (left > 0) {
    // The time restarts with each write call, so it bounds a stall and not the whole transfer.
    conn_.SetWriteDeadline(Conn::Clock::now() + timeout);
    auto put = conn_.Write(p, left);
    if (!put.ok()) {
      // Part of `bytes` may already be sent, and anything written next would be taken by the peer
      // as its continuation.
      conn_.Close();
      return put.error();
    }
    p += *put;
    left -= *put;
  }
  conn_.SetWriteDeadline(Conn::Clock::time_point());
  return base::Ok();
}

}  // namespace agent::io
