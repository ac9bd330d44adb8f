/*
 * Checks the formatters by comparing whole output strings with the text Go's fmt would give.
 * Tables of got and want pairs cover Sprintf and the shortest float form, while direct checks
 * cover how Sprint and Sprintln place blanks. The Errorf checks read the error back through its
 * text, message and cause, since the same text can come with or without a kept cause. The tests
 * share no state, so their order does not matter.
 */
#include "platform/format/format.h"

#include <cmath>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace platform::format {
namespace {

// Satisfies Stringer and converts to no other operand form, so Arg takes it through the Stringer
// constructor and keeps only the resulting text.
struct Point {
  int x;
  std::string String() const { return "P(" + std::to_string(x) + ")"; }
};

// Some rows hold less obvious rules. The sign counts towards the width and zeros go after it, so
// -5 under "%03d" is "-05". A tie rounds to even, so 2.5 under "%.0f" is "2". Width counts
// characters and not bytes, so the two-byte "é" under "%5s" gets four blanks. A verb applied to a
// list goes to each element, so a mismatch is reported once per element inside the brackets.
TEST(Sprintf, WritesVerbsLikeGo) {
  const base::Error err("boom");
  const std::vector<std::string> names = {"kubelet", "containerd", "crio"};
  const std::vector<int> empty;
  struct Case {
    std::string got;
    std::string want;
  } cases[] = {
      {Sprintf("%v %v %v", true, 42, -7), "true 42 -7"},
      {Sprintf("%v", "text"), "text"},
      {Sprintf("%v", names), "[kubelet containerd crio]"},
      {Sprintf("%v|%v", empty, std::vector<double>{1.5, 2}), "[]|[1.5 2]"},
      {Sprintf("%v", err), "boom"},
      {Sprintf("%v", nullptr), "<nil>"},
      {Sprintf("%v", std::optional<int>()), "<nil>"},
      {Sprintf("%v", std::optional<int>(3)), "3"},
      {Sprintf("%v", Point{4}), "P(4)"},
      {Sprintf("%v|%v", std::make_shared<Point>(Point{5}), std::shared_ptr<Point>()), "P(5)|<nil>"},
      {Sprintf("%s=%d", "port", 6801), "port=6801"},
      {Sprintf("%02d:%02d", 5, 45), "05:45"},
      {Sprintf("%02d|%03d|%02d", -5, -5, 123), "-5|-05|123"},
      {Sprintf("%.2f", 3.14159), "3.14"},
      {Sprintf("%.2f", 2.675), "2.67"},  // 2.675 is stored below the half
      {Sprintf("%f", 1.5), "1.500000"},
      {Sprintf("%f", 0.1f), "0.100000"},
      {Sprintf("%.0f|%8.3f|%-8.1f|", 2.5, -1.0, 3.0), "2|  -1.000|3.0     |"},
      {Sprintf("%5s|%-5s|%.2s", "ab", "ab", "abc"), "   ab|ab   |ab"},
      {Sprintf("%x %X %x", 255, 255, "hi"), "ff FF 6869"},
      {Sprintf("%+d % d", 5, 5), "+5  5"},
      {Sprintf("%t", false), "false"},
      {Sprintf("%T %T %T %T %T", 1, int64_t{1}, 1.0, 1.0f, "s"), "int int64 float64 float32 string"},
      {Sprintf("%T %T %T", names, true, nullptr), "[]string bool <nil>"},
      {Sprintf("%w", err), "boom"},
      {Sprintf("100%%"), "100%"},
      {Sprintf("%d", "x"), "%!d(string=x)"},
      {Sprintf("%f", int64_t{7}), "%!f(int64=7)"},
      {Sprintf("%s", 5), "%!s(int=5)"},
      {Sprintf("%d", nullptr), "%!d(<nil>)"},
      {Sprintf("%d %d", 1), "1 %!d(MISSING)"},
      {Sprintf("%d", 1, "a", 2.5), "1%!(EXTRA string=a, float64=2.5)"},
      {Sprintf("tail %"), "tail %!(NOVERB)"},
      {Sprintf("%z", 1), "%!z(int=1)"},
      {Sprintf("%d", names), "[%!d(string=kubelet) %!d(string=containerd) %!d(string=crio)]"},
      {Sprintf("%d", std::numeric_limits<int64_t>::min()), "-9223372036854775808"},
      {Sprintf("%d", std::numeric_limits<uint64_t>::max()), "18446744073709551615"},
      {Sprintf("%c", 'x'), "%!c(string=x)"},
      {Sprintf("%5s|", "é"), "    é|"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

TEST(FormatFloatShortest, UsesGoDefaultForm) {
  struct Case {
    double v;
    bool f32;
    const char* want;
  } cases[] = {
      {0, false, "0"},
      {-0.0, false, "-0"},
      {1.5, false, "1.5"},
      {0.1, false, "0.1"},
      {100000, false, "100000"},
      {1e6, false, "1e+06"},
      {1234567, false, "1.234567e+06"},
      {0.0001, false, "0.0001"},
      {0.00001, false, "1e-05"},
      {1e21, false, "1e+21"},
      {1.0 / 3, false, "0.3333333333333333"},
      {0.1f, true, "0.1"},
      {6.25f, true, "6.25"},
      {1e-300, false, "1e-300"},
      {123456.7, false, "123456.7"},
      {std::nan(""), false, "NaN"},
      {std::numeric_limits<double>::infinity(), false, "+Inf"},
      {-std::numeric_limits<double>::infinity(), false, "-Inf"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(FormatFloatShortest(c.v, c.f32), c.want);
  }
  EXPECT_EQ(Sprintf("%v", 0.1f), "0.1");
  // The cast selects the double constructor of Arg, so the digits must now tell the widened value
  // apart from its neighbouring doubles, and the rounding error of 0.1f shows.
  EXPECT_EQ(Sprintf("%v", static_cast<double>(0.1f)), "0.10000000149011612");
}

TEST(Sprint, PutsBlanksOnlyBetweenNonTexts) {
  EXPECT_EQ(Sprint("create file path ", "/a/b"), "create file path /a/b");
  // Only the pairs 1, 2 and 3, true have no text on either side, so only they get a blank.
  EXPECT_EQ(Sprint(1, 2, "x", 3, true), "1 2x3 true");
  // An error operand is not a text although it prints as one, so a blank separates it from 5,
  // while the text "err=" suppresses the blank before it.
  EXPECT_EQ(Sprint("err=", base::Error("e"), 5), "err=e 5");
  EXPECT_EQ(Sprint(), "");
}

TEST(Sprintln, JoinsEveryOperandWithOneBlank) {
  // The double blanks are intended: the first operand brings its own trailing blank, and the empty
  // third operand still gets a joining blank on both sides.
  EXPECT_EQ(Sprintln("## OPEN LOG FILE ", "boot", "", "20240105 ##"), "## OPEN LOG FILE  boot  20240105 ##");
  EXPECT_EQ(Sprintln("QX10004", "openFile Recover", base::Error("denied")),
            "QX10004 openFile Recover denied");
}

TEST(Errorf, KeepsTheCauseOfATrailingWrap) {
  base::Error io("open /proc: no such file");
  base::Error wrapped = Errorf("failed to create Docker client: %w", io);
  EXPECT_EQ(wrapped.Text(), "failed to create Docker client: open /proc: no such file");
  EXPECT_EQ(wrapped.Message(), "failed to create Docker client");
  // Must be fatal, because the next check dereferences the cause.
  ASSERT_NE(wrapped.Cause(), nullptr);
  EXPECT_EQ(wrapped.Cause()->Message(), io.Message());

  // The verb follows "err=" and not ": ", so the format does not have the ending that splits
  // message from cause, and the text must still come out whole.
  base::Error inner = Errorf("failed to read %v directory: err=%w", "/rootfs/proc", io);
  EXPECT_EQ(inner.Text(), "failed to read /rootfs/proc directory: err=open /proc: no such file");
  EXPECT_EQ(Sprintf("%v", inner), inner.Text());

  // Without operands the cause pointer handed to ErrorfArgs stays null.
  base::Error plain = Errorf("PPID not found in status content");
  EXPECT_EQ(plain.Text(), "PPID not found in status content");
  EXPECT_EQ(plain.Cause(), nullptr);
}

}  // namespace
}  // namespace platform::format
