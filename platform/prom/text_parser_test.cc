/*
 * Tests of the exposition parser on short texts written in place and on one stored etcd scrape.
 * MustParse serves text that has to succeed, while the tests of malformed and bounded input call
 * ParseText themselves, since they check the status and what else the call leaves behind. Names
 * turns the map into its sorted key list, so one comparison shows both missing and surplus
 * families.
 */
#include "platform/prom/text_parser.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace platform::prom {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

// Uses EXPECT because a fatal ASSERT works only in functions returning void; after a failure the
// families read so far still come back.
FamilyMap MustParse(std::string_view text) {
  FamilyMap families;
  base::Status s = ParseText(text, families);
  EXPECT_TRUE(s.ok()) << s.error().Text();
  return families;
}

std::vector<std::string> Names(const FamilyMap& families) {
  std::vector<std::string> names;
  for (const auto& [name, f] : families) names.push_back(name);
  return names;
}

// After the C++ literal halves the backslashes, the parser sees two escapes, which must give one
// backslash and one line feed. The comment, the empty line and the blanks before "# TYPE" must not
// disturb the result.
TEST(TextParser, HelpAndTypeWithEscapes) {
  FamilyMap f = MustParse(
      "# HELP rpc_total Calls with a \\\\ and a\\nsecond line.\n"
      "# TYPE rpc_total counter\n"
      "rpc_total{method=\"get\"} 12\n"
      "# a plain comment\n"
      "\n"
      "   # TYPE temp gauge\n"
      "temp -3.5\n");
  ASSERT_EQ(Names(f), (std::vector<std::string>{"rpc_total", "temp"}));
  EXPECT_EQ(f["rpc_total"].help, "Calls with a \\ and a\nsecond line.");
  EXPECT_EQ(f["rpc_total"].type, MetricType::kCounter);
  ASSERT_EQ(f["rpc_total"].metrics.size(), 1u);
  EXPECT_EQ(f["rpc_total"].metrics[0].type, MetricType::kCounter);
  EXPECT_EQ(f["rpc_total"].metrics[0].value, 12);
  EXPECT_THAT(f["rpc_total"].metrics[0].labels, ElementsAre(LabelPair{"method", "get"}));
  EXPECT_EQ(f["temp"].type, MetricType::kGauge);
  EXPECT_EQ(f["temp"].metrics[0].value, -3.5);
}

// Blanks may stand around names, "=", commas and braces, a comma may end the list, and "{}" means
// no labels. Without a TYPE line the three samples form one untyped family.
TEST(TextParser, LabelEscapesTrailingCommaAndBlanks) {
  FamilyMap f = MustParse(
      "m{a=\"x\\\\y\",b=\"q\\\"uote\" , c = \"line\\nbreak\",} 1\n"
      "m{} 2\n"
      "m\t{ d=\"\" }\t3\n");
  const auto& ms = f["m"].metrics;
  ASSERT_EQ(ms.size(), 3u);
  EXPECT_THAT(ms[0].labels, ElementsAre(LabelPair{"a", "x\\y"}, LabelPair{"b", "q\"uote"},
                                        LabelPair{"c", "line\nbreak"}));
  EXPECT_THAT(ms[1].labels, IsEmpty());
  EXPECT_THAT(ms[2].labels, ElementsAre(LabelPair{"d", ""}));
  EXPECT_EQ(ms[2].value, 3);
  EXPECT_EQ(f["m"].type, MetricType::kUntyped);
}

TEST(TextParser, ValuesAndTimestamps) {
  FamilyMap f = MustParse("v 1.5e3 1700000000000\nv NaN\nv +Inf -12\nv -Inf");
  ASSERT_EQ(f["v"].metrics.size(), 4u);
  EXPECT_EQ(f["v"].metrics[0].value, 1500);
  EXPECT_EQ(f["v"].metrics[0].timestamp_ms, 1700000000000);
  EXPECT_TRUE(std::isnan(f["v"].metrics[1].value));
  EXPECT_FALSE(f["v"].metrics[1].timestamp_ms.has_value());
  EXPECT_EQ(f["v"].metrics[2].value, HUGE_VAL);
  EXPECT_EQ(f["v"].metrics[2].timestamp_ms, -12);
  EXPECT_EQ(f["v"].metrics[3].value, -HUGE_VAL) << "a last line without a line end is read";
}

