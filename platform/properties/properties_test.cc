/*
 * Checks loading from memory and from files, the exact failure messages, and the ways a failure
 * can reach the caller: exception, returning handler, log line or result. The text cases run
 * through two helpers, one giving the expanded pairs and the other the exception message. Both
 * rely on the default error handler being installed, so a test that replaces it must put it back.
 * File tests work in a temporary directory of their own and remove it at the end.
 */
#include "platform/properties/properties.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/exception.h"
#include "tests/support/logcapture/captured_lines.h"

namespace platform::properties {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

// Pairs come out in Keys() order, so comparing them checks the order as well. value() throws if a
// listed key cannot be read.
Pairs Load(std::string_view text) {
  Properties p = MustLoadString(text, kUtf8);
  Pairs out;
  for (const std::string& k : p.Keys()) out.emplace_back(k, p.Get(k).value());
  return out;
}

// An empty result means the text loaded; the cases below therefore expect non-empty messages.
std::string LoadError(std::string_view text) {
  try {
    MustLoadString(text, kUtf8);
  } catch (const base::Exception& e) {
    return e.what();
  }
  return "";
}

// gtest builds a new fixture for each test, so captured_ does not carry lines from one test to the
// next.
class PropertiesTest : public ::testing::Test {
 protected:
  tests::support::CapturedLines captured_;
};

TEST_F(PropertiesTest, ReadsKeysAndValues) {
  setenv("QX_PROP_TEST_HOME", "/home/q", 1);
  // Each case pins one lexing or expansion rule. In the repeated-key case a keeps its first place
  // but takes its last value, 3.
  struct Case {
    const char* text;
    Pairs want;
  } cases[] = {
      {"a=1", {{"a", "1"}}},
      {"a:1", {{"a", "1"}}},
      {"a 1", {{"a", "1"}}},
      {"a = 1", {{"a", "1"}}},
      {"a\n", {{"a", ""}}},
      {"a", {{"a", ""}}},
      {"a=x\\\n   y", {{"a", "xy"}}},
      {"k=\\u0041", {{"k", "A"}}},
      {"a=1\nb=${a}", {{"a", "1"}, {"b", "1"}}},
      {"h=${QX_PROP_TEST_HOME}", {{"h", "/home/q"}}},
      {"  # note", {{"#", "note"}}},
      {"# comment\n! other\nk=v", {{"k", "v"}}},
      {"a=1\nb=2\na=3", {{"a", "3"}, {"b", "2"}}},
      {"k\\ ey\\:x=v\\=w", {{"k ey:x", "v=w"}}},
      {"t=a\\tb\\nc", {{"t", "a\tb\nc"}}},
      {"x=\\q", {{"x", "q"}}},
      // With a CRLF line end only the "\r" is swallowed, so the "\n" ends the value.
      {"a=x\\\r\nb=2", {{"a", "x"}, {"b", "2"}}},
      {"k=\xff!", {{"k", "\xEF\xBF\xBD!"}}},
      {"a=1\n   \n\t\nb=2", {{"a", "1"}, {"b", "2"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Load(c.text), c.want);
  }
}

TEST_F(PropertiesTest, RejectsMalformedText) {
  // The 13-character value is cut to its first ten characters. The last case fails because a name
  // may be expanded only once per value, though nothing there is cyclic.
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"=x", "properties: Line 1: \"x\""},
      {"a=1\n=0123456789abc", "properties: Line 2: \"0123456789\"..."},
      {"k=\\u00G1", "properties: Line 1: invalid unicode literal"},
      {"k=\\u00", "properties: Line 1: invalid unicode literal"},
      {"a=${b", "malformed expression in \"a = ${b\""},
      {"a=${a}", "circular reference in \"a = ${a}\""},
      {"a=1\nb=${a}${a}", "circular reference in \"b = ${a}${a}\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(LoadError(c.text), c.error);
  }
}

TEST_F(PropertiesTest, LogsParseFailuresUnderTheirCode) {
  EXPECT_FALSE(LoadError("=x").empty());
  EXPECT_NE(captured_.Text().find("[QX828] properties: Line 1: \"x\"\n"), std::string::npos);
}

TEST_F(PropertiesTest, MasksSecretValuesInErrors) {
  try {
    // The "${" has no closing brace, so the trial expansion fails and its message would otherwise
    // quote the value.
    MustLoadString("license=abc${x", kUtf8, {"license"});
    FAIL() << "expected an error";
  } catch (const base::Exception& e) {
    EXPECT_EQ(std::string(e.what()), "malformed expression in \"license = ****\"");
  }
}

TEST_F(PropertiesTest, ReturningHandlerKeepsWhatWasRead) {
  std::vector<std::string> errors;
  Handler old = SetErrorHandler([&](const std::string& m) { errors.push_back(m); });
  Properties p = MustLoadString("a=1\n=x\nb=2", kUtf8);
  // Restored before the assertions, since a failing ASSERT leaves the test early and the lambda
  // refers to the local errors vector.
  SetErrorHandler(old);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(p.Get("a").value_or("?"), "1");
  EXPECT_FALSE(p.Get("b").has_value());
}

TEST_F(PropertiesTest, LoadsFilesWithEnvironmentInThePath) {
  // The process id keeps test processes running at the same time out of each other's files.
  auto dir = std::filesystem::temp_directory_path() / ("qxprop" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "q.conf") << "license=x1\nquorix.server.host=10.0.0.1:10.0.0.2\n"; }
  setenv("QX_PROP_TEST_DIR", dir.c_str(), 1);
  Properties p = MustLoadFile("${QX_PROP_TEST_DIR}/q.conf", kUtf8);
  EXPECT_EQ(p.Get("quorix.server.host").value_or(""), "10.0.0.1:10.0.0.2");
  EXPECT_EQ(p.Keys().size(), 2u);
  EXPECT_THROW(MustLoadFile((dir / "absent.conf").string(), kUtf8), base::Exception);
  // 7 is neither kUtf8 nor kIso8859_1, so the file is read but not decoded.
  EXPECT_THROW(MustLoadFile((dir / "q.conf").string(), 7), base::Exception);
  std::filesystem::remove_all(dir);
}

// Covers a parse failure, a file that cannot be opened and a good load, where b = "${a}2" expands
// to "12".
TEST_F(PropertiesTest, LoadReportsFailuresAsResults) {
  auto dir = std::filesystem::temp_directory_path() / ("qxload" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  { std::ofstream(dir / "bad.conf") << "a=1\n=x\n"; }
  { std::ofstream(dir / "good.conf") << "a=1\nb=${a}2\n"; }
  auto bad = Properties::Load((dir / "bad.conf").string());
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "properties: Line 2: \"x\"");
  EXPECT_FALSE(Properties::Load((dir / "absent.conf").string()).ok());
  auto good = Properties::Load((dir / "good.conf").string());
  ASSERT_TRUE(good.ok());
  EXPECT_TRUE(good->Contains("b"));
  EXPECT_EQ(good->Get("b").value_or(""), "12");
  EXPECT_EQ(captured_.Text(), "");  // the result carries the failure; nothing is logged
  std::filesystem::remove_all(dir);
}

TEST_F(PropertiesTest, FileOverTheLimitIsRefusedUnread) {
  auto dir = std::filesystem::temp_directory_path() / ("qxbig" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  // "k=", 1021 letters and the newline make 2 + 1021 + 1 = 1024 bytes. 1024 such lines are 1048576
  // bytes, exactly the limit, and one more byte goes over it.
  const std::string line = "k=" + std::string(1021, 'v') + "\n";  // 1 KiB
  std::string at_limit;
  for (int i = 0; i < 1024; ++i) at_limit += line;
  { std::ofstream(dir / "at.conf", std::ios::binary) << at_limit; }
  { std::ofstream(dir / "over.conf", std::ios::binary) << at_limit << "x"; }
  EXPECT_TRUE(Properties::Load((dir / "at.conf").string()).ok());
  auto over = Properties::Load((dir / "over.conf").string());
  ASSERT_FALSE(over.ok());
  EXPECT_EQ(over.error().Text(), "read " + (dir / "over.conf").string() +
                                     ": file of 1048577 bytes is larger than the limit of 1048576 "
                                     "bytes, not read");
  EXPECT_THROW(MustLoadFile((dir / "over.conf").string(), kUtf8), base::Exception);
  std::filesystem::remove_all(dir);
}

// The single byte E9 must come back as the two-byte UTF-8 form of U+00E9.
TEST_F(PropertiesTest, ReadsLatin1) {
  Properties p = MustLoadString("k=caf\xe9", kIso8859_1);
  EXPECT_EQ(p.Get("k").value(), "caf\xC3\xA9");
}

}  // namespace
}  // namespace platform::properties
