/*
 * Runs the whole command against local peers with prepared replies and compares the printed lines.
 * Each test pins two captures in place of the output file and standard output, runs the command,
 * and unpins before reading the lines, because the line writer is shared by the process. The cases
 * cover three good replies, failing peers and a reply with a control byte.
 */
#include "tools/debugger/app/run_command.h"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/io/data_output_x.h"
#include "common/value/map_value.h"
#include "common/value/scalar_values.h"
#include "tests/support/agentpeer/agent_peer.h"
#include "tests/support/logcapture/captured_output.h"
#include "tools/debugger/app/output.h"

namespace diagtool::app {
namespace {

namespace cv = common::value;
using tests::support::AgentPeer;

std::string Frame(const cv::MapValue& m) {
  common::io::DataOutputX out;
  m.WriteValue(out);
  const auto b = out.ToByteArray();
  return AgentPeer::Frame(std::string(b.begin(), b.end()));
}

// The lines without their date and time.
std::vector<std::string> Texts(const tests::support::CapturedOutput& out) {
  std::vector<std::string> lines;
  // The prefix takes 20 characters; substr throws on a shorter line.
  for (const std::string& l : out.Lines()) lines.push_back(l.substr(20));
  return lines;
}

bool Has(const std::vector<std::string>& lines, const std::string& want) {
  for (const auto& l : lines) {
    if (l == want) return true;
  }
  return false;
}

TEST(RunCommand, AsksTheThreePeersAndMasksKeys) {
  auto config = cv::NewMapValue();
  config->PutString("team-a", "secretkey-123");
  auto config_reply = cv::NewMapValue();
  config_reply->Put("ok", cv::NewBoolValue(true));
  config_reply->Put("config", config);
  // Started before the master's reply is built, since that reply carries this peer's port.
  AgentPeer node_agent(Frame(*[] {
    auto m = cv::NewMapValue();
    m->Put("ok", cv::NewBoolValue(true));
    m->Put("cpu", cv::NewFloatValue(1.5f));
    return m;
  }()));
  auto access = cv::NewMapValue();
  access->Put("ok", cv::NewBoolValue(true));
  access->PutString("node.agent.ip", "127.0.0.1");
  access->PutLong("node.agent.port", node_agent.port());
  AgentPeer confbase(Frame(*config_reply));
  AgentPeer master(Frame(*access));

  tests::support::CapturedOutput file, out;
  PinOutput(file.out(), out.out());
  Flags f;
  f.confbase_host = "127.0.0.1";
  f.confbase_port = confbase.port();
  f.master_agent_port = master.port();
  f.node_name = "node-1";
  f.container_id = "c1";
  EXPECT_TRUE(RunCommand(f));
  platform::format::LineWriter::Std().Unpin();

  const auto lines = Texts(file);
  EXPECT_EQ(file.Text(), out.Text());
  EXPECT_TRUE(Has(lines, "= ENV CHECK"));
  // Two blanks follow the "=": one ends the literal "= ", the other is put between parts by Line.
  EXPECT_TRUE(Has(lines, "=  team-a : " + MaskKey("secretkey-123")));
  EXPECT_EQ(file.Text().find("secretkey-123"), std::string::npos);
  EXPECT_TRUE(Has(lines, "= NodeIP : 127.0.0.1"));
  EXPECT_TRUE(Has(lines, "= NODE AGENT HOST: 127.0.0.1  PORT: " + std::to_string(node_agent.port())));
  EXPECT_TRUE(Has(lines, "=  cpu : 1.500000"));
  // One per peer; the node agent's "ok" entry prints as an entry line and does not count.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "= Status : OK"), 3);
}

TEST(RunCommand, EveryCheckRunsWhenPeersFail) {
  AgentPeer refusing(Frame(*cv::NewMapValue()));  // no "ok": refused
  // The header announces 16 body bytes (0x10) but one follows, so the read ends in EOF.
  AgentPeer truncated(std::string("\xCA\xFE\x00\x00\x00\x10\x50", 7));
  tests::support::CapturedOutput file, out;
  PinOutput(file.out(), out.out());
  Flags f;
  f.confbase_host = "127.0.0.1";
  f.confbase_port = refusing.port();
  f.master_agent_port = truncated.port();
  EXPECT_FALSE(RunCommand(f));
  platform::format::LineWriter::Std().Unpin();
  const auto lines = Texts(file);
  // The third failure is the node call, made with an empty host and port 0.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "= Status : PROBLEM"), 3);
  EXPECT_TRUE(Has(lines, "= Error :  the reply has no true \"ok\""));
  EXPECT_TRUE(Has(lines, "= Error :  EOF"));
  EXPECT_TRUE(Has(lines, "= NODE AGENT HOST:   PORT: 0"));
  EXPECT_EQ(lines.back(), Sep());
}

// A control byte of a peer's text reaches the operator as one \xNN, not as an escaped escape.
TEST(RunCommand, PeerTextsAreEscapedOnce) {
  // A map with one entry "a" whose value code, 0x15, the decoder refuses with that byte in its
  // message.
  AgentPeer bad_code(AgentPeer::Frame(std::string("\x50\x01\x01\x01\x61\x15", 6)));
  tests::support::CapturedOutput file, out;
  PinOutput(file.out(), out.out());
  Flags f;
  f.confbase_host = "127.0.0.1";
  f.confbase_port = bad_code.port();
  f.master_agent_port = bad_code.port();
  EXPECT_FALSE(RunCommand(f));
  platform::format::LineWriter::Std().Unpin();
  const auto lines = Texts(file);
  // The configuration and master calls share this peer, hence two; the node call has no address
  // and fails with another text.
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "= Error :  unknown value : \\x15"), 2);
}

}  // namespace
}  // namespace diagtool::app
