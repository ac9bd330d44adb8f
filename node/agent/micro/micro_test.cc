/*
 * Runs a real Server on a free loopback port and talks to it through client connections, so
 * framing, parsing, storing and replying are exercised together. The fixture puts plain maps in
 * place of the container caches and a settable time in place of the clock. A typical test reports
 * a container, sends a registration, reads the reply and then looks at what reached the request
 * map. Others send broken bytes or drop connections and then check that a new connection is still
 * answered.
 */
#include "node/agent/micro/micro.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/counter/host_facts.h"
#include "node/agent/io/map_frame.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::micro {
namespace {

using namespace std::chrono_literals;
using common::value::MapValue;

// The container caches as plain maps.
struct FakeCaches {
  // Guards both maps, because the server's connection tasks call the bound functions while the
  // test thread reads the results.
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const MapValue>> requests;
  std::map<std::string, std::shared_ptr<const MapValue>> figures;
  // The returned functions capture this object by pointer, so it must outlive the server that
  // holds them.
  Caches Bind() {
    return {
        .store_request =
            [this](const std::string& id, std::shared_ptr<const MapValue> r) {
              std::lock_guard lock(mu);
              requests[id] = std::move(r);
            },
        .figures = [this](const std::string& id) -> std::shared_ptr<const MapValue> {
          std::lock_guard lock(mu);
          auto it = figures.find(id);
          return it == figures.end() ? nullptr : it->second;
        },
    };
  }
  std::shared_ptr<const MapValue> Request(const std::string& id) {
    std::lock_guard lock(mu);
    auto it = requests.find(id);
    return it == requests.end() ? nullptr : it->second;
  }
};

// A null `container_id` leaves the key out altogether, which is a different request from one with
// an unknown id.
std::shared_ptr<MapValue> Regist(const char* container_id, bool micro = true) {
  auto m = common::value::NewMapValue();
  m->PutString("cmd", "regist");
  m->Put("kube.micro", std::make_shared<common::value::BoolValue>(micro));
  if (container_id != nullptr) m->PutString("container_id", container_id);
  m->PutString("oname", "app-1");
  return m;
}

class MicroServerTest : public testing::Test {
 protected:
  // Port 0 lets the system pick a free port, which tests then read from port(). The clock reads
  // now_, so a test can pass ten minutes without sleeping.
  void SetUp() override {
    server_ = std::make_unique<Server>(Server::Options{.port = 0}, caches_.Bind(),
                                       [this] { return now_.load(); });
    ASSERT_TRUE(server_->Start().ok());
  }
  // The read deadline turns a reply that never comes into a failed read after 5 s instead of a
  // hung test.
  std::unique_ptr<io::Conn> Connect() {
    auto c = io::Conn::Dial("127.0.0.1", server_->port(), 2s);
    EXPECT_TRUE(c.ok());
    (*c)->SetReadDeadline(io::Conn::Clock::now() + 5s);
    return std::move(*c);
  }
  // The reply's keys in order.
  static std::vector<std::string> Keys(const MapValue& m) { return m.KeyArray(); }
  // Sends the bytes without adding a frame header, so a test can send a broken or partial one.
  void Raw(io::Conn& c, const std::string& bytes) {
    io::NetWriteHelper w(c);
    ASSERT_TRUE(w.WriteBytes(bytes, 1s).ok());
  }

  // Registers `id` on a connection of its own and waits for the reply.
  void RegistOn(const char* id) {
    // Callers look at the stored requests right after this returns, which works only if the server
    // stores or holds a request before it answers.
    auto c = Connect();
    ASSERT_TRUE(io::WriteMapFrame(*c, *Regist(id)).ok());
    ASSERT_TRUE(io::ReadMapFrame(*c).ok());
  }