// Lines of the two label sets alternate, and first appearance sets the order: get, then put.
// Folding must take out "le", or each bucket would make a metric of its own. The put set has no
// sum line, so its sum stays 0, and its bucket text "2.0" is read as 2.
TEST(TextParser, HistogramFoldsBucketsSumAndCountPerLabelSet) {
  FamilyMap f = MustParse(
      "# TYPE d histogram\n"
      "d_bucket{op=\"get\",le=\"0.005\"} 1\n"
      "d_bucket{op=\"put\",le=\"0.005\"} 0\n"
      "d_bucket{op=\"get\",le=\"1.048576e+06\"} 3\n"
      "d_bucket{op=\"get\",le=\"+Inf\"} 4\n"
      "d_sum{op=\"get\"} 0.25\n"
      "d_count{op=\"get\"} 4\n"
      "d_bucket{op=\"put\",le=\"+Inf\"} 2.0\n"
      "d_count{op=\"put\"} 2\n");
  const MetricFamily& d = f["d"];
  ASSERT_EQ(Names(f), std::vector<std::string>{"d"});
  ASSERT_EQ(d.metrics.size(), 2u);
  EXPECT_THAT(d.metrics[0].labels, ElementsAre(LabelPair{"op", "get"}));
  EXPECT_EQ(d.metrics[0].type, MetricType::kHistogram);
  EXPECT_EQ(d.metrics[0].histogram,
            (Histogram{4, 0.25, {{0.005, 1}, {1048576, 3}, {HUGE_VAL, 4}}}));
  EXPECT_EQ(d.metrics[1].histogram, (Histogram{2, 0, {{0.005, 0}, {HUGE_VAL, 2}}}));
}

TEST(TextParser, SummaryFoldsQuantiles) {
  FamilyMap f = MustParse(
      "# TYPE go_gc_duration_seconds summary\n"
      "go_gc_duration_seconds{quantile=\"0\"} 3.0447e-05\n"
      "go_gc_duration_seconds{quantile=\"1\"} NaN\n"
      "go_gc_duration_seconds_sum 7.5392e-05\n"
      "go_gc_duration_seconds_count 2\n"
      "after 1\n");
  // Both quantile lines lose their "quantile" label and so join the sum and count lines, whose
  // label set is empty too.
  const Metric& m = f["go_gc_duration_seconds"].metrics.at(0);
  EXPECT_EQ(m.type, MetricType::kSummary);
  EXPECT_EQ(m.summary.sample_count, 2u);
  EXPECT_EQ(m.summary.sample_sum, 7.5392e-05);
  ASSERT_EQ(m.summary.quantiles.size(), 2u);
  EXPECT_EQ(m.summary.quantiles[0].value, 3.0447e-05);
  EXPECT_TRUE(std::isnan(m.summary.quantiles[1].value));
  EXPECT_EQ(f.count("after"), 1u);
}

