#include "node/agentlib/logutil/repeat_folder.h"

#include <gtest/gtest.h>

namespace agentlib::logutil {
namespace {

using namespace std::chrono_literals;
using Lines = std::vector<std::string>;

class RepeatFolderTest : public ::testing::Test {
 protected:
  RepeatFolder::Clock::time_point now_{};
  RepeatFolder folder_{RepeatFolder::Options{
      .window = 60s, .capacity = 2, .now = [this] { return now_; }}};
};

TEST_F(RepeatFolderTest, CopiesWithinTheWindowAreCountedAndTheCountComesAfterIt) {
  EXPECT_EQ(folder_.Fold("refused"), Lines{"refused"});
  for (int i = 0; i < 11; ++i) {
    now_ += 5s;
    EXPECT_EQ(folder_.Fold("refused"), Lines{}) << i;
  }
  EXPECT_EQ(folder_.Fold("other"), Lines{"other"});
  now_ += 5s;  // the first window ends
  EXPECT_EQ(folder_.Fold("refused"), (Lines{"repeated 11 times: refused", "refused"}));
  now_ += 60s;  // a window with no copy ends without a count
  EXPECT_EQ(folder_.Fold("third"), (Lines{"third"}));
}

TEST_F(RepeatFolderTest, ForgottenLinesGiveTheirCount) {
  folder_.Fold("a");
  folder_.Fold("a");
  now_ += 1s;
  folder_.Fold("b");
  now_ += 1s;
  EXPECT_EQ(folder_.Fold("c"), (Lines{"repeated 1 times: a", "c"}));
  EXPECT_EQ(folder_.Fold("a"), (Lines{"a"}));  // "b", older than "c", goes without a count
}

}  // namespace
}  // namespace agentlib::logutil