  // Members are destroyed in reverse order, so server_ goes first and its destructor waits for the
  // connection tasks, which may still use caches_ and now_. Keep server_ last.
  FakeCaches caches_;
  // Atomic because the server's tasks may read the time while the test thread moves it.
  std::atomic<std::chrono::steady_clock::time_point> now_{std::chrono::steady_clock::time_point() +
                                                          1h};
  std::unique_ptr<Server> server_;
};

TEST_F(MicroServerTest, RegistrationWithFiguresCopiesTheCachedValues) {
  auto figures = common::value::NewMapValue();
  figures->Put("cpu_per_quota", common::value::NewFloatValue(12.5f));
  figures->Put("cpu_sys", common::value::NewFloatValue(1.5f));
  figures->Put("cpu_user", common::value::NewFloatValue(2.5f));
  figures->Put("cpu_throttledperiods", common::value::NewLongValue(7));
  figures->Put("cpu_throttledtime", common::value::NewLongValue(8));
  figures->PutLong("cpu_quota", 50000);
  figures->Put("mem_totalrss", common::value::NewLongValue(1 << 20));
  figures->PutLong("mem_failcnt", 3);
  figures->PutLong("mem_limit", 1 << 30);
  figures->Put("mem_maxusage", common::value::NewLongValue(2 << 20));
  // Set before the test connects, since this write takes no lock and the server reads the map once
  // a request arrives.
  caches_.figures["c1"] = figures;
  server_->OnContainerDetected("c1", "ns", "pod", "app");

  auto c = Connect();
  ASSERT_TRUE(io::WriteMapFrame(*c, *Regist("c1")).ok());
  auto reply = io::ReadMapFrame(*c);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  const MapValue& r = **reply;
  // The comparison covers order as well as names: the reply renames figures, for example
  // cpu_throttledperiods becomes throttled_periods and mem_totalrss becomes memory.
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"node.agent.ip", "node.agent.port", "cpu", "cpu_sys",
                                               "cpu_user", "throttled_periods", "throttled_time",
                                               "cpu_period", "cpu_quota", "memory", "failcnt",
                                               "limit", "maxUsage", "metering"}));
  EXPECT_EQ(r.GetString("node.agent.ip"), "127.0.0.1");
  EXPECT_EQ(r.GetLong("node.agent.port"), server_->port());
  // The value types are checked besides the numbers, since a float figure has to stay a float in
  // the reply.
  EXPECT_EQ(r.Get("cpu")->GetValueType(), common::value::kFloatValue);
  EXPECT_FLOAT_EQ(r.GetFloat("cpu"), 12.5f);
  EXPECT_EQ(r.Get("memory")->GetValueType(), common::value::kLongValue);
  // The figures above hold no cpu_period, yet the reply still carries the key, as a decimal 0.
  EXPECT_EQ(r.Get("cpu_period")->GetValueType(), common::value::kDecimalValue);
  EXPECT_EQ(r.GetLong("cpu_period"), 0);
  EXPECT_EQ(r.GetLong("limit"), 1 << 30);
  EXPECT_EQ(r.GetLong("metering"), counter::AvailableCpus());
  ASSERT_NE(caches_.Request("c1"), nullptr);
  EXPECT_EQ(caches_.Request("c1")->GetString("oname"), "app-1");
}

TEST_F(MicroServerTest, RegistrationWithoutFiguresGetsTheNodeAgentOnly) {
  server_->OnContainerDetected("new-container", "ns", "pod", "app");
  auto c = Connect();
  // Three ways to have no figures share one connection: no id at all, a known container without a
  // pack, and an id never reported. The replies are alike; only the storing differs.
  for (const char* id : {static_cast<const char*>(nullptr), "new-container", "made-up"}) {
    SCOPED_TRACE(id == nullptr ? "no container_id" : id);
    ASSERT_TRUE(io::WriteMapFrame(*c, *Regist(id)).ok());
    auto reply = io::ReadMapFrame(*c);
    ASSERT_TRUE(reply.ok()) << reply.error().Text();
    EXPECT_EQ(Keys(**reply), (std::vector<std::string>{"node.agent.ip", "node.agent.port"}));
  }
  // Stored even before the container's first pack, so that pack carries the agent's tags; an
  // id that discovery never reported is not stored.
  EXPECT_NE(caches_.Request("new-container"), nullptr);
  EXPECT_EQ(caches_.Request("made-up"), nullptr);
}

TEST_F(MicroServerTest, RegistrationBeforeDiscoveryIsStoredWhenTheContainerIsReported) {
  RegistOn("early");
  EXPECT_EQ(caches_.Request("early"), nullptr);
  // 30 s is well inside kHeldRegistrationAge, so the held request is still there when the
  // container is reported.
  now_ = now_.load() + 30s;
  server_->OnContainerDetected("early", "ns", "pod", "app");
  ASSERT_NE(caches_.Request("early"), nullptr);
  EXPECT_EQ(caches_.Request("early")->GetString("oname"), "app-1");
}

TEST_F(MicroServerTest, HeldRegistrationsAreBoundedInNumberAndAge) {
  // "old" and the ids after it fill the set; "late" pushes "old" out.
  RegistOn("old");
  now_ = now_.load() + 1s;
  // Runs for i = 0 to 30, which is 31 ids; with "old" that makes the 32 of kHeldRegistrations, so
  // the next new id is one too many.
  for (size_t i = 0; i + 1 < kHeldRegistrations; ++i) {
    RegistOn(("id-" + std::to_string(i)).c_str());
  }
  // The ids of the loop are now 9 min 59 s old, one second under the limit.
  now_ = now_.load() + kHeldRegistrationAge - 1s;
  RegistOn("late");
  struct Case {
    const char* id;
    std::chrono::seconds after;  // from now
    bool stored;
  } cases[] = {
      {"old", 0s, false},                          // pushed out by the bound
      {"id-0", 0s, true},                          // held for just under the age limit
      {"late", kHeldRegistrationAge + 1s, false},  // reported too late
      {"never-registered", 0s, false},
  };
  const auto base = now_.load();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // Times count from `base`, not from the previous case, so the last case sets the clock back
    // after "late" moved it 10 min 1 s ahead.
    now_ = base + c.after;
    server_->OnContainerDetected(c.id, "ns", "pod", "app");
    EXPECT_EQ(caches_.Request(c.id) != nullptr, c.stored);
  }
}

