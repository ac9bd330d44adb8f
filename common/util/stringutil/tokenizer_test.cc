/*
 * Tests the splitter with a table of exact results and with random byte strings. The table covers
 * empty inputs, runs of delimiters, multi-byte delimiters and invalid UTF-8; the random test
 * compares the two ways the splitter matches delimiters.
 */
#include "common/util/stringutil/tokenizer.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

namespace common::util::stringutil {
namespace {

using Fields = std::vector<std::string>;

TEST(Tokenizer, SplitsAtRunsOfDelimiters) {
  struct Case {
    const char* name;
    std::string text;
    std::string delimiters;
    Fields want;
  };
  // Literals are broken after some hex escapes because a following letter such as b would be read
  // as another hex digit. The delimiter \xC3\x83 is U+00C3, so it does not match the lone byte
  // \xC3 inside another character. The delimiter \xFF decodes to U+FFFD and therefore splits at
  // \xFE, \x80 and \xC0 alike. In the overlong case the two-byte member forces decoding, where
  // \xC0 and \xAF each become U+FFFD, not a slash.
  const Case cases[] = {
      {"empty text gives one empty field", "", ":", {""}},
      {"runs and ends give no empty fields", ":8::0:", ":", {"8", "0"}},
      {"only delimiters", ":::", ":", {}},
      {"empty delimiter set keeps the text", "a b", "", {"a b"}},
      {"empty text and empty set", "", "", {""}},
      {"delimiter set of comma and blank", "x, y,z", ", ", {"x", "y", "z"}},
      {"no delimiter in the text", "8", ":", {"8"}},
      {"device number", "253:0", ":", {"253", "0"}},
      {"two-byte delimiter",
       "a\xC3\xA9"
       "b\xC3\xA9\xC3\xA9"
       "c",
       "\xC3\xA9",
       {"a", "b", "c"}},
      {"multi-byte text with an ASCII delimiter",
       "\xC3\xA9=\xE2\x82\xAC",
       "=",
       {"\xC3\xA9", "\xE2\x82\xAC"}},
      {"a lead byte is not its code point",
       "a\xC3\xA9"
       "b",
       "\xC3\x83",
       {"a\xC3\xA9"
        "b"}},
      {"invalid bytes kept in a field",
       "a\xFF"
       "b:c",
       ":",
       {"a\xFF"
        "b",
        "c"}},
      {"invalid delimiter byte splits at invalid text bytes",
       "a\xFE"
       "b\x80\xC0"
       "c",
       "\xFF",
       {"a", "b", "c"}},
      {"U+FFFD delimiter matches invalid bytes",
       "a\xED\xA0\x80"
       "b",
       "\xEF\xBF\xBD",
       {"a", "b"}},
      {"truncated sequence at the end", "ab\xE2\x82", "\xE2\x82\xAC", {"ab\xE2\x82"}},
      {"overlong slash is not a slash",
       "a\xC0\xAF"
       "b/c",
       "/\xC3\xA9",
       {"a\xC0\xAF"
        "b",
        "c"}},
      {"four-byte delimiter",
       "1\xF0\x9F\x98\x80"
       "2",
       "\xF0\x9F\x98\x80",
       {"1", "2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Tokenizer(c.text, c.delimiters), c.want);
  }
}

TEST(Tokenizer, NonAsciiMemberDoesNotChangeAsciiSplits) {
  // Adding a member that never occurs in the text must not change the fields, whether the set is
  // matched byte by byte or by decoded code points.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> length(0, 40);
  // Single bytes are picked, not characters, so the texts mix whole, broken and stray sequences.
  // \xF0 is left out, which keeps the four-byte delimiter below from ever occurring.
  const std::string alphabet = ":, a\xC3\xA9\xE2\x82\xAC\xFF\x80\xED\xA0";
  std::uniform_int_distribution<size_t> pick(0, alphabet.size() - 1);
  for (int round = 0; round < 5000; ++round) {
    std::string text(length(rng), ' ');
    for (char& ch : text) ch = alphabet[pick(rng)];
    SCOPED_TRACE(testing::PrintToString(text));
    // The left set is ASCII only and matched byte by byte; the extra member on the right forces
    // decoding.
    ASSERT_EQ(Tokenizer(text, ":,"), Tokenizer(text, ":,\xF0\x9F\x98\x80"));
  }
}

}  // namespace
}  // namespace common::util::stringutil
