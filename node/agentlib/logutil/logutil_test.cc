#include "node/agentlib/logutil/logutil.h"

#include <regex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "node/agentlib/logutil/line_logger.h"

namespace agentlib::logutil {
namespace {

class LogutilTest : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = SetLineSink([this](const std::string& l) { lines_.push_back(l); });
  }
  void TearDown() override { SetLineSink(old_); }

  std::vector<std::string> lines_;
  LineSink old_;
};

TEST_F(LogutilTest, PrintlnWritesTheBracketedCodeBehindTheDate) {
  Println("QX828", "bad line");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines_[0], std::regex(R"(\d{4}/\d\d/\d\d \d\d:\d\d:\d\d \[QX828\] bad line\n)")))
      << lines_[0];
}

TEST_F(LogutilTest, ErrorlnIsRedInsideTheDatePrefix) {
  Errorln("TCP", "dial failed");
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_TRUE(std::regex_match(
      lines_[0],
      std::regex("\\d{4}/\\d\\d/\\d\\d \\d\\d:\\d\\d:\\d\\d \x1b\\[31m\\[TCP\\] dial failed\x1b\\[0m\n")))
      << lines_[0];
}

TEST(Sprint, BlankOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint("host:", 6600), "host:6600");
  EXPECT_EQ(Sprint(1, 2), "1 2");
  EXPECT_EQ(Sprint("a", "b"), "ab");
  EXPECT_EQ(Sprint(1, "x", 2, true), "1x2 true");
  EXPECT_EQ(Sprint("err", common::util::Error("boom")), "errboom");
}

TEST_F(LogutilTest, PrintfFormats) {
  Printf("TCP", "Connected %s:%d", "10.0.0.1", 6100);
  ASSERT_EQ(lines_.size(), 1u);
  EXPECT_NE(lines_[0].find("[TCP] Connected 10.0.0.1:6100\n"), std::string::npos);
}

}  // namespace
}  // namespace agentlib::logutil
