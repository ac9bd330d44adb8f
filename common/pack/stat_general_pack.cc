/*
 * Keeps a statistics table in up to two forms, the block as received and the decoded columns. Read
 * just stores the block; operations that need columns decode it through Unpack, which then drops
 * the bytes. Write prefers held bytes to the table, so whatever changes the table must drop them,
 * or the change would not be sent. Sorting builds a new table and swaps it in.
 */
#include "common/pack/stat_general_pack.h"

#include <fmt/format.h>

#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

// The largest value of a signed three-byte length, 2^23 - 1; one more would read back as negative.
constexpr int64_t kMaxBlock = 8388607;

io::Bytes WriteTable(const ColumnTable& table) {
  // Checked before the cast below, which would turn 32768 columns into a negative count.
  if (table.Size() > std::numeric_limits<int16_t>::max()) {
    throw util::Exception(fmt::format("too many columns for a short count: {}", table.Size()));
  }
  io::DataOutputX out;
  out.WriteShort(static_cast<int16_t>(table.Size()));
  auto entries = table.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    // The type byte must precede the list, because the reader creates the list from it before it
    // can read the contents.
    out.WriteText(e->GetKey()).WriteByte(e->GetValue()->GetType());
    e->GetValue()->Write(out);
  }
  if (out.Size() > kMaxBlock) {
    throw util::Exception(fmt::format("table too long for an int3 length: {}", out.Size()));
  }
  return out.TakeBytes();
}

void ReadTable(std::span<const uint8_t> bytes, ColumnTable& table) {
  io::DataInputX in(bytes);
  const int16_t columns = in.ReadShort();
  // A count of 0 or less adds no column.
  for (int16_t i = 0; i < columns; ++i) {
    std::string name = in.ReadText();
    list::AnyListPtr column = list::CreateList(in.ReadByte());
    column->Read(in);
    // Stored after the list has been read in full, so an error leaves the earlier columns in the
    // table but never a half-read one.
    table.Put(name, std::move(column));
  }
}

// The permutation applied to every column, in a new table.
ColumnTablePtr Reordered(const ColumnTable& table, const std::vector<int64_t>& order) {
  auto out = std::make_shared<ColumnTable>();
  auto entries = table.Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    // The order lists old row numbers: a key column 3, 1, 2 sorted ascending gives 1, 2, 0, which
    // turns x, y, z in another column into y, z, x.
    out->Put(e->GetKey(), e->GetValue()->Filtering(order));
  }
  return out;
}

}  // namespace

ColumnTablePtr Sort(const ColumnTablePtr& table, std::string_view column, bool asc) {
  const list::AnyListPtr key = table->Get(column);
  // Handing back the same pointer is how SortHeld learns that nothing was sorted.
  if (key == nullptr) return table;
  return Reordered(*table, key->Sorting(asc));
}

ColumnTablePtr SortAnyList(const ColumnTablePtr& table, std::string_view column, bool asc,
                           std::string_view child, bool child_asc) {
  const list::AnyListPtr key = table->Get(column);
  const list::AnyListPtr tie = table->Get(child);
  if (key == nullptr || tie == nullptr) return table;
  return Reordered(*table, key->SortingAnyList(asc, *tie, child_asc));
}

void StatGeneralPack::Unpack() {
  if (!data_bytes_.has_value()) return;
  // An empty block stands for an empty table and has no column count to read. If decoding raises,
  // the reset below is not reached, so a later call starts again from the same bytes.
  if (!data_bytes_->empty()) ReadTable(*data_bytes_, *data_);
  data_bytes_.reset();
}

void StatGeneralPack::Put(std::string_view name, list::AnyListPtr column) {
  Unpack();
  data_->Put(name, std::move(column));
}

list::AnyListPtr StatGeneralPack::Get(std::string_view name) {
  Unpack();
  list::AnyListPtr column = data_->Get(name);
  if (column == nullptr) {
    throw util::Exception(fmt::format("StatGeneralPack has no column {}", name));
  }
  return column;
}

