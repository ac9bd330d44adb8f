#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "common/hmap/string_key_linked_map.h"
#include "common/pack/pack.h"

namespace common::pack {

// An alert event (0x1400): Level as a byte, Title and Message as Texts, then a byte count and
// the attributes as pairs of Texts. Uuid, Escalation, Status and Otype travel as the reserved
// attributes "_uuid_" (only when set), "_esca_", "_status_" and "_otype_": Write puts them into
// Attr (where they stay), Read takes them out again. Write raises common::util::Exception,
// changing nothing, when the attributes would be more than 255.
// Write changes Attr, so no operation may run concurrently with another; anything needs
// external synchronization.
class EventPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kEventPack;

  EventPack() = default;

  int16_t GetPackType() const override { return kType; }

  // Sets Uuid to a new random UUID when it is empty; `generate` stands in for the random
  // generator, and an empty result leaves Uuid empty.
  void SetUuid();
  void SetUuid(const std::function<std::string()>& generate);
  // Title and Message lengths, 20 per attribute, plus 1.
  int64_t Size() const;

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  // "ALERT ", the header's text, the level's name, title, message and the attributes other than
  // the reserved ones, each followed by a blank.
  std::string ToString() const override;

  std::string Uuid;
  bool Escalation = false;
  uint8_t Level = 0;
  std::string Title;
  std::string Message;
  int32_t Status = 0;
  int32_t Otype = 0;
  // Written to by Write (the reserved attributes).
  mutable hmap::StringKeyLinkedMap<std::string> Attr;
  int64_t Eid = 0;
};

}  // namespace common::pack