TEST_F(MicroServerTest, OtherRequestsAndEmptyFramesGetNoReply) {
  auto c = Connect();
  auto other = common::value::NewMapValue();
  other->PutString("cmd", "hello");
  // The container is made known so that the missing stored request at the end is due to the false
  // kube.micro flag, not to an unreported id.
  server_->OnContainerDetected("c2", "ns", "pod", "app");
  ASSERT_TRUE(io::WriteMapFrame(*c, *Regist("c2", false)).ok());
  ASSERT_TRUE(io::WriteMapFrame(*c, *other).ok());
  Raw(*c, io::EncodeAgentFrame(""));
  ASSERT_TRUE(io::WriteMapFrame(*c, *Regist(nullptr)).ok());
  // The first frame that comes back answers the last request: the connection stayed open.
  auto reply = io::ReadMapFrame(*c);
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  EXPECT_EQ((*reply)->Size(), 2u);
  EXPECT_EQ(caches_.Request("c2"), nullptr);
}

TEST_F(MicroServerTest, MalformedInputEndsOnlyItsConnection) {
  tests::support::CapturedLines lines;
  auto no_cmd = common::value::NewMapValue();
  no_cmd->PutString("container_id", "c3");
  // The two oversized cases send a 6-byte header and no body, so the server has to refuse on the
  // length alone: 00 10 00 01 is 1048577, one byte over kMaxRequestBytes. Byte strings are built
  // with explicit lengths because a zero byte would otherwise end them. The literal before "cmd"
  // is split because `c` is a hex digit and would be taken into the \x03 escape.
  struct Case {
    const char* name;
    std::string bytes;
    const char* error;
  } cases[] = {
      {"no cmd", io::EncodeAgentFrame(io::EncodeMapBody(*no_cmd)), "request has no cmd property"},
      {"2 GiB frame", std::string("\xCA\xFE\x7F\xFF\xFF\xFF", 6),
       "ILLEGAL MEMORY SIZE REQUEST 2147483647"},
      {"over 1 MiB", std::string("\xCA\xFE\x00\x10\x00\x01", 6),
       "ILLEGAL MEMORY SIZE REQUEST 1048577"},
      {"2 GiB blob in a tiny frame",
       io::EncodeAgentFrame(std::string("\x50\x01\x01\x03"
                                        "cmd\x3C\xFE\x7F\xFF\xFF\xFF",
                                        13)),
       "malformed body"},
      {"not a map", io::EncodeAgentFrame(std::string("\x32\x01x", 3)),
       "body is not a map value (type 50)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops lines left by the previous case, so the search below can match only this one's error.
    lines.Drain();
    auto conn = Connect();
    Raw(*conn, c.bytes);
    uint8_t b;
    auto got = conn->Read(&b, 1);
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error().Text(), "EOF");
    // The log is read once the client has seen EOF, so the server must write the error before it
    // closes the connection.
    EXPECT_NE(lines.Drain().find(std::string("micro server err: ") + c.error), std::string::npos);
  }
  auto conn = Connect();
  ASSERT_TRUE(io::WriteMapFrame(*conn, *Regist(nullptr)).ok());
  EXPECT_TRUE(io::ReadMapFrame(*conn).ok());
}

TEST_F(MicroServerTest, ThousandDroppedConnectionsLeaveNothingBehind) {
  tests::support::CapturedLines lines;
  for (int i = 0; i < 1000; ++i) {
    auto c = Connect();
    // Even rounds leave after 4 of the 6 header bytes, odd ones without sending anything, so both
    // a partial and an absent header are covered.
    if (i % 2 == 0) Raw(*c, std::string("\xCA\xFE\x00\x00", 4));
  }
  // The server notices a dropped peer on its own tasks, some time after the client is gone, so
  // this polls for up to 500 × 10 ms = 5 s.
  for (int i = 0; i < 500 && server_->OpenConnections() > 0; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(server_->OpenConnections(), 0u);
  auto c = Connect();
  ASSERT_TRUE(io::WriteMapFrame(*c, *Regist(nullptr)).ok());
  EXPECT_TRUE(io::ReadMapFrame(*c).ok());
}

TEST(MicroServer, ListensOnLoopbackOnly) {
  // The cache functions are empty and calling one would throw; this test sends no request, so none
  // is needed.
  Server server(Server::Options{.address = "127.0.0.1", .port = 0}, Caches{});
  ASSERT_TRUE(server.Start().ok());
  auto other = io::Conn::Dial("127.0.0.2", server.port(), 1s);
  EXPECT_FALSE(other.ok());
}

}  // namespace
}  // namespace agent::micro
