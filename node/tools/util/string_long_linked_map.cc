#include "node/tools/util/string_long_linked_map.h"

#include <algorithm>

#include "common/hmap/table_args.h"
#include "common/util/hash.h"

namespace tools::util {

int64_t StringLongLinkedEntry::SetValue(int64_t value) {
  int64_t old = value_;
  value_ = value;
  return old;
}

std::string StringLongLinkedEntry::ToString() const { return key_ + "=" + std::to_string(value_); }

StringLongLinkedEnumer::StringLongLinkedEnumer(std::shared_ptr<StringLongLinkedEntry> first,
                                               std::shared_ptr<StringLongLinkedEntry> header, int type)
    : entry_(std::move(first)), header_(std::move(header)), type_(type) {}

bool StringLongLinkedEnumer::HasMoreElements() { return entry_ != nullptr && entry_ != header_; }

std::shared_ptr<StringLongLinkedEntry> StringLongLinkedEnumer::Advance() {
  if (!HasMoreElements()) return nullptr;
  std::shared_ptr<StringLongLinkedEntry> current = entry_;
  entry_ = current->link_next_;
  return current;
}

StringLongLinkedEnumer::Element StringLongLinkedEnumer::NextElement() {
  std::shared_ptr<StringLongLinkedEntry> e = Advance();
  if (e == nullptr) return std::monostate{};
  switch (type_) {
    case kKey:
      return e->key_;
    case kValue:
      return e->value_;
    default:
      return std::shared_ptr<const StringLongLinkedEntry>(e);
  }
}

int64_t StringLongLinkedEnumer::NextLong() {
  std::shared_ptr<StringLongLinkedEntry> e = Advance();
  return e == nullptr ? 0 : e->value_;
}

std::string StringLongLinkedEnumer::NextString() {
  std::shared_ptr<StringLongLinkedEntry> e = Advance();
  return e == nullptr ? std::string() : e->key_;
}

StringLongLinkedMap::StringLongLinkedMap()
    : StringLongLinkedMap(common::hmap::kDefaultCapacity, common::hmap::kDefaultLoadFactor) {}

StringLongLinkedMap::StringLongLinkedMap(int64_t capacity, float load_factor)
    : header_(std::make_shared<StringLongLinkedEntry>()), load_factor_(load_factor) {
  common::hmap::CheckTableArgs(capacity, load_factor);
  table_.resize(common::hmap::InitialBuckets(capacity));
  threshold_ = common::hmap::ThresholdFor(table_.size(), load_factor);
  header_->link_prev_ = header_.get();
  // An empty list keeps no link from the sentinel to itself, so it never owns itself.
  header_->link_next_ = nullptr;
}

StringLongLinkedMap::~StringLongLinkedMap() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
  header_->link_next_.reset();
}

uint64_t StringLongLinkedMap::Hash(std::string_view key) {
  return static_cast<uint64_t>(static_cast<int64_t>(common::util::hash::HashStr(key)));
}

StringLongLinkedEntry* StringLongLinkedMap::Find(std::string_view key) const {
  if (key.empty()) return nullptr;
  uint64_t h = Hash(key);
  for (StringLongLinkedEntry* e = table_[Bucket(h)].get(); e != nullptr; e = e->hash_next_.get()) {
    if (e->key_hash_ == h && e->key_ == key) return e;
  }
  return nullptr;
}

void StringLongLinkedMap::Chain(const EntryPtr& entry, StringLongLinkedEntry* prev) {
  EntryPtr next = prev->link_next_ ? prev->link_next_ : header_;
  entry->link_next_ = next;
  entry->link_prev_ = prev;
  next->link_prev_ = entry.get();
  prev->link_next_ = entry;
}

StringLongLinkedMap::EntryPtr StringLongLinkedMap::Unchain(StringLongLinkedEntry* entry) {
  StringLongLinkedEntry* prev = entry->link_prev_;
  EntryPtr self = prev->link_next_;
  EntryPtr next = std::move(entry->link_next_);
  next->link_prev_ = prev;
  prev->link_next_ = next == header_ && prev == header_.get() ? nullptr : next;
  entry->link_prev_ = nullptr;
  return self;
}

