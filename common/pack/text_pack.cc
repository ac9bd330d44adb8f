/*
 * Converts the list of text entries to and from bytes after the common header. Read and Write
 * handle the fields in the same order, so a change to one needs the same change in the other.
 */
#include "common/pack/text_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {
namespace {
// A byte, an int and at least the length byte of the text.
constexpr int64_t kMinRecord = 6;
}  // namespace

void TextPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  const int64_t n = in.ReadDecimal();
  if (n < 0) {
    throw util::Exception("TextPack record count is negative: " + std::to_string(n));
  }
  records_.clear();
  // The count comes from the input, so the reservation also considers the bytes left and the
  // smallest entry, 1 + 4 + 1 = 6.
  records_.reserve(value::ReserveHint(n, in.Available(), kMinRecord));
  for (int64_t i = 0; i < n; ++i) {
    TextRec rec;
    rec.Div = in.ReadByte();
    rec.Hash = in.ReadInt();
    in.ReadText(rec.Text);
    records_.push_back(std::move(rec));
  }
}

void TextPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteDecimal(static_cast<int64_t>(records_.size()));
  for (const TextRec& rec : records_) {
    out.WriteByte(rec.Div).WriteInt(rec.Hash).WriteText(rec.Text);
  }
}

}  // namespace common::pack
