#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/pack/pack.h"

namespace common::pack {

// One text dictionary entry: the dictionary it belongs to, the hash other packs name the text
// by, and the text.
struct TextRec {
  uint8_t Div = 0;
  int32_t Hash = 0;
  std::string Text;

  bool operator==(const TextRec&) const = default;
};

// A batch of dictionary entries (0x0700): a Decimal count, then per entry Div as a byte, Hash
// as an int and Text. Read replaces the entries; a negative count raises
// common::util::Exception.
// Const methods may be called concurrently; anything else needs external synchronization.
class TextPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kTextPack;

  TextPack() { records_.reserve(32); }

  int16_t GetPackType() const override { return kType; }

  void AddText(TextRec rec) { records_.push_back(std::move(rec)); }
  void AddTexts(std::span<const TextRec> recs) {
    records_.insert(records_.end(), recs.begin(), recs.end());
  }
  const std::vector<TextRec>& Records() const { return records_; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // The header's text alone.
  std::string ToString() const override { return AbstractPack::ToString(); }

 private:
  std::vector<TextRec> records_;
};

inline std::unique_ptr<TextPack> NewTextPack() { return std::make_unique<TextPack>(); }

}  // namespace common::pack
