/*
 * Runs the poller against a fake configuration service on the loopback address and checks the
 * request bytes, the delivered maps, the stored file time and the pauses. Most tests call PollOnce
 * directly, so one cycle runs on the test's own thread and its result can be checked at once. Only
 * the retry test starts the poll task and has to wait for its effects. A recording observer
 * collects what is delivered in either case.
 */
#include "node/agent/confbase/confbase.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "tests/support/confbase/fake_confbase.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::confbase {
namespace {

using namespace std::chrono_literals;
using tests::support::confbase::Bytes;
using tests::support::confbase::FakeConfbase;

// Access-key texts: the first names project 1234, the second project 2; "x1" parses to project
// code 0 and "z1" does not parse.
constexpr char kKey1234[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";
constexpr char kKey2[] = "72623842526232576";

// The two pauses are far apart, 20 ms and 10 s, so a test can tell from the timing which one the
// poller chose.
Poller::Options Fast() {
  return {.success_pause = 10s, .failure_pause = 20ms, .connect_timeout = 1s, .reply_limit = 2s};
}

// Records every delivered map.
struct Deliveries {
  // Needed when the poll task delivers while the test thread counts.
  std::mutex mu;
  std::vector<std::shared_ptr<const NamespaceMap>> maps;
  Observer Observe() {
    return [this](std::shared_ptr<const NamespaceMap> m) {
      std::lock_guard lock(mu);
      maps.push_back(std::move(m));
    };
  }
  size_t Count() {
    std::lock_guard lock(mu);
    return maps.size();
  }
};

TEST(Poller, FirstRequestIsTheFortyEightByteFrame) {
  FakeConfbase service;
  // An answer with "ok" false is enough here: the cycle succeeds, and only the request matters.
  service.SetReply(FakeConfbase::MakeReply(false, std::nullopt, std::nullopt));
  Poller poller(Fast());
  poller.SetTarget("127.0.0.1", service.port());
  ASSERT_TRUE(poller.PollOnce().ok());
  ASSERT_EQ(service.RawRequests().size(), 1u);
  // The length is given because the text holds zero bytes, where a plain C string would end. The
  // literal is split before "cmd" and "filetime" because c and f are hex digits and would be read
  // as part of the escape before them. The header's length is 0x2A = 42, and with the 6 header
  // bytes that makes 48.
  std::string want(
      "\xCA\xFE\x00\x00\x00\x2A\x50\x01\x03\x03"
      "cmd\x32\x03get\x02id\x32\x0E"
      "kube_namespace\x08"
      "filetime\x14\x00",
      48);
  EXPECT_EQ(service.RawRequests()[0], Bytes(want.begin(), want.end()));
}

TEST(Poller, DeliversProjectsOfParsableKeysAndMovesFileTime) {
  // Set up before the first poll, so that the key checks at the end cover the log lines of both
  // cycles.
  tests::support::CapturedLines lines;
  FakeConfbase service;
  service.SetReply(FakeConfbase::MakeReply(
      true, {{{"ns-a", kKey1234}, {"ns-b", kKey2}, {"empty", ""}, {"zero", "x1"}, {"bad", "z1"}}},
      77));
  Poller poller(Fast());
  poller.SetTarget("127.0.0.1", service.port());
  Deliveries got;
  poller.AddObserver(got.Observe());
  ASSERT_TRUE(poller.PollOnce().ok());
  ASSERT_EQ(got.Count(), 1u);
  // Two of the five entries remain: the empty key, the one with project code 0 and the one that
  // does not parse are left out.
  NamespaceMap want = {
      {"ns-a", {1234, common::util::hash::Hash64Str(kKey1234)}},
      {"ns-b", {2, common::util::hash::Hash64Str(kKey2)}},
  };
  EXPECT_EQ(*got.maps[0], want);
  EXPECT_EQ(poller.LastFileTime(), 77);

  ASSERT_TRUE(poller.PollOnce().ok());
  // Index 1 is the second request, which must carry the file time of the first reply.
  EXPECT_EQ(service.Requests()[1]->GetLong("filetime"), 77);
  EXPECT_EQ(lines.Text().find(kKey1234), std::string::npos);
  EXPECT_EQ(lines.Text().find(kKey2), std::string::npos);
}

// A config without entries is still an answer: observers get an empty map, which replaces the one
// they had. A reply without any config delivers nothing.
TEST(Poller, EmptyConfigDeliversAnEmptyMap) {
  FakeConfbase service;
  service.SetReply(
      FakeConfbase::MakeReply(true, std::vector<std::pair<std::string, std::string>>{}, 5));
  Poller poller(Fast());
  poller.SetTarget("127.0.0.1", service.port());
  Deliveries got;
  poller.AddObserver(got.Observe());
  ASSERT_TRUE(poller.PollOnce().ok());
  ASSERT_EQ(got.Count(), 1u);
  EXPECT_TRUE(got.maps[0]->empty());
}

TEST(Poller, RepliesWithoutAMapChangeNothing) {
  auto not_a_map = common::value::NewMapValue();
  not_a_map->Put("ok", std::make_shared<common::value::BoolValue>(true));
  // The right key with a value of the wrong type: a text where a map is expected.
  not_a_map->PutString("config", kKey1234);
  not_a_map->PutLong("filetime", 9);
  struct Case {
    const char* name;
    std::shared_ptr<common::value::MapValue> reply;  // null: raw bytes
    std::string raw;
    bool ok;
  } cases[] = {
      {"no filetime", FakeConfbase::MakeReply(true, {{{"ns", kKey2}}}, std::nullopt), "", true},
      {"ok false", FakeConfbase::MakeReply(false, {{{"ns", kKey2}}}, 9), "", true},
      {"no config", FakeConfbase::MakeReply(true, std::nullopt, 9), "", true},
      {"length 0", nullptr, std::string("\xCA\xFE\x00\x00\x00\x00", 6), true},
      {"config not a map", not_a_map, "", false},
      {"body not a map", nullptr, std::string("\xCA\xFE\x00\x00\x00\x02\x32\x00", 8), false},
      {"2 GiB blob claim", nullptr,
       std::string("\xCA\xFE\x00\x00\x00\x0B\x50\x01\x01\x01k\x3C\xFE\x7F\xFF\xFF\xFF", 17), false},
      {"cut short", nullptr, std::string("\xCA\xFE\x00\x00\x00\x10\x50", 7), false},
  };
  // In the rows with ok true the service answered but had no map to give; the others are errors.
  // Either way nothing is delivered and the file time stays 0. In "cut short" the header announces
  // 0x10 = 16 bytes and only one follows.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new service and poller per row, so no reply or file time carries over.
    FakeConfbase service;
    if (c.reply != nullptr) {
      service.SetReply(c.reply);
    } else {
      service.SetRaw(Bytes(c.raw.begin(), c.raw.end()));
    }
    Poller poller(Fast());
    poller.SetTarget("127.0.0.1", service.port());
    Deliveries got;
    poller.AddObserver(got.Observe());
    EXPECT_EQ(poller.PollOnce().ok(), c.ok);
    EXPECT_EQ(got.Count(), 0u);
    EXPECT_EQ(poller.LastFileTime(), 0);
  }
}

TEST(Poller, SilentServiceFailsAtTheReplyLimit) {
  FakeConfbase service;
  service.SetMode(FakeConfbase::Mode::kSilent);
  auto options = Fast();
  // Shortens the 2 s limit of Fast so that the test ends quickly.
  options.reply_limit = 100ms;
  Poller poller(options);
  poller.SetTarget("127.0.0.1", service.port());
  auto s = poller.PollOnce();
  ASSERT_FALSE(s.ok());
  EXPECT_EQ(s.error().Text(), "i/o timeout");
}

TEST(Poller, RetriesSoonAfterFailureAndWaitsAfterSuccess) {
  tests::support::CapturedLines lines;
  FakeConfbase service;
  service.SetMode(FakeConfbase::Mode::kClose);
  Poller poller(Fast());
  poller.SetTarget("127.0.0.1", service.port());
  Deliveries got;
  poller.AddObserver(got.Observe());
  poller.Start();
  // Failed cycles are about 20 ms apart, so three requests fit well within 5 s.
  ASSERT_TRUE(service.WaitForRequests(3, 5s));
  service.SetReply(FakeConfbase::MakeReply(true, {{{"ns", kKey2}}}, 1));
  // Waits up to 500 x 10 ms = 5 s, since the delivery happens on the poll task.
  for (int i = 0; i < 500 && got.Count() == 0; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_EQ(got.Count(), 1u);
  // After the success the next cycle is 10 s away.
  size_t seen = service.Requests().size();
  // 300 ms would hold about 15 failure pauses, so a poller that took the short pause after a
  // success would be noticed.
  EXPECT_FALSE(service.WaitForRequests(seen + 1, 300ms));
  // Two spaces, because the logged text ends in one and the log call adds another between its
  // arguments.
  EXPECT_NE(lines.Text().find("connect confbase agent  EOF"), std::string::npos);
  EXPECT_NE(lines.Text().find("connect confbase step -3"), std::string::npos);
}

TEST(Poller, UnreachableServiceIsAFailure) {
  uint16_t port;
  {
    // Borrows a port number from a service that is gone by the time the poller dials it.
    FakeConfbase gone;
    port = gone.port();
  }
  Poller poller(Fast());
  poller.SetTarget("127.0.0.1", port);
  EXPECT_FALSE(poller.PollOnce().ok());
}

}  // namespace
}  // namespace agent::confbase
