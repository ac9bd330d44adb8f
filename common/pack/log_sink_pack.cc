/*
 * Keeps a log line with its tags and converts it to the full pack form or to a shorter content
 * form. The tag hash ties the methods together: 0 stands for "not computed", Write hands it to
 * WriteTagsWithHash along with the tags, and methods that change or rehash the tags here update
 * it.
 */
#include "common/pack/log_sink_pack.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/tag_hash.h"
#include "common/util/error.h"
#include "common/util/hash.h"

namespace common::pack {
namespace {
constexpr uint8_t kVersion = 0;
constexpr uint8_t kContentForm = 1;
}  // namespace

// Both maps exist from the start, so Tags() can return a reference without a check.
LogSinkPack::LogSinkPack() : tags_(value::NewMapValue()), fields_(value::NewMapValue()) {}

// Changing a tag through Tags() does not touch the hash. Call this afterwards, or set the hash to
// 0 so that the next Write computes it.
io::Bytes LogSinkPack::ResetTagHash() {
  io::Bytes encoded = EncodeTags(*tags_);
  tag_hash_ = util::hash::Hash64(encoded);
  return encoded;
}

io::Bytes LogSinkPack::GetTabAsBytes() const { return EncodeTags(*tags_); }

void LogSinkPack::TransferOidToTag() {
  const std::pair<const char*, int32_t> fields[] = {
      {"oid", GetOID()}, {"okind", GetOKIND()}, {"onode", GetONODE()}};
  for (const auto& [key, v] : fields) {
    if (v != 0 && !tags_->ContainsKey(key)) {
      tags_->PutLong(key, v);
      // The old hash no longer matches the tags; 0 makes the next Write compute a new one.
      tag_hash_ = 0;
    }
  }
}

io::Bytes LogSinkPack::GetContentBytes() const {
  io::DataOutputX out;
  out.WriteByte(kContentForm).WriteText(content_).WriteDecimal(line_);
  return out.TakeBytes();
}

void LogSinkPack::SetContentBytes(std::span<const uint8_t> bytes) {
  if (bytes.empty()) {
    return;
  }
  io::DataInputX in(bytes);
  try {
    if (in.ReadByte() != kContentForm) {
      return;
    }
    // Stored before the line is read, which is why a cut between the two leaves a new content with
    // the old line.
    content_ = in.ReadText();
    line_ = in.ReadDecimal();
  } catch (const util::Exception&) {
    // A cut-short content form keeps what was read before the cut.
  }
}

void LogSinkPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadByte();
  in.ReadText(category_);
  // The hash is kept as received, without being compared with the tags.
  tag_hash_ = in.ReadDecimal();
  auto tags = value::ReadMapValue(in);
  if (tags == nullptr) {
    throw util::Exception("LogSinkPack tags are not a map value");
  }
  tags_ = std::move(tags);
  line_ = in.ReadDecimal();
  in.ReadText(content_);
  // Without the flag, the fields already held by this pack stay.
  if (in.ReadBool()) {
    fields_ = value::ReadMapValue(in);
  }
}

void LogSinkPack::Write(io::DataOutputX& out) const {
  AbstractPack::Write(out);
  out.WriteByte(kVersion).WriteText(category_);
  WriteTagsWithHash(out, *tags_, tag_hash_);
  out.WriteDecimal(line_).WriteText(content_);
  // Null and empty fields look the same on the wire: a false flag and nothing after it.
  const bool has_fields = fields_ != nullptr && !fields_->IsEmpty();
  out.WriteBool(has_fields);
  if (has_fields) {
    value::WriteMapValue(out, *fields_);
  }
}

std::string LogSinkPack::ToString() const {
  return "LogSinkPack  " + AbstractPack::ToString() + "  [category= " + category_ +
         " , tagHash= " + std::to_string(tag_hash_) + " , tags= " + tags_->ToString() +
         " , content= " + content_ + " , fields= " +
         (fields_ == nullptr ? std::string("<nil>") : fields_->ToString()) + " ]\n";
}

}  // namespace common::pack
