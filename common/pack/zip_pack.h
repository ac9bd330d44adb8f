#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "common/io/bytes.h"
#include "common/pack/pack.h"

namespace common::pack {

// A batch of packs as one byte string (0x170B). After the header: Status as a byte (0: Records
// holds the packs as WritePack writes them, one after another; 1: Records holds the gzip stream
// of those bytes), RecountCount (the number of packs) as Decimal, and Records as a Blob.
// Const methods may be called concurrently; anything else needs external synchronization.
class ZipPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kZipPack;
  static constexpr uint8_t kPlain = 0;
  static constexpr uint8_t kGzip = 1;

  ZipPack() = default;

  int16_t GetPackType() const override { return kType; }

  uint8_t GetStatus() const { return status_; }
  void SetStatus(uint8_t status) { status_ = status; }
  int64_t GetRecountCount() const { return recount_count_; }
  void SetRecountCount(int64_t count) { recount_count_ = count; }
  // Absent in a new pack; a read pack always has them.
  const std::optional<io::Bytes>& GetRecordsBytes() const { return records_; }
  void SetRecordsBytes(std::optional<io::Bytes> records) { records_ = std::move(records); }

  // RecountCount := the number of packs, Records := their WritePack forms in order. Status is
  // unchanged.
  ZipPack& SetRecords(std::span<const Pack* const> packs);
  ZipPack& SetRecords(const std::vector<std::unique_ptr<Pack>>& packs);
  // The packs of uncompressed Records, each stamped with this pack's Pcode, Oid, Okind and Onode
  // (its own Time stays); no list when Records is absent. Reading stops before a record whose
  // pack type the registry does not know (its length cannot be known), giving the packs before
  // it. Raises common::util::Exception for a malformed record.
  std::optional<std::vector<std::unique_ptr<Pack>>> GetRecords() const;

  // Replaces plain Records by their gzip stream and sets Status 1; nothing happens at Status 1.
  void CompressRecords();
  // Replaces gzip Records by the bytes they decompress to and sets Status 0; nothing happens
  // at Status 0. Raises common::util::Exception for a stream that is not gzip, is corrupt, or
  // decompresses to more than max_bytes.
  void DecompressRecords(size_t max_bytes);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "ZipPack ", the header's text, " records=", the length of Records and " bytes", one blank
  // between every two of them, and a newline.
  std::string ToString() const override;

 private:
  std::optional<io::Bytes> records_;
  int64_t recount_count_ = 0;
  uint8_t status_ = kPlain;
};

inline std::unique_ptr<ZipPack> NewZipPack() { return std::make_unique<ZipPack>(); }

}  // namespace common::pack
