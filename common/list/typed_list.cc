/*
 * Keeps a column of one element type and converts to and from the other supported types at its
 * edge. A value coming in passes through FromDouble, FromInteger or FromText, then add or set; a
 * value going out passes the index check in get, then a conversion such as ToInteger or ToText.
 * The table is held at full capacity, so size_ alone tells which slots are elements. Sorting moves
 * nothing: it returns row numbers, which Filtering can turn into a new list. The explicit
 * instantiations near the end supply the five kinds to the rest of the program.
 */
#include "common/list/typed_list.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>
#include <numeric>
#include <type_traits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/list/element_text.h"
#include "common/util/error.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"

namespace common::list {
namespace {

// ensure compares the grown length with this before touching the table, so a refusal leaves the
// list as it was.
constexpr int64_t kMaxTable = 2147483639;
// The int3 count carries no more.
constexpr int64_t kMaxWritten = 8388607;

template <typename T>
constexpr bool kIsText = std::is_same_v<T, std::string>;
template <typename T>
constexpr bool kIsInteger = std::is_same_v<T, int64_t>;

// Rounded to nearest; beyond the single range, the infinity of its sign.
float ToSingle(double v) {
  // Casting a finite double beyond the float range is undefined in C++, so that case is answered
  // here: 1e300 gives +infinity. NaN and the infinities fail isfinite and pass through the cast
  // unchanged in kind.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) {
    return v > 0 ? std::numeric_limits<float>::infinity() : -std::numeric_limits<float>::infinity();
  }
  return static_cast<float>(v);
}

// Both integer lists store int64_t, so the type number decides whether a parse error ends in "int"
// or "int64".
constexpr std::string_view IntegerTarget(uint8_t code) {
  return code == kLongList ? "int64" : "int";
}

// The branches return different types, so they need if constexpr, which discards those not taken.
// -2.7 becomes -2 in an integer list, and 0.25 becomes "0.250000" in a text list.
template <typename T, uint8_t kCode>
T FromDouble(double v) {
  if constexpr (kIsInteger<T>) {
    return TruncateToInt64(v);
  } else if constexpr (std::is_same_v<T, float>) {
    return ToSingle(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return v;
  } else {
    return FixedSix(v);
  }
}

// The cast to a floating type rounds where the integer has too many digits: 16777217 is stored in
// a FloatList as 16777216.
template <typename T, uint8_t kCode>
T FromInteger(int64_t v) {
  if constexpr (kIsText<T>) {
    return std::to_string(v);
  } else {
    return static_cast<T>(v);
  }
}

// A float list parses straight to single precision, so the text "1e39" raises, whereas
// AddDouble(1e300) stores infinity.
template <typename T, uint8_t kCode>
T FromText(std::string_view v) {
  if constexpr (kIsInteger<T>) {
    return ParseInteger(v, IntegerTarget(kCode));
  } else if constexpr (std::is_same_v<T, float>) {
    return ParseFloat32(v);
  } else if constexpr (std::is_same_v<T, double>) {
    return ParseFloat64(v);
  } else {
    return std::string(v);
  }
}

// `target` matters for text elements only, where it names the wanted type in the parse error.
template <typename T>
int64_t ToInteger(const T& e, std::string_view target) {
  if constexpr (kIsInteger<T>) {
    return e;
  } else if constexpr (kIsText<T>) {
    return ParseInteger(e, target);
  } else {
    return TruncateToInt64(e);
  }
}

template <typename T>
double ToDouble(const T& e) {
  if constexpr (kIsText<T>) {
    return ParseFloat64(e);
  } else {
    return static_cast<double>(e);
  }
}

// Only a double needs ToSingle; every 64-bit integer lies within the float range, so its plain
// cast can round but not overflow.
template <typename T>
float ToFloat(const T& e) {
  if constexpr (kIsText<T>) {
    return ParseFloat32(e);
  } else if constexpr (std::is_same_v<T, double>) {
    return ToSingle(e);
  } else {
    return static_cast<float>(e);
  }
}

template <typename T>
std::string ToText(const T& e) {
  if constexpr (kIsText<T>) {
    return e;
  } else if constexpr (kIsInteger<T>) {
    return std::to_string(e);
  } else {
    return FixedSix(e);
  }
}

// -1, 0 or 1; NaN after every number whichever the direction.
template <typename T>
int CompareElements(const T& a, const T& b, bool asc) {
  // A NaN is neither equal to nor less than anything, so without this step it would compare the
  // same way from both sides and break the consistent order std::sort requires. It returns before
  // `asc` is applied, which keeps NaN last in descending order too.
  if constexpr (std::is_floating_point_v<T>) {
    const bool a_nan = std::isnan(a);
    const bool b_nan = std::isnan(b);
    if (a_nan || b_nan) return a_nan == b_nan ? 0 : (a_nan ? 1 : -1);
  }
  const int c = a == b ? 0 : (a < b ? -1 : 1);
  return asc ? c : -c;
}

[[noreturn]] void RaiseNegativeIndex(int64_t i) {
  throw util::Exception(fmt::format("index out of range [{}]", i));
}

}  // namespace

// Every child that is not a text list is compared through double, so integers beyond 2^53 that
// round to the same double count as equal. The child's getters are used, so a TypedList child
// raises for a row it lacks.
int CompareChild(const AnyList& list, bool asc, int64_t i, int64_t j) {
  if (list.GetType() == kStringList) {
    return CompareElements(list.GetString(i), list.GetString(j), asc);
  }
  return CompareElements(list.GetDouble(i), list.GetDouble(j), asc);
}

// Only makes slots; size_ stays 0. A zero or negative capacity leaves the table empty.
template <typename T, uint8_t kCode>
TypedList<T, kCode>::TypedList(int64_t capacity) {
  if (capacity > 0) ensure(capacity);
}

// The bound is size_, not the table's length, so spare slots cannot be reached. The reference
// points into the table and is invalid once the table grows.
template <typename T, uint8_t kCode>
const T& TypedList<T, kCode>::get(int64_t i) const {
  if (i < 0) RaiseNegativeIndex(i);
  if (i >= size_) {
    throw util::Exception(fmt::format("Index out of bounds  Index:  {} , Size:  {}\n", i, size_));
  }
  return table_[static_cast<size_t>(i)];
}

template <typename T, uint8_t kCode>
T TypedList<T, kCode>::set(int64_t i, T v) {
  if (i < 0) RaiseNegativeIndex(i);
  if (i >= size_) {
    // This message has one space before "Index:" where get's has two; the tests compare both
    // exactly.
    throw util::Exception(fmt::format("Index out of bounds Index:  {} , Size:  {}\n", i, size_));
  }
  return std::exchange(table_[static_cast<size_t>(i)], std::move(v));
}

template <typename T, uint8_t kCode>
void TypedList<T, kCode>::ensure(int64_t need) {
  const int64_t old = Capacity();
  if (old >= need) return;
  // Half of 1 is 0, so `need` wins and 1 slot becomes 2; from there 4 gives 6 and 9 gives 13.
  const int64_t grown = std::max(old + old / 2, need);
  if (grown > kMaxTable) throw util::Exception("too big size");
  // reserve first: resize alone may take more room than the table's length.
  table_.reserve(static_cast<size_t>(grown));
  // resize fills the new slots with zero or the empty text, and add then assigns into them instead
  // of appending to the vector.
  table_.resize(static_cast<size_t>(grown));
}

// `v` is taken by value, so an element of this same list can be added even when ensure moves the
// table.
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::add(T v) {
  ensure(size_ + 1);
  table_[static_cast<size_t>(size_)] = std::move(v);
  ++size_;
}

template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddDouble(double v) {
  add(FromDouble<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddFloat(float v) {
  add(FromDouble<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddInt(int64_t v) {
  add(FromInteger<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddLong(int64_t v) {
  add(FromInteger<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddString(std::string_view v) {
  add(FromText<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::SetDouble(int64_t i, double v) {
  set(i, FromDouble<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::SetFloat(int64_t i, float v) {
  set(i, FromDouble<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::SetInt(int64_t i, int64_t v) {
  set(i, FromInteger<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::SetLong(int64_t i, int64_t v) {
  set(i, FromInteger<T, kCode>(v));
}
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::SetString(int64_t i, std::string_view v) {
  set(i, FromText<T, kCode>(v));
}

template <typename T, uint8_t kCode>
double TypedList<T, kCode>::GetDouble(int64_t i) const {
  return ToDouble(get(i));
}
template <typename T, uint8_t kCode>
float TypedList<T, kCode>::GetFloat(int64_t i) const {
  return ToFloat(get(i));
}
template <typename T, uint8_t kCode>
int64_t TypedList<T, kCode>::GetInt(int64_t i) const {
  return ToInteger(get(i), "int");
}
template <typename T, uint8_t kCode>
int64_t TypedList<T, kCode>::GetLong(int64_t i) const {
  return ToInteger(get(i), "int64");
}
template <typename T, uint8_t kCode>
std::string TypedList<T, kCode>::GetString(int64_t i) const {
  return ToText(get(i));
}

template <typename T, uint8_t kCode>
value::ValuePtr TypedList<T, kCode>::GetValue(int64_t i) const {
  const T& e = get(i);
  if constexpr (kIsInteger<T>) {
    return value::NewDecimalValue(e);
  } else if constexpr (std::is_same_v<T, float>) {
    return value::NewFloatValue(e);
  } else if constexpr (std::is_same_v<T, double>) {
    return value::NewDoubleValue(e);
  } else {
    return value::NewTextValue(e);
  }
}

// The result follows the order of `indexes`, and a repeated index copies its row again. An invalid
// index raises from get, and the partly filled list is dropped.
template <typename T, uint8_t kCode>
std::shared_ptr<AnyList> TypedList<T, kCode>::Filtering(std::span<const int64_t> indexes) const {
  auto out = std::make_shared<TypedList>(size_);
  for (int64_t i : indexes) out->add(get(i));
  return out;
}

// Starts from the rows 0 to size_ - 1 and sorts those numbers; `less` receives two row numbers,
// not elements. std::sort is not stable, so rows that compare equal come out in no promised order.
template <typename T, uint8_t kCode>
template <typename Less>
std::vector<int64_t> TypedList<T, kCode>::SortedKeys(Less&& less) const {
  // The mutex is not recursive, but the comparisons take no lock, so a list may serve as its own
  // child. If `less` raises, the guard still releases it.
  std::lock_guard guard(lock_);
  std::vector<int64_t> keys(static_cast<size_t>(size_));
  std::iota(keys.begin(), keys.end(), int64_t{0});
  std::sort(keys.begin(), keys.end(), less);
  return keys;
}

template <typename T, uint8_t kCode>
std::vector<int64_t> TypedList<T, kCode>::Sorting(bool asc) const {
  return SortedKeys([this, asc](int64_t a, int64_t b) {
    return CompareElements(table_[static_cast<size_t>(a)], table_[static_cast<size_t>(b)],
                           asc) < 0;
  });
}

// The child is consulted only when two rows tie here, and it is read at the same row numbers. A
// child shorter than this list therefore raises only if a tie leads to a row past its end.
template <typename T, uint8_t kCode>
std::vector<int64_t> TypedList<T, kCode>::SortingAnyList(bool asc, const AnyList& child,
                                                         bool child_asc) const {
  return SortedKeys([this, asc, &child, child_asc](int64_t a, int64_t b) {
    const int c =
        CompareElements(table_[static_cast<size_t>(a)], table_[static_cast<size_t>(b)], asc);
    return c != 0 ? c < 0 : CompareChild(child, child_asc, a, b) < 0;
  });
}

// Appends to what the list already holds. A negative count runs no iteration, and elements read
// before a failure stay in the list.
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::Read(io::DataInputX& in) {
  const int32_t count = in.ReadInt3();
  for (int32_t i = 0; i < count; ++i) {
    if constexpr (kIsInteger<T>) {
      add(in.ReadDecimal());
    } else if constexpr (std::is_same_v<T, float>) {
      add(in.ReadFloat());
    } else if constexpr (std::is_same_v<T, double>) {
      add(in.ReadDouble());
    } else {
      add(in.ReadText());
    }
  }
}

template <typename T, uint8_t kCode>
void TypedList<T, kCode>::Write(io::DataOutputX& out) const {
  // Checked before the first byte goes out, so a refused list leaves `out` untouched.
  if (size_ > kMaxWritten) {
    throw util::Exception(fmt::format("too many list elements for an int3 count: {}", size_));
  }
  out.WriteInt3(static_cast<int32_t>(size_));
  for (int64_t i = 0; i < size_; ++i) {
    const T& e = table_[static_cast<size_t>(i)];
    if constexpr (kIsInteger<T>) {
      out.WriteDecimal(e);
    } else if constexpr (std::is_same_v<T, float>) {
      out.WriteFloat(e);
    } else if constexpr (std::is_same_v<T, double>) {
      out.WriteDouble(e);
    } else {
      out.WriteText(e);
    }
  }
}

template <typename T, uint8_t kCode>
std::string TypedList<T, kCode>::ToString() const {
  return fmt::format("[{}]", fmt::join(table_, " "));
}

template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddAll(const TypedList& other) {
  // Taken before growing, and size_ is raised only after the loop, so a list can be added to
  // itself: the copies land past the n elements being read.
  const int64_t n = other.size_;
  ensure(size_ + n);
  for (int64_t i = 0; i < n; ++i) {
    table_[static_cast<size_t>(size_ + i)] = other.table_[static_cast<size_t>(i)];
  }
  size_ += n;
}

// `values` must not view this list's own table, because ensure may move the table before the copy.
template <typename T, uint8_t kCode>
void TypedList<T, kCode>::AddAllArray(std::span<const T> values) {
  ensure(size_ + static_cast<int64_t>(values.size()));
  std::copy(values.begin(), values.end(), table_.begin() + size_);
  size_ += static_cast<int64_t>(values.size());
}

template <typename T, uint8_t kCode>
std::vector<T> TypedList<T, kCode>::ToArray() const {
  return std::vector<T>(table_.begin(), table_.begin() + size_);
}

// The header declares these instantiations extern, so a new kind needs a line in both places.
template class TypedList<int64_t, kIntList>;
template class TypedList<int64_t, kLongList>;
template class TypedList<float, kFloatList>;
template class TypedList<double, kDoubleList>;
template class TypedList<std::string, kStringList>;

AnyListPtr CreateList(uint8_t type) {
  switch (type) {
    case kIntList:
      return NewIntListDefault();
    case kLongList:
      return NewLongListDefault();
    case kFloatList:
      return NewFloatListDefault();
    case kDoubleList:
      return NewDoubleListDefault();
    // An unknown type number gives a text list, not an error or a null pointer.
    default:
      return NewStringListDefault();
  }
}

}  // namespace common::list
