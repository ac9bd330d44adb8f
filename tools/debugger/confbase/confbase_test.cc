/*
 * Checks the agent protocol from the client's side: the bytes of requests, the refusal of bad
 * replies, the time limit, and what the callbacks receive. The exchange tests start a local peer
 * with a prepared reply and call the client on its port; the request test compares bytes without a
 * connection. Reply maps are encoded by Body and framed by the peer's own helper, not by
 * RequestFrame.
 */
#include "tools/debugger/confbase/confbase.h"

#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "common/io/data_output_x.h"
#include "common/io/test_hex.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "tests/support/agentpeer/agent_peer.h"

namespace diagtool::confbase {
namespace {

namespace cv = common::value;
using tests::support::AgentPeer;
using Entries = std::vector<std::pair<std::string, std::string>>;

std::string Body(const cv::MapValue& m) {
  common::io::DataOutputX out;
  m.WriteValue(out);
  const auto b = out.ToByteArray();
  return std::string(b.begin(), b.end());
}

std::string Hex(const std::string& s) {
  return common::io::ToHex(std::span(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
}

TEST(ConfbaseRequest, ConfigRequestIsTheFortyEightByteFrame) {
  const std::string frame = RequestFrame(*ConfigRequest("kube_namespace"));
  // 48 bytes: 2 of magic, 4 of length and a 42-byte body (0x2A). The order of the entries shows in
  // the bytes, so moving a Put in ConfigRequest fails here.
  EXPECT_EQ(Hex(frame),
            "CA FE 00 00 00 2A 50 01 03 03 63 6D 64 32 03 67 65 74 02 69 64 32 0E 6B 75 62 65 "
            "5F 6E 61 6D 65 73 70 61 63 65 08 66 69 6C 65 74 69 6D 65 14 00");
  // Registration: cmd, kube.micro, onode_name, then oid as a 32-bit integer (code 21).
  EXPECT_NE(Hex(RequestFrame(*NodeAccessRequest("n1"))).find("03 6F 69 64 15 00 00 27 0F"),
            std::string::npos);
}

TEST(ConfbaseExchange, RefusesBadFramesAndKeepsGoodOnes) {
  struct Case {
    const char* name;
    // An explicit size keeps the zero bytes of a literal; without it the text would end at the
    // first one.
    std::string reply;
    std::string error;  // empty: the exchange succeeds
  } cases[] = {
      {"wrong magic", "\xCA\xFF" + AgentPeer::Frame("\x50\x00").substr(2),
       "confbase resposne parse failed "},
      {"negative length", std::string("\xCA\xFE\xFF\xFF\xFF\xFF", 6), "ReadIntBytesLimit max reached "},
      {"length over 8 MiB", std::string("\xCA\xFE\x00\x80\x00\x01", 6),
       "ReadIntBytesLimit max reached "},
      {"empty body", AgentPeer::Frame(""), "reply is not a map value: code 0"},
      {"closed before the body", std::string("\xCA\xFE\x00\x00\x00\x09\x50", 7), "EOF"},
      {"wrong magic, then closed", "\xCA\xFF", "confbase resposne parse failed "},
      {"control bytes left for the printer", AgentPeer::Frame(std::string("\x50\x01\x01\x01\x61\x07", 6)),
       "unknown value : \x07"},
      {"8 MiB body accepted", AgentPeer::Frame(std::string("\x50\x00", 2) + std::string(0x800000 - 2, '\0')),
       ""},
  };
  // The two-byte reply fails on its magic only because that is judged before the length is read.
  // The length 00 80 00 01 is one above READ_MAX, while the last body is exactly READ_MAX: an
  // empty map and padding that does not make the decoding fail.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    AgentPeer peer(c.reply);
    auto reply = sendmap("127.0.0.1", peer.port(), *ContainerPerfRequest("c1"));
    if (c.error.empty()) {
      EXPECT_TRUE(reply.ok()) << reply.error().Text();
    } else {
      ASSERT_FALSE(reply.ok());
      EXPECT_EQ(reply.error().Text(), c.error);
    }
  }
}

TEST(ConfbaseExchange, HungAndDeadPeersFailWithinTheLimit) {
  // Nothing comes back, so only the deadline ends the call; 200 ms keeps the test short.
  AgentPeer hung("", /*silent=*/true);
  auto reply = sendmap("127.0.0.1", hung.port(), *ContainerPerfRequest("c1"),
                       std::chrono::milliseconds(200));
  ASSERT_FALSE(reply.ok());
  EXPECT_EQ(reply.error().Text(), "i/o timeout");
  // The peer is gone when the lambda returns, leaving a port number with no listener.
  const int dead_port = [] {
    AgentPeer gone("");
    return gone.port();
  }();
  EXPECT_FALSE(sendmap("127.0.0.1", dead_port, *ContainerPerfRequest("c1")).ok());
  // The address RunCommand passes on when the master agent gave none.
  EXPECT_FALSE(sendmap("", 0, *ContainerPerfRequest("c1")).ok());
}

TEST(ConfbaseCalls, HandOverWhatTheRepliesHold) {
  auto config = cv::NewMapValue();
  config->PutString("ns1", "p1");
  config->PutString("ns2", "p2");
  auto ok_config = cv::NewMapValue();
  ok_config->Put("ok", cv::NewBoolValue(true));
  ok_config->Put("config", config);
  {
    AgentPeer peer(AgentPeer::Frame(Body(*ok_config)));
    Entries got;
    auto r = GetConfig("kube_namespace", "127.0.0.1", peer.port(),
                       [&](const std::string& k, const std::string& v) { got.emplace_back(k, v); });
    ASSERT_TRUE(r.ok());
    EXPECT_TRUE(*r);
    EXPECT_EQ(got, (Entries{{"ns1", "p1"}, {"ns2", "p2"}}));
    ASSERT_EQ(peer.Requests().size(), 1u);
    // The peer's recorded request holds the body alone, so it is framed again before comparing
    // with the full frame.
    EXPECT_EQ(AgentPeer::Frame(peer.Requests()[0]), RequestFrame(*ConfigRequest("kube_namespace")));
  }
  auto text_ok = cv::NewMapValue();
  // A text "true" is not a boolean: the exchange succeeds, the answer is false and "config" is not
  // handed over.
  text_ok->PutString("ok", "true");
  text_ok->Put("config", config);
  {
    AgentPeer peer(AgentPeer::Frame(Body(*text_ok)));
    int calls = 0;
    auto r = GetConfig("kube_namespace", "127.0.0.1", peer.port(),
                       [&](const std::string&, const std::string&) { ++calls; });
    ASSERT_TRUE(r.ok());
    EXPECT_FALSE(*r);
    EXPECT_EQ(calls, 0);
  }
}

TEST(ConfbaseCalls, NodeAccessPortKinds) {
  // The decoder refuses a 32-bit integer, so that whole exchange fails; a text is decoded but
  // gives port 0.
  struct Case {
    const char* name;
    cv::ValuePtr port;
    bool exchange_ok;
    int32_t want_port;
  } cases[] = {{"decimal", cv::NewDecimalValue(6600), true, 6600},
               {"text", cv::NewTextValue("6600"), true, 0},
               {"32-bit integer", cv::NewIntValue(6600), false, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto reply = cv::NewMapValue();
    reply->Put("ok", cv::NewBoolValue(true));
    reply->PutString("node.agent.ip", "10.0.0.5");
    reply->Put("node.agent.port", c.port);
    AgentPeer peer(AgentPeer::Frame(Body(*reply)));
    std::string ip;
    // Starting at -1 tells a callback that did not run from one that was given port 0.
    int32_t port = -1;
    auto r = GetNodeAccess("127.0.0.1", peer.port(), "node-1", [&](const std::string& a, int32_t p) {
      ip = a;
      port = p;
    });
    EXPECT_EQ(r.ok(), c.exchange_ok);
    if (c.exchange_ok) {
      EXPECT_EQ(ip, "10.0.0.5");
      EXPECT_EQ(port, c.want_port);
    }
  }
}

TEST(ConfbaseCalls, ContainerPerfHandsOverEveryEntry) {
  auto reply = cv::NewMapValue();
  reply->Put("ok", cv::NewBoolValue(true));
  reply->Put("cpu", cv::NewFloatValue(1.5f));
  AgentPeer peer(AgentPeer::Frame(Body(*reply)));
  Entries got;
  auto r = GetContainerPerf("127.0.0.1", peer.port(), "abc",
                            [&](const std::string& k, const std::string& v) { got.emplace_back(k, v); });
  ASSERT_TRUE(r.ok());
  // The float prints with six decimals, and "ok" arrives as an entry like the other.
  EXPECT_EQ(got, (Entries{{"ok", "true"}, {"cpu", "1.500000"}}));
}

}  // namespace
}  // namespace diagtool::confbase
