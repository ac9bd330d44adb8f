#pragma once

#include <cstdint>
#include <memory>

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::service {

// An older per-transaction summary record; it travels as its kind byte and its body.
// Implementations are plain records: const methods may be called concurrently; anything else
// needs external synchronization.
class Service {
 public:
  virtual ~Service() = default;
  virtual uint8_t GetServiceType() const = 0;
  virtual void Read(io::DataInputX& in) = 0;
  virtual void Write(io::DataOutputX& out) const = 0;
};

// The part every older kind shares: Seq as a long, then Decimals (Malloc after the four SQL
// figures), Active as a bool and Steps_data_pos. Mtid, Mdepth and Mcaller are not written by any
// kind. Const methods may be called concurrently; anything else needs external synchronization.
class AbstractService : public Service {
 public:
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

  int64_t Seq = 0;
  int64_t EndTime = 0;
  int32_t Service = 0;
  int32_t Elapsed = 0;
  int64_t Error = 0;
  int32_t CpuTime = 0;
  int64_t Malloc = 0;
  int32_t SqlCount = 0, SqlTime = 0, SqlFetchCount = 0, SqlFetchTime = 0;
  int32_t HttpcCount = 0, HttpcTime = 0;
  bool Active = false;
  int64_t Steps_data_pos = 0;
  int64_t Mtid = 0;
  int32_t Mdepth = 0;
  int64_t Mcaller = 0;
};

// Kind 2: the shared part alone.
// Const methods may be called concurrently; anything else needs external synchronization.
class AppService final : public AbstractService {
 public:
  uint8_t GetServiceType() const override { return 2; }
};

// Kind 1 (and 3, WasService2): the shared part, IpAddr as an int, a Decimal 0 that carries
// nothing, then WClientId, UserAgent, Referer, Status and its own chain fields as Decimals.
// Const methods may be called concurrently; anything else needs external synchronization.
class WasService : public AbstractService {
 public:
  uint8_t GetServiceType() const override { return 1; }
  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;

  int32_t IpAddr = 0;
  int64_t WClientId = 0;
  int32_t UserAgent = 0;
  int32_t Referer = 0;
  int32_t Status = 0;
  // Its own chain fields, hiding those of the shared part, which stay unwritten.
  int64_t Mtid = 0;
  int32_t Mdepth = 0;
  int64_t Mcaller = 0;
};

// Kind 3, with the fields and the wire form of WasService.
// Const methods may be called concurrently; anything else needs external synchronization.
class WasService2 final : public WasService {
 public:
  uint8_t GetServiceType() const override { return 3; }
};

// A new record of the kind; null for any other kind.
std::unique_ptr<Service> CreateService(uint8_t kind);

// Reads a kind byte and that kind's body. Raises common::util::Exception for a kind other than
// 1, 2 or 3 (its body cannot be skipped) and for malformed input.
std::unique_ptr<Service> ToObject(io::DataInputX& in);

}  // namespace common::service