int64_t StringLongLinkedMap::Get(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  StringLongLinkedEntry* e = Find(key);
  return e == nullptr ? none_.load() : e->value_;
}

bool StringLongLinkedMap::ContainsKey(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  return Find(key) != nullptr;
}

bool StringLongLinkedMap::ContainsValue(int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  for (const EntryPtr& head : table_) {
    for (StringLongLinkedEntry* e = head.get(); e != nullptr; e = e->hash_next_.get()) {
      if (e->value_ == value) return true;
    }
  }
  return false;
}

int64_t StringLongLinkedMap::Put(std::string_view key, int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  return PutLocked(key, value, Mode::kPlain);
}

int64_t StringLongLinkedMap::PutLast(std::string_view key, int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  return PutLocked(key, value, Mode::kLast);
}

int64_t StringLongLinkedMap::PutFirst(std::string_view key, int64_t value) {
  std::lock_guard<std::mutex> lock(mu_);
  return PutLocked(key, value, Mode::kFirst);
}

int64_t StringLongLinkedMap::PutLocked(std::string_view key, int64_t value, Mode mode) {
  if (key.empty()) return none_.load();
  if (StringLongLinkedEntry* e = Find(key)) {
    int64_t old = e->value_;
    e->value_ = value;
    StringLongLinkedEntry* first = header_->link_next_.get();
    StringLongLinkedEntry* last = header_->link_prev_;
    if (mode == Mode::kFirst && e != first) {
      EntryPtr self = Unchain(e);
      Chain(self, header_.get());
    } else if (mode == Mode::kLast && e != last) {
      EntryPtr self = Unchain(e);
      Chain(self, header_->link_prev_);
    }
    return old;
  }
  int max = max_.load();
  while (max > 0 && count_.load() >= max) {
    StringLongLinkedEntry* victim = mode == Mode::kFirst ? header_->link_prev_ : header_->link_next_.get();
    RemoveLocked(victim);
  }
  if (count_.load() >= threshold_) Rehash();
  auto entry = std::make_shared<StringLongLinkedEntry>();
  entry->key_ = std::string(key);
  entry->key_hash_ = Hash(key);
  entry->value_ = value;
  size_t b = Bucket(entry->key_hash_);
  entry->hash_next_ = std::move(table_[b]);
  table_[b] = entry;
  Chain(entry, mode == Mode::kFirst ? header_.get() : header_->link_prev_);
  count_.fetch_add(1);
  return none_.load();
}

int64_t StringLongLinkedMap::RemoveLocked(StringLongLinkedEntry* entry) {
  size_t b = Bucket(entry->key_hash_);
  EntryPtr* link = &table_[b];
  while (*link != nullptr && link->get() != entry) link = &(*link)->hash_next_;
  if (*link == nullptr) return none_.load();
  EntryPtr self = *link;
  *link = std::move(self->hash_next_);
  count_.fetch_sub(1);
  int64_t old = self->value_;
  self->value_ = none_.load();
  Unchain(self.get());
  return old;
}

int64_t StringLongLinkedMap::Remove(std::string_view key) {
  std::lock_guard<std::mutex> lock(mu_);
  StringLongLinkedEntry* e = Find(key);
  return e == nullptr ? none_.load() : RemoveLocked(e);
}

int64_t StringLongLinkedMap::RemoveFirst() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? none_.load() : RemoveLocked(header_->link_next_.get());
}

int64_t StringLongLinkedMap::RemoveLast() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? none_.load() : RemoveLocked(header_->link_prev_);
}

std::string StringLongLinkedMap::GetFirstKey() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? std::string() : header_->link_next_->key_;
}

std::string StringLongLinkedMap::GetLastKey() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? std::string() : header_->link_prev_->key_;
}

int64_t StringLongLinkedMap::GetFirstValue() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? none_.load() : header_->link_next_->value_;
}

