/*
 * Packs a list of packs into one byte string and unpacks it again, with optional gzip in between.
 * SetRecords fills the bytes and the count, CompressRecords and DecompressRecords swap the bytes
 * and the status together, and GetRecords parses the bytes. A compressed pack has to go through
 * DecompressRecords before GetRecords, which does not look at the status.
 */
#include "common/pack/zip_pack.h"

#include <algorithm>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/gzip.h"
#include "common/pack/pack_io.h"
#include "common/value/read_limits.h"

namespace common::pack {
namespace {
// The pack type and at least one byte of every record.
constexpr int64_t kMinRecord = 3;
}  // namespace

ZipPack& ZipPack::SetRecords(std::span<const Pack* const> packs) {
  io::DataOutputX out;
  for (const Pack* p : packs) {
    WritePack(out, *p);
  }
  // Count and bytes change only after every pack is written, so a raise in the loop leaves both as
  // they were.
  recount_count_ = static_cast<int64_t>(packs.size());
  records_ = out.TakeBytes();
  return *this;
}

ZipPack& ZipPack::SetRecords(const std::vector<std::unique_ptr<Pack>>& packs) {
  std::vector<const Pack*> raw(packs.size());
  // No element may be null, since the other overload dereferences each pointer.
  std::transform(packs.begin(), packs.end(), raw.begin(), [](const auto& p) { return p.get(); });
  return SetRecords(raw);
}

std::optional<std::vector<std::unique_ptr<Pack>>> ZipPack::GetRecords() const {
  if (!records_.has_value()) {
    return std::nullopt;
  }
  std::vector<std::unique_ptr<Pack>> packs;
  io::DataInputX in(*records_);
  packs.reserve(
      value::ReserveHint(recount_count_, static_cast<int64_t>(records_->size()), kMinRecord));
  for (int64_t i = 0; i < recount_count_; ++i) {
    std::unique_ptr<Pack> p = ReadPack(in);
    if (p == nullptr) {
      break;
    }
    // A record's own header was just read, so the batch values must be set after ReadPack to win.
    p->SetPCODE(GetPCODE());
    p->SetOID(GetOID());
    p->SetOKIND(GetOKIND());
    p->SetONODE(GetONODE());
    packs.push_back(std::move(p));
  }
  return packs;
}

void ZipPack::CompressRecords() {
  if (status_ == kGzip) {
    return;
  }
  // Absent Records are compressed as zero bytes, so afterwards Records is present.
  records_ = GzipCompress(records_.has_value() ? std::span<const uint8_t>(*records_)
                                               : std::span<const uint8_t>());
  status_ = kGzip;
}

void ZipPack::DecompressRecords(size_t max_bytes) {
  if (status_ != kGzip) {
    return;
  }
  // The status changes only after this succeeds; a raise leaves the gzip bytes and Status 1 in
  // place.
  records_ = GzipDecompress(records_.has_value() ? std::span<const uint8_t>(*records_)
                                                 : std::span<const uint8_t>(),
                            max_bytes);
  status_ = kPlain;
}

void ZipPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  status_ = in.ReadByte();
  recount_count_ = in.ReadDecimal();
  records_ = in.ReadBlob();
}

void ZipPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(status_).WriteDecimal(recount_count_);
  out.WriteBlob(records_.has_value() ? std::span<const uint8_t>(*records_)
                                     : std::span<const uint8_t>());
}

std::string ZipPack::ToString() const {
  return "ZipPack  " + AbstractPack::ToString() + "  records= " +
         std::to_string(records_.has_value() ? records_->size() : 0) + "  bytes\n";
}

}  // namespace common::pack