ColumnTable& StatGeneralPack::GetDataTable() {
  // The lock is released on return, so it does not cover the caller's use of the reference.
  std::lock_guard guard(lock_);
  Unpack();
  return *data_;
}

bool StatGeneralPack::IsEmpty() const {
  // Answers without decoding: a held block with bytes in it counts as content.
  return (!data_bytes_.has_value() || data_bytes_->empty()) && data_->IsEmpty();
}

void StatGeneralPack::Iterate(const RowFunc& f) {
  Unpack();
  if (data_->IsEmpty()) return;
  std::vector<std::string> names;
  std::vector<list::AnyListPtr> columns;
  auto entries = data_->Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    names.push_back(e->GetKey());
    columns.push_back(e->GetValue());
  }
  // Fixed before the first call, so rows that f appends are not visited.
  const int64_t rows = columns.front()->Size();
  for (int64_t row = 0; row < rows; ++row) f(names, columns, row);
}

template <typename SortFn>
void StatGeneralPack::SortHeld(const SortFn& sort) {
  if (!data_bytes_.has_value()) {
    data_ = sort(data_);
    return;
  }
  // Decoded aside: a sort that finds no such column must leave the held block to go out as it
  // came, not re-encoded (a column of an unknown type byte would come back as a StringList).
  auto table = std::make_shared<ColumnTable>();
  // Columns already in the table go first and the block's columns on top, the same result as
  // Unpack would give, but without touching the pack until the sort has succeeded.
  auto entries = data_->Entries();
  while (entries.HasMoreElements()) {
    const auto e = entries.NextElement();
    table->Put(e->GetKey(), e->GetValue());
  }
  if (!data_bytes_->empty()) ReadTable(*data_bytes_, *table);
  ColumnTablePtr sorted = sort(table);
  if (sorted == table) return;
  data_ = std::move(sorted);
  // Without this the next Write would send the old block instead of the sorted table.
  data_bytes_.reset();
}

void StatGeneralPack::Sort(std::string_view column, bool asc) {
  // The qualifier is needed: inside the class, plain Sort would find the member.
  SortHeld([&](const ColumnTablePtr& t) { return pack::Sort(t, column, asc); });
}

void StatGeneralPack::SortAnyList(std::string_view column, bool asc, std::string_view child,
                                  bool child_asc) {
  SortHeld([&](const ColumnTablePtr& t) {
    return pack::SortAnyList(t, column, asc, child, child_asc);
  });
}

void StatGeneralPack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  in.ReadText(id_);
  const int32_t size = in.ReadInt3();
  if (size < 0) {
    throw util::Exception(fmt::format("StatGeneralPack block length is negative: {}", size));
  }
  // The contents are not looked at here, so a damaged block raises when it is decoded and not
  // while the pack is read.
  data_bytes_ = in.ReadBytes(size);
}

void StatGeneralPack::Write(io::DataOutputX& out) const {
  // A decoded table is encoded afresh each time: its columns are shared with the callers, who
  // may have changed them since the last Write.
  io::Bytes encoded;
  // Encoding comes before the first write to out, so a table that is too large raises with nothing
  // written.
  if (!data_bytes_.has_value() && !data_->IsEmpty()) encoded = WriteTable(*data_);
  const io::Bytes& block = data_bytes_.has_value() ? *data_bytes_ : encoded;
  AbstractPack::Write(out);
  out.WriteText(id_);
  out.WriteInt3(static_cast<int32_t>(block.size()));
  if (!block.empty()) out.WriteBytes(block);
}

std::string StatGeneralPack::ToString() const {
  const size_t held = data_bytes_.has_value() ? data_bytes_->size() : 0;
  return fmt::format("StatGeneralPack  {} ,data= {} ,length= {} ,bytes= {}\n",
                     AbstractPack::ToString(), data_->Size(), held, held);
}

}  // namespace common::pack
