/*
 * Checks Properties through its public calls: one text that mixes the accepted forms, then inputs
 * that must fail. Error messages are compared whole, so rewording one in the parser means changing
 * it here too.
 */
#include "node/nodeprobe/pkg/config/properties.h"

#include <cstdlib>
#include <string>

#include <gtest/gtest.h>

namespace nodeprobe::config {
namespace {

// The last line redefines "a", yet "i" further up expands to the later value, which shows that
// references wait for the whole text. The "i" line ends in a lone "\r" to cover that line end as
// well.
TEST(Properties, ReadsTheJavaPropertiesForms) {
  ::setenv("NPBASE_PROP_ENV", "env", 1);
  auto p = Properties::Parse(
      "# comment\n"
      "! also a comment\n"
      "  a = 1\n"
      "b:2\n"
      "c 3\n"
      "d\t=\t  four  \n"
      "e=first \\\n"
      "    second\n"
      "f=tab\\there\\u0041\\u00e9\\:\\=\\\\\n"
      "g\\ key=spaced\n"
      "h=\r\n"
      "i=${a}-${NPBASE_PROP_ENV}-${NPBASE_PROP_UNSET}.\r"
      "j=${i}${i}\n"
      "a=later\n");
  ASSERT_TRUE(p.ok()) << p.error().Text();
  struct Case {
    const char* key;
    const char* want;
  } cases[] = {{"a", "later"},     {"b", "2"},         {"c", "3"},           {"d", "four  "},
               {"e", "first second"}, {"f", "tab\there" "A\xc3\xa9:=\\"}, {"g key", "spaced"}, {"h", ""},
               {"i", "later-env-."}, {"j", "later-env-.later-env-."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_TRUE(p->Contains(c.key));
    EXPECT_EQ(p->Get(c.key), c.want);
  }
  EXPECT_FALSE(p->Contains("comment"));
  EXPECT_EQ(p->Size(), 10u);
}

TEST(Properties, RefusesTextsThatCannotBeExpandedOrDecoded) {
  // A chain from k0 to k69. Expanding k0 fails when k64 becomes the 65th name on the path, before
  // the undefined k70 is reached.
  std::string deep;
  for (int i = 0; i < 70; ++i) deep += "k" + std::to_string(i) + "=${k" + std::to_string(i + 1) + "}\n";
  // Each value doubles the one before, so a16 has 65536 bytes and just fits, while a17 goes over
  // the limit.
  std::string wide = "a0=x\n";
  for (int i = 1; i < 30; ++i) wide += "a" + std::to_string(i) + "=${a" + std::to_string(i - 1) + "}${a" + std::to_string(i - 1) + "}\n";
  struct Case {
    std::string text;
    const char* want;
  } cases[] = {
      {"a=${b\n", "malformed expression"},
      {"a=${a}\n", "circular reference in: a --> a"},
      {"a=${b}\nb=${a}\n", "circular reference in: a --> b --> a"},
      {deep, "expansion too deep"},
      {wide, "expansion too large"},
      {"a=\\u12\n", "invalid unicode literal"},
      {"a=\\u12zz\n", "invalid unicode literal"},
      {"a=b\\", "premature EOF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    auto p = Properties::Parse(c.text);
    ASSERT_FALSE(p.ok());
    EXPECT_EQ(p.error().Text(), c.want);
  }
  auto missing = Properties::Load("/nonexistent-npbase/quorix.conf");
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().Text(), "open /nonexistent-npbase/quorix.conf: no such file or directory");
  // Opening a directory for reading succeeds and the read then fails, which covers the second
  // error path of Load.
  auto dir = Properties::Load("/");
  ASSERT_FALSE(dir.ok());
  EXPECT_EQ(dir.error().Text(), "read /: is a directory");
}

}  // namespace
}  // namespace nodeprobe::config