// "a" comes back after "b" with other labels and joins the first "a" family as a second metric;
// "lonely" has only HELP text and is removed.
TEST(TextParser, RegroupedFamilyIsMergedAndEmptyFamiliesDropped) {
  FamilyMap f = MustParse(
      "# HELP lonely never sampled\n"
      "a 1\n"
      "b 2\n"
      "a{x=\"y\"} 3\n");
  EXPECT_EQ(Names(f), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(f["a"].metrics.size(), 2u);
}

TEST(TextParser, EmptyBodyGivesNothing) {
  FamilyMap f = MustParse("");
  EXPECT_THAT(f, IsEmpty());
  f = MustParse("\n\n  \n");
  EXPECT_THAT(f, IsEmpty());
}

TEST(TextParser, MalformedInputKeepsCompletedFamilies) {
  const std::string good = "# TYPE one gauge\none 1\n# TYPE two counter\ntwo{a=\"b\"} 2\n";
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> kept;
    const char* message;
  };
  // Where the bad line names a known family, that family goes with its good samples: a bad "two"
  // line leaves only "one", and a second TYPE for "one" leaves only "two". A bad line that names a
  // new family costs no finished one.
  const std::vector<Case> cases = {
      {"garbage line", good + "this is garbage\n", {"one", "two"}, "line 5: invalid value"},
      {"bad sample in the current family", good + "two{a=\"c\"} x\n", {"one"}, "line 5"},
      {"html page", "<html><body>502</body></html>\n", {}, "invalid metric name"},
      {"unauthorized", "Unauthorized\n", {}, "expected a value after metric name"},
      {"json status", "{\"kind\":\"Status\",\"code\":403}\n", {}, "invalid metric name"},
      {"duplicate label",
       good + "three{a=\"1\",a=\"2\"} 1\n",
       {"one", "two"},
       "duplicate label name \"a\""},
      {"unterminated label value", good + "three{a=\"1} 1\n", {"one", "two"}, "unterminated"},
      {"bad escape", "x{a=\"\\t\"} 1\n", {}, "invalid escape sequence"},
      {"missing equals", "x{a \"1\"} 1\n", {}, "expected \"=\""},
      {"unknown type", good + "# TYPE three meter\n", {"one", "two"}, "unknown metric type"},
      {"second type", good + "# TYPE one gauge\n", {"two"}, "second TYPE line"},
      {"second help", "# HELP h a\n# HELP h b\nh 1\n", {}, "second HELP line"},
      {"type after samples", "s 1\n# TYPE s gauge\n", {}, "after its samples"},
      {"trailing text", "t 1 2 3\n", {}, "unexpected text after the timestamp"},
      {"bad timestamp", "t 1 2.5\n", {}, "invalid timestamp"},
      {"bucket without le", "# TYPE h histogram\nh_bucket 1\n", {}, "missing label \"le\""},
      {"fractional count", "# TYPE h histogram\nh_bucket{le=\"1\"} 1.5\n", {}, "count value"},
      {"negative count", "# TYPE h histogram\nh_count -1\n", {}, "count value"},
      {"nan count", "# TYPE h summary\nh_count NaN\n", {}, "count value"},
      {"huge count", "# TYPE h summary\nh_count 1e30\n", {}, "count value"},
      {"bare histogram sample", "# TYPE h histogram\nh 1\n", {}, "suffix"},
      {"crlf line end", "c 1\r\n", {}, "invalid value"},
      {"hexadecimal value", "c 0x1p3\n", {}, "invalid value"},
      {"doubled sign", "c +-1\n", {}, "invalid value"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FamilyMap f;
    base::Status s = ParseText(c.text, f);
    ASSERT_FALSE(s.ok());
    EXPECT_THAT(s.error().Text(), HasSubstr(c.message));
    EXPECT_EQ(Names(f), c.kept);
  }
}

TEST(TextParser, SampleBoundEndsTheParse) {
  const std::string text = "# TYPE a counter\na_total 1\na_total{x=\"1\"} 2\n# HELP b x\nb 3\n";
  struct Case {
    size_t max_samples;
    bool limited;
  } cases[] = {{0, false}, {3, false}, {2, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.max_samples);
    FamilyMap families;
    // Starts as the opposite of the expected value, so the check passes only if ParseText writes
    // it.
    bool limited = !c.limited;
    base::Status s = ParseText(text, families, {.max_samples = c.max_samples}, limited);
    EXPECT_EQ(limited, c.limited);
    EXPECT_EQ(s.ok(), !c.limited);
    if (c.limited) {
      EXPECT_EQ(s.error().Message(), "text format parsing error in line 5: more than 2 samples");
    }
  }
}

TEST(TextParser, RealEtcdExposition) {
  std::ifstream in(std::string(QX_SOURCE_DIR) + "/platform/prom/testdata/etcd_metrics.txt");
  ASSERT_TRUE(in) << "fixture missing";
  std::stringstream body;
  body << in.rdbuf();
  FamilyMap f = MustParse(body.str());
  // Checked before the f[...] reads, since operator[] would add a missing name and change the
  // size.
  EXPECT_EQ(f.size(), 122u);
  EXPECT_EQ(f["etcd_server_has_leader"].type, MetricType::kGauge);
  EXPECT_EQ(f["etcd_server_has_leader"].metrics.at(0).value, 1);
  EXPECT_EQ(f["etcd_server_leader_changes_seen_total"].type, MetricType::kCounter);
  // The type comes from the TYPE line and is not inferred from the name, so a "_total" name can be
  // a gauge.
  EXPECT_EQ(f["etcd_server_proposals_committed_total"].type, MetricType::kGauge);
  EXPECT_EQ(f["go_gc_duration_seconds"].type, MetricType::kSummary);
  int histograms = 0;
  for (const auto& [name, family] : f) {
    if (family.type != MetricType::kHistogram) continue;
    ++histograms;
    // Bucket counts are cumulative, so the last bucket, with bound +Inf, takes in every sample and
    // must equal the separate count line. A bucket or count folded into the wrong label set would
    // break this.
    for (const Metric& m : family.metrics) {
      SCOPED_TRACE(name);
      ASSERT_FALSE(m.histogram.buckets.empty());
      EXPECT_EQ(m.histogram.buckets.back().upper_bound, HUGE_VAL);
      EXPECT_EQ(m.histogram.buckets.back().cumulative_count, m.histogram.sample_count);
    }
  }
  EXPECT_EQ(histograms, 18);
}

}  // namespace
}  // namespace platform::prom