int64_t StringLongLinkedMap::GetLastValue() {
  std::lock_guard<std::mutex> lock(mu_);
  return count_.load() == 0 ? none_.load() : header_->link_prev_->value_;
}

std::vector<std::string> StringLongLinkedMap::KeyArray() {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::string> keys;
  keys.reserve(count_.load());
  for (StringLongLinkedEntry* e = header_->link_next_.get(); e != nullptr && e != header_.get();
       e = e->link_next_.get()) {
    keys.push_back(e->key_);
  }
  return keys;
}

std::unique_ptr<StringLongLinkedEnumer> StringLongLinkedMap::Enumer(int type) {
  // Only the first link is read under the lock, so a concurrent store cannot tear it; the walk
  // itself is unguarded.
  std::lock_guard<std::mutex> lock(mu_);
  return std::make_unique<StringLongLinkedEnumer>(header_->link_next_, header_, type);
}

std::unique_ptr<StringLongLinkedEnumer> StringLongLinkedMap::Keys() { return Enumer(StringLongLinkedEnumer::kKey); }

std::unique_ptr<StringLongLinkedEnumer> StringLongLinkedMap::Values() { return Enumer(StringLongLinkedEnumer::kValue); }

std::unique_ptr<StringLongLinkedEnumer> StringLongLinkedMap::Entries() { return Enumer(StringLongLinkedEnumer::kEntry); }

void StringLongLinkedMap::Rehash() {
  std::vector<EntryPtr> old = std::move(table_);
  table_.assign(old.size() * 2 + 1, nullptr);
  threshold_ = common::hmap::ThresholdFor(table_.size(), load_factor_);
  for (size_t i = old.size(); i-- > 0;) {
    EntryPtr e = std::move(old[i]);
    while (e != nullptr) {
      EntryPtr next = std::move(e->hash_next_);
      size_t b = Bucket(e->key_hash_);
      e->hash_next_ = std::move(table_[b]);
      table_[b] = std::move(e);
      e = std::move(next);
    }
  }
}

void StringLongLinkedMap::ClearLocked() {
  for (EntryPtr& head : table_) {
    EntryPtr e = std::move(head);
    while (e != nullptr) e = std::move(e->hash_next_);
  }
  // Links are taken apart one by one so a long list is not destroyed recursively.
  EntryPtr e = std::move(header_->link_next_);
  while (e != nullptr && e != header_) {
    EntryPtr next = std::move(e->link_next_);
    e->link_prev_ = nullptr;
    e = std::move(next);
  }
  header_->link_prev_ = header_.get();
  count_.store(0);
}

void StringLongLinkedMap::Clear() {
  std::lock_guard<std::mutex> lock(mu_);
  ClearLocked();
}

void StringLongLinkedMap::Sort(const std::function<bool(const std::string&, const std::string&)>& less) {
  std::lock_guard<std::mutex> lock(mu_);
  std::vector<std::pair<std::string, int64_t>> entries;
  for (StringLongLinkedEntry* e = header_->link_next_.get(); e != nullptr && e != header_.get();
       e = e->link_next_.get()) {
    entries.emplace_back(e->key_, e->value_);
  }
  std::sort(entries.begin(), entries.end(), [&](const auto& a, const auto& b) { return less(a.first, b.first); });
  ClearLocked();
  for (const auto& [key, value] : entries) PutLocked(key, value, Mode::kPlain);
}

std::string StringLongLinkedMap::ToString() {
  std::lock_guard<std::mutex> lock(mu_);
  std::string out = "{";
  for (StringLongLinkedEntry* e = header_->link_next_.get(); e != nullptr && e != header_.get();
       e = e->link_next_.get()) {
    if (out.size() > 1) out += ", ";
    out += e->ToString();
  }
  out += '}';
  return out;
}

size_t StringLongLinkedMap::Capacity() {
  std::lock_guard<std::mutex> lock(mu_);
  return table_.size();
}

}  // namespace tools::util
