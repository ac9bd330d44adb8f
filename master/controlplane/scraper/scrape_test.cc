/*
 * Exercises the scraper's path from response body to lookup: parsing a body, fetching many
 * targets, merging their samples by metric name, publishing the merged map in a cache, and
 * repeating cycles on a timer. Inputs are literal or generated texts and the fetchers are lambdas,
 * so no test opens a connection. The expected values pin down details that callers can depend on,
 * such as label order, finishing order and the exact refusal messages. The fetching and timer
 * tests rely on real sleeps, so their outcome depends on the scheduling of the machine.
 */
#include "master/controlplane/scraper/scrape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/prom/text_parser.h"

namespace controlplane::scraper {
namespace {

using platform::prom::LabelPair;
using ::testing::ElementsAre;

// The url later becomes the value of the instance label that merging adds. A parse failure is
// recorded but does not end the test, because the ASSERT macros cannot be used in a function that
// returns a value.
MetricsData Parsed(const std::string& url, const std::string& text) {
  MetricsData d{url, {}};
  EXPECT_TRUE(platform::prom::ParseText(text, d.Metrics).ok());
  return d;
}

TEST(Merge, AppendsInstanceLastAndConcatenatesInArrivalOrder) {
  std::vector<MetricsData> results;
  results.push_back(
      Parsed("https://b:1/metrics", "# TYPE up gauge\nup{instance=\"own\"} 1\nup 2\n"));
  results.push_back(Parsed("https://a:1/metrics", "# TYPE up counter\nup 3\nonly_a 4\n"));
  platform::prom::FamilyMap merged = mergeMetricsData(std::move(results));
  const auto& up = merged.at("up");
  EXPECT_EQ(up.type, platform::prom::MetricType::kGauge) << "the first result's family stays";
  // Two samples from the first result and one from the second share the name: 2 + 1 = 3, although
  // the second declares another type.
  ASSERT_EQ(up.metrics.size(), 3u);
  EXPECT_THAT(up.metrics[0].labels, ElementsAre(LabelPair{"instance", "own"},
                                                LabelPair{"instance", "https://b:1/metrics"}));
  // With two instance labels on one sample, FindLabel gives the later one, so the added url wins
  // over "own".
  EXPECT_EQ(*up.metrics[0].FindLabel("instance"), "https://b:1/metrics");
  EXPECT_EQ(up.metrics[2].value, 3);
  EXPECT_EQ(*up.metrics[2].FindLabel("instance"), "https://a:1/metrics");
  EXPECT_EQ(merged.at("only_a").metrics.size(), 1u);
}

TEST(Cache, PublishedListsOutliveNewerCaches) {
  Cache cache;
  // Starts as true so that the false below proves that Find wrote it.
  bool found = true;
  EXPECT_TRUE(cache.Find("up", found).empty());
  EXPECT_FALSE(found);
  std::vector<MetricsData> one;
  one.push_back(Parsed("u", "up 1\n"));
  cache.SetCache(mergeMetricsData(std::move(one)));
  MetricList held = cache.Find("up", found);
  EXPECT_TRUE(found);
  // Replaces the whole map with an empty one. The list taken before must keep its sample although
  // the cache no longer has it.
  cache.SetCache({});
  ASSERT_EQ(held.size(), 1u);
  EXPECT_EQ(held.begin()->value, 1);
  EXPECT_TRUE(cache.Find("up", found).empty());
}

// "slow" is listed before "fast" but sleeps 100 ms, so results in argument order would fail the
// checks. Three targets give two results, because nullopt leaves no placeholder.
TEST(FetchAll, ResultsComeInFinishingOrderAndFailuresDeliverNothing) {
  std::vector<MetricsData> got =
      FetchAll({"slow", "fail", "fast"}, [](const std::string& url) -> std::optional<MetricsData> {
        if (url == "fail") return std::nullopt;
        if (url == "slow") std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return MetricsData{url, {}};
      });
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].Url, "fast");
  EXPECT_EQ(got[1].Url, "slow");
  EXPECT_TRUE(
      FetchAll({}, [](const std::string&) { return std::optional<MetricsData>(); }).empty());
}

