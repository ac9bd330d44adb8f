/*
 * Table tests that pin how text becomes a quantity and how it is written back. One table runs
 * accepted forms through ParseQuantity, compares the canonical text, the whole value and the
 * thousandths, then parses the canonical text again. A second list holds text that must be
 * refused, and a last test covers the default-constructed value.
 */
#include "platform/kube/quantity.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <limits>

namespace platform::kube {
namespace {

// Expected result where a number does not fit in int64_t: "1E" is 10^18 and fits, but its 10^21
// thousandths do not, so MilliValue stops here.
constexpr int64_t kMax = std::numeric_limits<int64_t>::max();

// Value and MilliValue round away from zero: "250m" gives 1, "-1.5" gives -2 and "1500u" gives 2
// thousandths. The canonical text takes the largest suffix that leaves a whole number, so 15000
// becomes "15k" but 1500 stays.
TEST(Quantity, ParsesAndWritesCanonicalText) {
  struct Case {
    const char* in;
    const char* canonical;
    int64_t value;
    int64_t milli;
  };
  // Forms as the Kubernetes API documents them for resource requests and node capacity.
  const Case cases[] = {
      {"2", "2", 2, 2000},
      {"250m", "250m", 1, 250},
      {"0.25", "250m", 1, 250},
      {"1.5", "1500m", 2, 1500},
      {".5", "500m", 1, 500},
      {"1.G", "1G", 1000000000, 1000000000000},
      {"+1k", "1k", 1000, 1000000},
      {"1000", "1k", 1000, 1000000},
      {"1500", "1500", 1500, 1500000},
      {"15000", "15k", 15000, 15000000},
      {"100M", "100M", 100000000, 100000000000},
      {"1E", "1E", 1000000000000000000, kMax},
      {"1n", "1n", 1, 1},
      {"1500u", "1500u", 1, 2},
      {"0.0000000001", "1n", 1, 1},
      {"1.0000000001", "1000000001n", 2, 1001},
      {"16318540Ki", "16318540Ki", 16710184960, 16710184960000},
      {"1024Ki", "1Mi", 1048576, 1048576000},
      {"2048Mi", "2Gi", 2147483648, 2147483648000},
      {"1.5Gi", "1536Mi", 1610612736, 1610612736000},
      {"1.5Ki", "1536", 1536, 1536000},
      {"0.5Ki", "512", 512, 512000},
      {"1000Ki", "1000Ki", 1024000, 1024000000},
      {"10Ei", "9223372036854775807", kMax, kMax},
      {"1e3", "1e3", 1000, 1000000},
      {"1E3", "1e3", 1000, 1000000},
      {"1.5e3", "1500", 1500, 1500000},
      {"1e-3", "1e-3", 1, 1},
      {"12e+6", "12e6", 12000000, 12000000000},
      {"100000000000000000000", "100E", kMax, kMax},
      {"-1.5", "-1500m", -2, -1500},
      {"-2048Ki", "-2Mi", -2097152, -2097152000},
      {"-0.5Ki", "-512", -512, -512000},
      {"0", "0", 0, 0},
      {"0.000", "0", 0, 0},
      {"-0", "0", 0, 0},
      {"0Mi", "0", 0, 0},
      {"00012", "12", 12, 12000},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    auto q = ParseQuantity(c.in);
    ASSERT_TRUE(q.ok()) << q.error().Text();
    EXPECT_EQ(q->ToString(), c.canonical);
    EXPECT_EQ(q->Value(), c.value);
    EXPECT_EQ(q->MilliValue(), c.milli);
    // The canonical text must be a fixed point: parsing it gives an equal quantity that writes the
    // same text.
    auto again = ParseQuantity(q->ToString());
    ASSERT_TRUE(again.ok());
    EXPECT_TRUE(again->Equals(*q));
    EXPECT_EQ(again->ToString(), c.canonical);
  }
}

TEST(Quantity, RejectsMalformedText) {
  // Suffixes are case-sensitive, so "1K" and "1ki" fail, and blanks are not trimmed.
  for (const char* in : {"", "abc", "1x", "1Kb", "1K", "1e", "1e3.5", "1.2.3", "--1", "1 ", " 1",
                         "Ki", "+", ".", "1e99999999999", "1m5", "1ki"}) {
    SCOPED_TRACE(in);
    auto q = ParseQuantity(in);
    ASSERT_FALSE(q.ok());
    EXPECT_THAT(q.error().Text(), ::testing::HasSubstr("quantity \"" + std::string(in) + "\""));
  }
}

TEST(Quantity, DefaultIsZero) {
  Quantity q;
  EXPECT_TRUE(q.IsZero());
  EXPECT_EQ(q.ToString(), "0");
  EXPECT_EQ(q.Value(), 0);
  EXPECT_EQ(q.MilliValue(), 0);
  EXPECT_EQ(q.format(), Quantity::Format::kDecimalSI);
}

}  // namespace
}  // namespace platform::kube
