/*
 * Runs TcpSession against fake collectors on loopback addresses and checks it from both ends:
 * which addresses accepted connections, and which lines the log received. The first two tests call
 * Open and Close directly to pin down host rotation, while the last one lets the reconnect task do
 * the dialling. Accepts are waited for with a time limit, because the collector notices them
 * independently of the caller.
 */
#include "node/agent/net/tcp_session.h"

#include <gtest/gtest.h>


#include "tests/support/collector/fake_collector.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::net {
namespace {

using namespace std::chrono_literals;
using tests::support::collector::FakeCollector;

size_t Count(const tests::support::CapturedLines& log, const std::string& part) {
  std::string text = log.Text();
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

FakeCollector::Options On(std::vector<std::string> addresses) {
  FakeCollector::Options o;
  o.addresses = std::move(addresses);
  return o;
}

// Short enough that several reconnect periods fit into the two-second waits below.
TcpSession::Options Fast() {
  TcpSession::Options o;
  o.dial_timeout = 1000ms;
  o.first_delay = 20ms;
  o.period = 50ms;
  return o;
}

// With three hosts the attempts use indexes 1, 2, 0 and 1, so the fourth connection is back on the
// second host.
TEST(TcpSession, OpensHostsRoundRobinStartingWithSecond) {
  FakeCollector collector(On({"127.0.0.1", "127.0.0.2", "127.0.0.3"}));
  tests::support::CapturedLines log;
  TcpSession tcp(Fast());
  tcp.SetDestination({"127.0.0.1", "127.0.0.2", "127.0.0.3"}, collector.port());
  for (int i = 0; i < 4; ++i) {
    ASSERT_TRUE(tcp.Open());
    EXPECT_TRUE(tcp.Open());  // a held connection is kept
    // Waiting for the accept before closing keeps the accepted list complete and in dial order.
    ASSERT_TRUE(collector.WaitForConnections(i + 1, 2s));
    tcp.Close();
  }
  EXPECT_EQ(collector.AcceptedOn(),
            (std::vector<std::string>{"127.0.0.2", "127.0.0.3", "127.0.0.1", "127.0.0.2"}));
  EXPECT_EQ(Count(log, "Connected 127.0.0.3:" + std::to_string(collector.port())), 1u);
  EXPECT_EQ(Count(log, "Closed 127.0.0.2:" + std::to_string(collector.port())), 2u);
}

TEST(TcpSession, ShrunkHostListAndEmptyListAreSafe) {
  FakeCollector collector(On({"127.0.0.1"}));
  tests::support::CapturedLines log;
  TcpSession tcp(Fast());
  tcp.SetDestination({"127.0.0.1", "127.0.0.1", "127.0.0.1"}, collector.port());
  ASSERT_TRUE(tcp.Open());
  tcp.Close();
  ASSERT_TRUE(tcp.Open());  // index 2 of 3
  tcp.Close();
  tcp.SetDestination({"127.0.0.1"}, collector.port());
  // The last index was 2 and the list now holds one host, so the next index has to come back into
  // the new range.
  EXPECT_TRUE(tcp.Open());
  tcp.Close();
  tcp.SetDestination({}, collector.port());
  EXPECT_FALSE(tcp.Open());
  EXPECT_EQ(tcp.Conn(), nullptr);
  EXPECT_EQ(Count(log, "no collector host configured"), 1u);
  ASSERT_TRUE(collector.WaitForConnections(3, 2s));
  // Gives an unwanted fourth connection time to arrive before the exact count is checked.
  std::this_thread::sleep_for(50ms);
  EXPECT_EQ(collector.AcceptedOn().size(), 3u);
}

TEST(TcpSession, RefusedDialIsLoggedAndReconnectTaskRenewsClosedConnection) {
  tests::support::CapturedLines log;
  uint16_t dead_port;
  {
    FakeCollector gone(On({"127.0.0.1"}));
    // The port outlives its collector, which is destroyed at the end of the scope, so the dial
    // below finds no listener.
    dead_port = gone.port();
  }
  TcpSession tcp(Fast());
  tcp.SetDestination({"127.0.0.1"}, dead_port);
  EXPECT_FALSE(tcp.Open());
  EXPECT_EQ(Count(log, "Connect error. 127.0.0.1:" + std::to_string(dead_port)), 1u);

  FakeCollector collector(On({"127.0.0.1"}));
  tcp.SetDestination({"127.0.0.1"}, collector.port());
  tcp.StartReconnectTask();
  ASSERT_TRUE(collector.WaitForConnections(1, 2s));
  // A connection closed under the holder (as a failed exchange does) is renewed.
  for (int i = 0; i < 100 && tcp.Conn() == nullptr; ++i) std::this_thread::sleep_for(10ms);
  ASSERT_NE(tcp.Conn(), nullptr);
  // Holding this reference keeps the old object alive, so the new connection cannot reuse its
  // address and the pointer comparisons below stay meaningful.
  auto first = tcp.Conn();
  first->Close();
  ASSERT_TRUE(collector.WaitForConnections(2, 2s));
  // The collector may count the second connection before the session hands it out, so both null
  // and the old connection are tolerated for up to a second.
  for (int i = 0; i < 100 && (tcp.Conn() == nullptr || tcp.Conn() == first); ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_NE(tcp.Conn(), first);
  // A sender's close of the old connection leaves the new one alone.
  auto second = tcp.Conn();
  tcp.Close(first.get());
  EXPECT_EQ(tcp.Conn(), second);
}

}  // namespace
}  // namespace agent::net
