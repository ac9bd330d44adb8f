/*
 * Writes and reads an alert event whose Uuid, Escalation, Status and Otype travel as reserved text
 * attributes among the caller's own. Write first checks that the merged attributes fit a byte
 * count, then puts the reserved ones into Attr and sends the whole map; Read loads the map and
 * moves them back into their fields. Attr is therefore shared state that even the const Write
 * changes, and Size and ToString see what it left there.
 */
#include "common/pack/event_pack.h"

#include <fmt/format.h>

#include <limits>
#include <string_view>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/element_text.h"
#include "common/util/error.h"
#include "common/util/lang/event_level.h"
#include "common/util/uuidutil.h"

namespace common::pack {
namespace {

constexpr char kUuid[] = "_uuid_";
constexpr char kEscalation[] = "_esca_";
constexpr char kStatus[] = "_status_";
constexpr char kOtype[] = "_otype_";

// A decimal 32-bit integer with an optional sign; 0 for anything else.
int32_t DecimalOrZero(std::string_view text) {
  int64_t v = 0;
  // Parsed in 64 bits and then range-checked, because a plain cast would wrap: "4294967297" gives
  // 0 here, not 1.
  if (list::ReadInteger(text, v) != list::IntegerText::kValue) return 0;
  return v < std::numeric_limits<int32_t>::min() || v > std::numeric_limits<int32_t>::max()
             ? 0
             : static_cast<int32_t>(v);
}

}  // namespace

void EventPack::SetUuid() { SetUuid(util::uuidutil::Generate); }

void EventPack::SetUuid(const std::function<std::string()>& generate) {
  // An existing Uuid is kept and the generator is not called, so repeated calls do not change an
  // event's identity.
  if (Uuid.empty()) Uuid = generate();
}

int64_t EventPack::Size() const {
  return static_cast<int64_t>(Title.size() + Message.size()) + 20 * Attr.Size() + 1;
}

void EventPack::Write(io::DataOutputX& out) const {
  // Works out the size Attr will have after the Puts below, before anything is changed or written.
  // Reserved keys left by an earlier Write are not counted twice. With 252 other attributes and no
  // Uuid the count is 255 and passes; a Uuid makes it 256 and raises.
  int64_t count = Attr.Size();
  for (const char* key : {kUuid, kEscalation, kStatus, kOtype}) {
    // This compares pointers, which works because the list holds the constant arrays themselves.
    if ((key != kUuid || !Uuid.empty()) && !Attr.ContainsKey(key)) ++count;
  }
  if (count > 255) {
    throw util::Exception(fmt::format("too many event attributes for a byte count: {}", count));
  }
  AbstractPack::Write(out);
  out.WriteByte(Level).WriteText(Title).WriteText(Message);
  if (!Uuid.empty()) Attr.Put(kUuid, Uuid);
  Attr.Put(kEscalation, Escalation ? "true" : "false");
  Attr.Put(kStatus, std::to_string(Status));
  Attr.Put(kOtype, std::to_string(Otype));
  // Taken after the Puts, so that the count matches the entries written below.
  out.WriteByte(static_cast<uint8_t>(Attr.Size()));
  auto entries = Attr.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    out.WriteText(e->GetKey()).WriteText(e->GetValue());
  }
}

void EventPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  Level = in.ReadByte();
  in.ReadText(Title);
  in.ReadText(Message);
  const uint8_t n = in.ReadByte();
  for (int i = 0; i < n; ++i) {
    // The key is read into a local first, as C++ does not fix the order in which function
    // arguments are evaluated.
    std::string key = in.ReadText();
    Attr.Put(key, in.ReadText());
  }
  // A missing reserved attribute leaves its field unchanged; a present one is removed so that Attr
  // keeps only the others.
  if (Attr.ContainsKey(kEscalation)) Escalation = Attr.Remove(kEscalation) == "true";
  if (Attr.ContainsKey(kUuid)) Uuid = Attr.Remove(kUuid);
  if (Attr.ContainsKey(kOtype)) Otype = DecimalOrZero(Attr.Remove(kOtype));
  if (Attr.ContainsKey(kStatus)) Status = DecimalOrZero(Attr.Remove(kStatus));
}

// The reserved attributes are left out: a written pack and the one read from it give one text.
std::string EventPack::ToString() const {
  const auto& names = util::lang::EventLevelName();
  const auto it = names.find(Level);
  // A level without a name is shown as its number.
  const std::string level = it == names.end() ? std::to_string(Level) : it->second;
  std::string attrs;
  auto entries = Attr.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    const std::string& key = e->GetKey();
    if (key == kUuid || key == kEscalation || key == kStatus || key == kOtype) continue;
    attrs += (attrs.empty() ? "" : ", ") + key + "=" + e->GetValue();
  }
  return fmt::format("ALERT {} {} {} {} {{{}}} ", AbstractPack::ToString(), level, Title, Message,
                     attrs);
}

}  // namespace common::pack