TEST(RunPeriodically, CyclesNeverOverlapAndMissedFiringsCollapse) {
  using namespace std::chrono;
  std::vector<steady_clock::time_point> starts;
  std::vector<steady_clock::time_point> ends;
  std::atomic<bool> inside{false};
  bool overlapped = false;
  std::stop_source stop;
  auto t0 = steady_clock::now();
  RunPeriodically(milliseconds(50), stop.get_token(), [&] {
    // exchange returns the former value, so true here means that another cycle was still inside.
    overlapped |= inside.exchange(true);
    starts.push_back(steady_clock::now());
    // The second cycle outlasts three periods: one firing waits, the others are dropped.
    if (starts.size() == 2) std::this_thread::sleep_for(milliseconds(170));
    if (starts.size() == 5) stop.request_stop();
    inside = false;
    ends.push_back(steady_clock::now());
  });
  EXPECT_FALSE(overlapped);
  // The stop request comes from within the fifth cycle, so that one completes and no sixth may
  // start.
  ASSERT_EQ(starts.size(), 5u);
  auto ms = [](steady_clock::duration d) { return duration_cast<milliseconds>(d).count(); };
  // Taking the first cycle at 0 ms, the second runs from about 50 to 220. The firing at 100 waits
  // and starts the third cycle at 220, those at 150 and 200 are dropped, and the fourth and fifth
  // cycles fall on 250 and 300. The lower bounds allow 5 ms less.
  EXPECT_GE(ms(starts[1] - t0), 45);
  EXPECT_LT(ms(starts[2] - ends[1]), 20) << "the waiting firing starts the next cycle at once";
  EXPECT_GE(ms(starts[3] - t0), 245) << "then the timer's own grid resumes";
  // On the grid too: a late start of the fourth cycle must not pull the fifth forward.
  EXPECT_GE(ms(starts[4] - t0), 295);
}

TEST(ParseExposition, BrokenBodyKeepsOnlyCompleteLines) {
  const std::string text = "# TYPE a counter\na_total 12\n# TYPE b counter\nb_total 1";
  struct Case {
    const char* name;
    bool broken;
    size_t families;
    bool parsed_ok;
  } cases[] = {
      // Cut short after "1" of 122: the value must not be taken as 1.
      {"broken", true, 1, true},
      {"ended cleanly without a final line feed", false, 2, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    platform::httpclient::Response r;
    r.body = text;
    // With an error set, the unfinished last line is left out before parsing. Family b then has
    // its TYPE line but no sample and is not counted, which leaves 1 family instead of 2.
    if (c.broken) r.body_error = base::Error("read body: partial message");
    Exposition e = ParseExposition(r);
    EXPECT_EQ(e.families.size(), c.families);
    EXPECT_EQ(e.parsed.ok(), c.parsed_ok);
    EXPECT_FALSE(e.refused);
  }
  EXPECT_EQ(CompleteLines("no line feed"), "");
  EXPECT_EQ(CompleteLines("a 1\nb"), "a 1\n");
}

TEST(ParseExposition, AnswerPastABoundFailsTheTarget) {
  platform::httpclient::Response big;
  big.body = "a 1\n";
  big.body_error = base::Error("response body exceeds 10 bytes");
  // This flag separates the case from a merely broken body: the complete line "a 1" would parse,
  // yet nothing of it is kept.
  big.over_limit = true;
  Exposition e = ParseExposition(big);
  ASSERT_TRUE(e.refused);
  EXPECT_EQ(e.refused->Message(), "response body exceeds 10 bytes");
  EXPECT_TRUE(e.families.empty());

  platform::httpclient::Response many;
  // The <= makes one sample more than the bound. Each sample has its own line, so the error names
  // line kMaxScrapeSamples + 1.
  for (size_t i = 0; i <= kMaxScrapeSamples; ++i) many.body += "m{i=\"" + std::to_string(i) + "\"} 1\n";
  e = ParseExposition(many);
  ASSERT_TRUE(e.refused);
  EXPECT_EQ(e.refused->Message(), "text format parsing error in line " +
                                      std::to_string(kMaxScrapeSamples + 1) + ": more than " +
                                      std::to_string(kMaxScrapeSamples) + " samples");
  EXPECT_TRUE(e.families.empty());
  // The last "m{" begins the last line, so cutting there removes exactly one sample.
  many.body.resize(many.body.rfind("m{"));  // exactly the bound
  EXPECT_FALSE(ParseExposition(many).refused);
}

// The limit of 256 counts raw bytes and applies before the final line feed is dropped. 255 x's and
// two line feeds are 257 bytes: the cut leaves one line feed, which is escaped and followed by the
// dots. A body within the limit loses its final line feed instead.
TEST(LoggedBody, ShortEscapedExcerpt) {
  struct Case {
    std::string body, logged;
  } cases[] = {
      {"Unauthorized\n", "Unauthorized"},
      {"a 1\n<html>\x1b[31m\r\n\t\x7f\xc3\xa9\n", "a 1\\n<html>\\x1b[31m\\r\\n\\t\\x7f\\xc3\\xa9"},
      {std::string(300, 'x'), std::string(256, 'x') + "..."},
      {std::string(255, 'x') + "\n\n", std::string(255, 'x') + "\\n..."},
      {"", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.logged);
    EXPECT_EQ(LoggedBody(c.body), c.logged);
  }
}

}  // namespace
}  // namespace controlplane::scraper
