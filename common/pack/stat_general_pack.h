#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/hmap/string_key_linked_map.h"
#include "common/io/bytes.h"
#include "common/list/any_list.h"
#include "common/pack/pack.h"

namespace common::pack {

// A statistics table: column names to column lists, in insertion order, all of one length.
using ColumnTable = hmap::StringKeyLinkedMap<list::AnyListPtr>;
using ColumnTablePtr = std::shared_ptr<ColumnTable>;

// The table's rows reordered by the named column (ties broken by the child column in
// SortAnyList), in a new table; `table` itself, unchanged, when a named column is absent.
// Raises the list's index error when a column is shorter than the sort column.
ColumnTablePtr Sort(const ColumnTablePtr& table, std::string_view column, bool asc);
ColumnTablePtr SortAnyList(const ColumnTablePtr& table, std::string_view column, bool asc,
                           std::string_view child, bool child_asc);

// A general statistics table (0x0910): Id as Text, then the table as one int3-length block (a
// short column count, then per column its name, list type byte and list). A read pack holds
// the block undecoded until Get, Iterate or GetDataTable asks for the table, and writes it on
// as received; a decoded table is encoded at each Write, so changes made through columns that
// callers hold are sent. Put decodes held bytes first, so that it works on the whole table and
// the next Write sends what it made; Sort and SortAnyList do the same only when the named
// columns exist, and otherwise leave the pack as it was, held bytes included. Decoding errors
// raise common::util::Exception from the operation that decodes; the bytes stay held and the
// columns decoded before the error stay in the table (a sort's decoding adds none). Write raises,
// writing nothing, for more than 32767 columns or a block over 8,388,607 bytes.
// Write changes nothing; GetDataTable alone takes the pack's lock while it decodes.
// Const methods may be called concurrently; anything else needs external synchronization.
class StatGeneralPack final : public AbstractPack {
 public:
  static constexpr int16_t kType = kStatGeneralPack;
  using RowFunc = std::function<void(const std::vector<std::string>& names,
                                     const std::vector<list::AnyListPtr>& columns, int64_t row)>;

  StatGeneralPack() = default;

  int16_t GetPackType() const override { return kType; }

  const std::string& GetId() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

  // A new name goes to the end; a present one keeps its place and takes the list.
  void Put(std::string_view name, list::AnyListPtr column);
  // Raises common::util::Exception when the table has no such column.
  list::AnyListPtr Get(std::string_view name);
  // The table itself, not a copy; valid while the pack lives and until the next Sort.
  ColumnTable& GetDataTable();
  bool IsEmpty() const;
  // Calls f once per row of the first column, with the same two arrays every time.
  void Iterate(const RowFunc& f);
  void Sort(std::string_view column, bool asc);
  void SortAnyList(std::string_view column, bool asc, std::string_view child, bool child_asc);

  void Read(io::DataInputX& in) override;
  void Write(io::DataOutputX& out) const override;
  std::string ToString() const override;

 private:
  void Unpack();
  // Applies `sort` (a table in, the sorted table or the same one out) to the whole table.
  template <typename SortFn>
  void SortHeld(const SortFn& sort);

  std::string id_;
  // The received block; none once decoded.
  std::optional<io::Bytes> data_bytes_;
  ColumnTablePtr data_ = std::make_shared<ColumnTable>();
  std::mutex lock_;
};

inline std::unique_ptr<StatGeneralPack> NewStatGeneralPack() {
  return std::make_unique<StatGeneralPack>();
}

}  // namespace common::pack
