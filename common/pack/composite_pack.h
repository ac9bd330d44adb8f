#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "common/pack/pack.h"

namespace common::pack {

// Several packs in one (0x1700): a short count, then each pack with its type (WritePack). A
// reader raises common::util::Exception for a negative count, an inner pack of a type the
// registry does not know (its body cannot be skipped), and nesting deeper than the values'
// limit (composites and containers count alike). Write raises, writing nothing, for more than
// 32767 packs.
// Const methods may be called concurrently; anything else needs external synchronization.
class CompositePack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kCompositePack;
  int16_t GetPackType() const override { return kType; }

  void Add(std::unique_ptr<Pack> p) { packs_.push_back(std::move(p)); }
  const std::vector<std::unique_ptr<Pack>>& Packs() const { return packs_; }

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override { return AbstractPack::ToString(); }

 private:
  std::vector<std::unique_ptr<Pack>> packs_;
};

}  // namespace common::pack
