/*
 * Captures what the logger writes and checks whole lines: date prefix, bracketed code, colour and
 * the joining of operands. The fixture's captured_ member holds the output of a test, and Lines
 * cuts it into single lines.
 */
#include "node/agentlib/logutil/logutil.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/logcapture/captured_lines.h"

namespace agentlib::logutil {
namespace {

class LogutilTest : public ::testing::Test {
 protected:
  // Each entry keeps its line end, so the tests can match that as well. The loop relies on the
  // text ending with a line end, which WriteLine adds when it is absent.
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    std::string text = captured_.Text();
    for (size_t pos = 0; pos < text.size();) {
      size_t end = text.find('\n', pos);
      out.push_back(text.substr(pos, end - pos + 1));
      pos = end + 1;
    }
    return out;
  }
  tests::support::CapturedLines captured_;
};

TEST_F(LogutilTest, PrintlnWritesTheBracketedCodeBehindTheDate) {
  Println("QX828", "bad line");
  auto lines_ = Lines();
  // An ASSERT, not an EXPECT, because the next check indexes the first line.
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines_[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[QX828\] bad line\n)")))
      << lines_[0];
}

TEST_F(LogutilTest, ErrorlnIsRedInsideTheDatePrefix) {
  Errorln("TCP", "dial failed");
  auto lines_ = Lines();
  ASSERT_EQ(lines_.size(), 1u);
  // The colour starts after the date and is reset before the line end. The match needs colours to
  // be on.
  EXPECT_TRUE(std::regex_match(
      lines_[0],
      std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[31m\\[TCP\\] dial failed\x1b\\[0m\n")))
      << lines_[0];
}

// Text and a number join without a space, while two numbers get one between them: "host:" and 6600
// give "host:6600", but 1 and 2 give "1 2".
TEST_F(LogutilTest, OperandsJoinLikeAPlainPrint) {
  Println("TCP", "host:", 6600);
  Println("TCP", 1, 2);
  auto lines_ = Lines();
  ASSERT_EQ(lines_.size(), 2u);
  EXPECT_NE(lines_[0].find("[TCP] host:6600\n"), std::string::npos);
  EXPECT_NE(lines_[1].find("[TCP] 1 2\n"), std::string::npos);
}

TEST_F(LogutilTest, PrintfFormats) {
  Printf("TCP", "Connected %s:%v", "10.0.0.1", 6100);
  auto lines_ = Lines();
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[TCP] Connected 10.0.0.1:6100\n"), std::string::npos);
}

}  // namespace
}  // namespace agentlib::logutil
