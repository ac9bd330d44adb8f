#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io/bytes.h"
#include "common/pack/pack.h"
#include "common/service/tx_record.h"
#include "common/step/step.h"

namespace common::pack {

// A profiled transaction (0x0300): the TxRecord in its own form, then the encoded steps as a
// Blob. A pack without a transaction writes a new, all-zero record. Read raises what the
// record's reader raises (a version below 10 included).
// Const methods may be called concurrently; anything else needs external synchronization.
class ProfilePack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kProfilePack;
  int16_t GetPackType() const override { return kType; }

  // Steps becomes the steps written one after another; none for an absent list.
  void SetProfile(const std::vector<std::shared_ptr<step::Step>>* steps);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  std::optional<service::TxRecord> Transaction;
  // Empty stands for none; both are written as the empty Blob.
  io::Bytes Steps;
};

// An error snapshot (0x0801): Seq as a long, Profile and Stack as Blobs, AppendType as a byte,
// AppendHash as a Decimal. Profile and Stack are opaque here.
// Const methods may be called concurrently; anything else needs external synchronization.
class ErrorSnapPack1 final : public AbstractPack {
 public:
  static constexpr int16_t kType = kErrorSnapPack1;
  int16_t GetPackType() const override { return kType; }

  void SetProfile(const std::vector<std::shared_ptr<step::Step>>* steps);
  // Stack becomes the frames as an int array (a short count, then the ints); raises
  // common::util::Exception for more than 32767 frames.
  void SetStack(std::span<const int32_t> frames);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  int64_t Seq = 0;
  io::Bytes Profile;
  io::Bytes Stack;
  uint8_t AppendType = 0;
  int32_t AppendHash = 0;
};

// The call stack of a running transaction (0x0401): a version byte 1, Seq and ProfileSeq as
// longs, Service and CallStackHash as ints, CallStack as an int array, Elapsed as a Decimal. A
// version-0 body ends after the call stack and keeps Elapsed as it was.
// Const methods may be called concurrently; anything else needs external synchronization.
class ActiveStackPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kActiveStackPack;
  int16_t GetPackType() const override { return kType; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

  int64_t Seq = 0;
  int64_t ProfileSeq = 0;
  int32_t Service = 0;
  std::vector<int32_t> CallStack;
  int32_t CallStackHash = 0;
  int32_t Elapsed = 0;
};

}  // namespace common::pack
