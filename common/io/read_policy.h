#pragma once

#include <cstdint>
#include <limits>

namespace common::io {

// How a DataInputX treats requests that its input cannot satisfy. The shared library reads with
// kSharedReadPolicy; a program whose reader words the end-of-input error differently, zero-fills
// byte strings that run past the end, or never raises there, reads with its own ReadPolicy rather
// than a second reader. A reader looks at its policy only once a read reaches the end of the
// input or a limit, so the policy costs nothing on the common path.
struct ReadPolicy {
  // What a read does when it begins with no unread byte and asks for one byte or more.
  enum class AtEnd : uint8_t {
    // Raises "QX003-01 Read Error size=%d, err=EOF, " with the requested length.
    kRaiseWithSize,
    // Raises "QX003-01 Read Error err=EOF, ".
    kRaiseWithoutSize,
    // Raises nothing: numbers read as 0, and byte strings, texts and counts as empty.
    kReturnEmpty,
  };

  AtEnd at_end = AtEnd::kRaiseWithSize;
  // A byte string or text whose length runs past the end of the input: when true, the bytes that
  // remain followed by zero bytes up to the length; when false, an exception, so that a claimed
  // length never makes the reader reserve more than the input holds.
  bool zero_fill_strings = false;
  // The longest single byte-string read, and the largest array in bytes (count times element
  // width); a longer request raises "ILLEGAL MEMORY SIZE REQUEST " followed by the length or
  // count. With zero_fill_strings or kReturnEmpty this is what bounds a reader's memory.
  int64_t max_read = std::numeric_limits<int32_t>::max();
  // The largest text-array count; a larger one raises "ILLEGAL MEMORY SIZE REQUEST " followed
  // by the count.
  int32_t max_text_array = std::numeric_limits<int16_t>::max();
  // ReadIntBytesLimit of a length outside [0, max]: raises when true, gives empty bytes when
  // false.
  bool raise_beyond_int_bytes_limit = true;

  // Value readers over this input. A map announcing max_map_entries entries or more reads none
  // of them (their bytes stay unread); a list announcing 0 or more than max_list_entries keeps
  // its elements and reads nothing more. 0 means no such limit.
  int64_t max_map_entries = 0;
  int64_t max_list_entries = 0;
  // When false, the codes of the 32-bit and 64-bit integer values and of the summaries are
  // unknown to the reader ("unknown value : ").
  bool read_int_and_summary_values = true;
};

// The shared library's reader: raises at the end of the input with the requested size, and
// refuses any length or count beyond the bytes that remain (fixed-width numbers that straddle the
// end are still zero-filled).
inline constexpr ReadPolicy kSharedReadPolicy{};

}  // namespace common::io
