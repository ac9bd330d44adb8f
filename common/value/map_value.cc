/*
 * Implements the text-keyed and int-keyed maps as one template over an insertion-ordered table
 * guarded by a mutex. Public operations lock, work on the table directly and return copies or
 * shared pointers, so callers hold no reference into the table. Comparison works from a snapshot,
 * and both put helpers and NewList go through Put, which rejects null. Writing and reading share
 * the key helpers, so the two formats stay in step.
 */
#include "common/value/map_value.h"

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace common::value {
namespace {

// The key goes into the message to identify the entry. `if constexpr` is required, since
// std::to_string does not accept text and std::string cannot be built from an int.
template <typename K>
void CheckPresent(const ValuePtr& v, const K& key) {
  if (v == nullptr) {
    if constexpr (std::is_integral_v<K>) {
      throw util::Exception("map cannot hold an absent value (key " + std::to_string(key) + ")");
    } else {
      throw util::Exception("map cannot hold an absent value (key " + std::string(key) + ")");
    }
  }
}

template <typename K>
void AppendKey(std::string& text, const K& key) {
  if constexpr (std::is_integral_v<K>) {
    text += std::to_string(key);
  } else {
    text += key;
  }
}

template <typename K>
void WriteKey(io::DataOutputX& out, const K& key) {
  if constexpr (std::is_integral_v<K>) {
    out.WriteInt(key);
  } else {
    out.WriteText(key);
  }
}

// Must mirror WriteKey: an int key is a plain int, a text key a Text.
template <typename K>
K ReadKey(io::DataInputX& in) {
  if constexpr (std::is_integral_v<K>) {
    return in.ReadInt();
  } else {
    return in.ReadText();
  }
}

// Owns its copy of the keys, so the map may change or go away during the enumeration. NextString
// moves each key out, so the keys can be walked once.
class KeySnapshotStrings final : public hmap::StringEnumer {
 public:
  explicit KeySnapshotStrings(std::vector<std::string> keys) : keys_(std::move(keys)) {}
  bool HasMoreElements() override { return next_ < keys_.size(); }
  // The empty text when exhausted.
  std::string NextString() override {
    return next_ < keys_.size() ? std::move(keys_[next_++]) : std::string();
  }

 private:
  std::vector<std::string> keys_;
  size_t next_ = 0;
};

class KeySnapshotInts final : public hmap::IntEnumer {
 public:
  explicit KeySnapshotInts(std::vector<int32_t> keys) : keys_(std::move(keys)) {}
  bool HasMoreElements() override { return next_ < keys_.size(); }
  // Raises "no more next" when exhausted, as the int-keyed map's enumerator does.
  int32_t NextInt() override {
    if (next_ >= keys_.size()) {
      throw util::Exception("no more next");
    }
    return keys_[next_++];
  }

 private:
  std::vector<int32_t> keys_;
  size_t next_ = 0;
};

}  // namespace

// The mutex is not recursive: a method already holding it has to use table_ directly, because
// calling Size or Get there would lock twice.
template <typename K, typename L, uint8_t kCode>
size_t KeyedMapValue<K, L, kCode>::Size() const {
  std::lock_guard lock(mu_);
  return table_.size();
}

template <typename K, typename L, uint8_t kCode>
bool KeyedMapValue<K, L, kCode>::ContainsKey(L key) const {
  std::lock_guard lock(mu_);
  return table_.Find(key) != nullptr;
}

template <typename K, typename L, uint8_t kCode>
ValuePtr KeyedMapValue<K, L, kCode>::Get(L key) const {
  std::lock_guard lock(mu_);
  const ValuePtr* v = table_.Find(key);
  // Copies the shared pointer while locked, so the value stays alive for the caller even if
  // another thread replaces or clears the entry.
  return v == nullptr ? nullptr : *v;
}

template <typename K, typename L, uint8_t kCode>
std::string KeyedMapValue<K, L, kCode>::GetString(L key) const {
  std::lock_guard lock(mu_);
  const ValuePtr* v = table_.Find(key);
  const auto* t = v == nullptr ? nullptr : As<TextValue>(v->get());
  return t == nullptr ? std::string() : t->Val();
}

template <typename K, typename L, uint8_t kCode>
bool KeyedMapValue<K, L, kCode>::GetBool(L key) const {
  std::lock_guard lock(mu_);
  const ValuePtr* v = table_.Find(key);
  const auto* b = v == nullptr ? nullptr : As<BoolValue>(v->get());
  return b != nullptr && b->Val();
}

template <typename K, typename L, uint8_t kCode>
int64_t KeyedMapValue<K, L, kCode>::GetLong(L key) const {
  std::lock_guard lock(mu_);
  const ValuePtr* v = table_.Find(key);
  const auto* d = v == nullptr ? nullptr : As<DecimalValue>(v->get());
  return d == nullptr ? 0 : d->Val();
}

template <typename K, typename L, uint8_t kCode>
float KeyedMapValue<K, L, kCode>::GetFloat(L key) const {
  std::lock_guard lock(mu_);
  const ValuePtr* v = table_.Find(key);
  const auto* f = v == nullptr ? nullptr : As<FloatValue>(v->get());
  return f == nullptr ? 0 : f->Val();
}

template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::Put(L key, ValuePtr v) {
  // Checked before locking and before touching the table, so a refused put changes nothing.
  CheckPresent(v, key);
  std::lock_guard lock(mu_);
  table_.Put(key, std::move(v));
}

// Takes no lock itself, because Put does.
template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::PutString(L key, std::string v) {
  Put(key, NewTextValue(std::move(v)));
}

template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::PutLong(L key, int64_t v) {
  Put(key, NewDecimalValue(v));
}

// The map's lock does not cover the returned list. Adding to it while another thread writes or
// compares the map needs the caller's own synchronization.
template <typename K, typename L, uint8_t kCode>
std::shared_ptr<ListValue> KeyedMapValue<K, L, kCode>::NewList(L key) {
  auto list = NewListValue();
  Put(key, list);
  return list;
}

template <typename K, typename L, uint8_t kCode>
std::vector<K> KeyedMapValue<K, L, kCode>::KeyArray() const {
  std::lock_guard lock(mu_);
  std::vector<K> keys;
  keys.reserve(table_.size());
  for (const auto& e : table_.entries()) {
    keys.push_back(e.key);
  }
  return keys;
}

template <typename K, typename L, uint8_t kCode>
auto KeyedMapValue<K, L, kCode>::Keys() const -> std::unique_ptr<Enumer> {
  if constexpr (std::is_integral_v<K>) {
    return std::make_unique<KeySnapshotInts>(KeyArray());
  } else {
    return std::make_unique<KeySnapshotStrings>(KeyArray());
  }
}

template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::Clear() {
  std::lock_guard lock(mu_);
  table_.Clear();
}

// The values are shared pointers, so the copy is shallow: later puts do not affect it, but a
// change inside a contained list or map is visible through it.
template <typename K, typename L, uint8_t kCode>
auto KeyedMapValue<K, L, kCode>::Snapshot() const -> std::vector<typename Table::Entry> {
  std::lock_guard lock(mu_);
  return table_.entries();
}

template <typename K, typename L, uint8_t kCode>
int64_t KeyedMapValue<K, L, kCode>::CompareTo(const Value* other) const {
  if (other == nullptr) {
    return 0;
  }
  if (other->GetValueType() != kType) {
    return CompareCodes(kType, other->GetValueType());
  }
  // Holding both locks could deadlock when two threads compare the same maps in opposite
  // directions, and comparing a map with itself would lock one mutex twice.
  const auto& o = *static_cast<const KeyedMapValue*>(other);
  // Never two map locks at once: a snapshot of this map, then single lookups in the other.
  const auto mine = Snapshot();
  const int64_t other_size = static_cast<int64_t>(o.Size());
  if (static_cast<int64_t>(mine.size()) != other_size) {
    // For example, 3 entries against 1 give 2, without looking at any key.
    return static_cast<int64_t>(mine.size()) - other_size;
  }
  for (const auto& e : mine) {
    const ValuePtr theirs = o.Get(e.key);
    // Also covers a key that another thread removed from the other map after its size was taken.
    if (theirs == nullptr) {
      return 1;
    }
    if (const int64_t c = e.value->CompareTo(theirs.get()); c != 0) {
      return c;
    }
  }
  return 0;
}

template <typename K, typename L, uint8_t kCode>
bool KeyedMapValue<K, L, kCode>::Equals(const Value* other) const {
  if (other == nullptr || other->GetValueType() != kType) {
    return false;
  }
  const auto& o = *static_cast<const KeyedMapValue*>(other);
  const auto mine = Snapshot();
  // Keys are unique, so with equal sizes, finding each of these keys in the other map means the
  // key sets match; no reverse walk is needed.
  if (mine.size() != o.Size()) {
    return false;
  }
  for (const auto& e : mine) {
    const ValuePtr theirs = o.Get(e.key);
    if (theirs == nullptr || !e.value->Equals(theirs.get())) {
      return false;
    }
  }
  return true;
}

template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::Read(io::DataInputX& in) {
  const int64_t n = in.ReadDecimal();
  const int64_t limit = in.policy().max_map_entries;
  // A positive limit admits counts up to limit - 1: with 100, a count of 99 is read and 100 is
  // not. On this return the input stays just after the count.
  if (n <= 0 || (limit > 0 && n >= limit)) {
    return;
  }
  ReadDepthGuard depth;
  // Held for the whole read, so other threads see either none or all of the merged entries, or
  // those read before an error.
  std::lock_guard lock(mu_);
  // Every entry takes at least two bytes (a text key) or five (an int key) plus a code.
  constexpr int64_t kMinEntry = std::is_integral_v<K> ? 5 : 2;
  // Read merges, so room for the new entries is added to the current size.
  table_.Reserve(table_.size() + ReserveHint(n, in.Available(), kMinEntry));
  for (int64_t i = 0; i < n; ++i) {
    // The key is read in its own statement because C++ does not fix the order in which function
    // arguments are evaluated, and the key comes first in the input.
    K key = ReadKey<K>(in);
    table_.Put(std::move(key), ReadValue(in));
  }
}

template <typename K, typename L, uint8_t kCode>
void KeyedMapValue<K, L, kCode>::Write(io::DataOutputX& out) const {
  // Keeps the count and the entries that follow it consistent. Nested maps lock their own mutex
  // during this walk, so a map must not contain itself, directly or through a list.
  std::lock_guard lock(mu_);
  out.WriteDecimal(static_cast<int64_t>(table_.size()));
  for (const auto& e : table_.entries()) {
    WriteKey(out, e.key);
    // The namespace is spelled out because the member WriteValue would otherwise hide the free
    // function.
    value::WriteValue(out, *e.value);
  }
}

template <typename K, typename L, uint8_t kCode>
io::DataOutputX& KeyedMapValue<K, L, kCode>::WriteValue(io::DataOutputX& out) const {
  out.WriteByte(kType);
  // Write does the locking; the code byte before it is constant and needs none.
  Write(out);
  return out;
}

template <typename K, typename L, uint8_t kCode>
std::string KeyedMapValue<K, L, kCode>::ToString() const {
  return JoinedText(std::is_integral_v<K> ? ", " : ",");
}

// With ", " the int entries -1=a and 7=2 give "{-1=a, 7=2}". Keys and texts are not escaped, so
// the result cannot be parsed back reliably.
template <typename K, typename L, uint8_t kCode>
std::string KeyedMapValue<K, L, kCode>::JoinedText(std::string_view separator) const {
  std::lock_guard lock(mu_);
  std::string text = "{";
  bool first = true;
  for (const auto& e : table_.entries()) {
    if (!first) {
      text += separator;
    }
    first = false;
    AppendKey(text, e.key);
    text += '=';
    text += e.value->ToString();
  }
  text += '}';
  return text;
}

// Keys are stored as std::string but passed as std::string_view, so callers can look up a literal
// without building a string first.
template class KeyedMapValue<std::string, std::string_view, kMapValue>;
template class KeyedMapValue<int32_t, int32_t, kIntMapValue>;

io::DataOutputX& WriteMapValue(io::DataOutputX& out, const MapValue& m) {
  return m.WriteValue(out);
}

std::shared_ptr<MapValue> ReadMapValue(io::DataInputX& in) {
  // The code byte is consumed before the test, so a caller that gets null continues at the byte
  // after it.
  if (in.ReadByte() != kMapValue) {
    return nullptr;
  }
  auto m = NewMapValue();
  m->Read(in);
  return m;
}

}  // namespace common::value
