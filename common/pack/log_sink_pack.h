#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "common/io/bytes.h"
#include "common/pack/pack.h"
#include "common/value/map_value.h"

namespace common::pack {

// One log line of a monitored container (0x170A). After the header: a version byte 0, Category
// (Text), TagHash (Decimal), the tags as a value (80 and body), Line (Decimal), Content (Text),
// a bool that is true when Fields is present and not empty, and then Fields as a value.
// The tag hash is sticky as in TaggedPack: the first Write of a pack whose TagHash is 0 and
// whose tags are not empty computes and keeps it; ResetTagHash recomputes it and
// TransferOidToTag clears it whenever it adds a tag.
// Read raises common::util::Exception when the tags are not a MapValue (the rest of the body
// could not be found); Fields that are not a MapValue leave Fields absent.
// A first Write that computes the hash changes the pack, so it counts as a write.
// Writes require external synchronization.
class LogSinkPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kLogSinkPack;

  LogSinkPack();

  int16_t GetPackType() const override { return kType; }

  const std::string& GetCategory() const { return category_; }
  void SetCategory(std::string category) { category_ = std::move(category); }
  int64_t GetTagHash() const { return tag_hash_; }
  void SetTagHash(int64_t hash) { tag_hash_ = hash; }
  value::MapValue& Tags() { return *tags_; }
  const value::MapValue& Tags() const { return *tags_; }
  int64_t GetLine() const { return line_; }
  void SetLine(int64_t line) { line_ = line; }
  const std::string& GetContent() const { return content_; }
  void SetContent(std::string content) { content_ = std::move(content); }
  // May be null.
  const std::shared_ptr<value::MapValue>& Fields() const { return fields_; }
  void SetFields(std::shared_ptr<value::MapValue> fields) { fields_ = std::move(fields); }

  // Sets TagHash to Hash64 of the encoded tags and returns those bytes (80 and the body).
  io::Bytes ResetTagHash();
  // The tags encoded as a value; TagHash unchanged.
  io::Bytes GetTabAsBytes() const;
  // For Oid, Okind and Onode in this order: when the field is not 0 and the tags lack "oid",
  // "okind" or "onode", puts it there as a DecimalValue and sets TagHash to 0. A present key
  // keeps its value.
  void TransferOidToTag();

  // The content form: the byte 1, Content as Text, Line as Decimal.
  io::Bytes GetContentBytes() const;
  // Reads the content form. Empty bytes or a first byte other than 1 change nothing; a read
  // error ends the operation quietly, keeping what was read before it (a Content may be new
  // while Line is old).
  void SetContentBytes(std::span<const uint8_t> bytes);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "LogSinkPack ", the header's text, " [category=", ", tagHash=", ", tags=", ", content=",
  // ", fields=" each followed by its field, and "]", one blank between every two of them, and
  // a newline.
  std::string ToString() const override;

 private:
  std::string category_;
  mutable int64_t tag_hash_ = 0;
  std::shared_ptr<value::MapValue> tags_;
  int64_t line_ = 0;
  std::string content_;
  std::shared_ptr<value::MapValue> fields_;
};

inline std::unique_ptr<LogSinkPack> NewLogSinkPack() { return std::make_unique<LogSinkPack>(); }

}  // namespace common::pack
