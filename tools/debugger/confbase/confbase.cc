/*
 * Makes single request-and-reply calls to the agents, each over a fresh connection. A request map
 * is encoded into a frame, sendmap dials, exchanges the frame and closes, and the reply body is
 * decoded into a map. The three calls on top build a request, send it and pass what the reply
 * holds to a callback before they return. An error means the exchange failed; a false result means
 * the peer answered without a true "ok".
 */
#include "tools/debugger/confbase/confbase.h"

#include <exception>
#include <new>
#include <utility>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/io/agent_frame.h"
#include "node/agent/io/conn.h"
#include "node/agent/io/net_helper.h"
#include "tools/tools/value/lenient.h"

namespace diagtool::confbase {
namespace {

namespace cv = common::value;
using base::Error;
using base::Result;
using base::Status;

constexpr uint16_t kMagic = agent::io::kAgentFrameMagic;

Result<std::shared_ptr<cv::MapValue>> Decode(const std::string& body) {
  // The reader reports bad input by throwing; the exceptions become errors here. bad_alloc has to
  // be caught first because it derives from std::exception.
  try {
    common::io::DataInputX in(body, value::kLenientReadPolicy);
    return value::ReadMapValue(in);
  } catch (const std::bad_alloc&) {
    return Error("reply too large to decode");
  } catch (const std::exception& e) {
    return Error(e.what());
  }
}

Result<std::string> Exchange(agent::io::Conn& conn, const std::string& frame,
                             std::chrono::milliseconds limit) {
  // One deadline for all reads, counted from before the write: a slow write uses up the reads'
  // time, and a peer sending byte by byte cannot extend it. Connecting has its own `limit`, so a
  // call can take about twice that.
  conn.SetReadDeadline(agent::io::Conn::Clock::now() + limit);
  const Status wrote = agent::io::NetWriteHelper(conn).WriteBytes(frame, limit);
  if (!wrote.ok()) return wrote.error();
  agent::io::NetReadHelper reader(conn);
  // The magic is judged before the length is read: a peer that is no agent and closes after two
  // bytes is reported as such, not as a short read.
  auto magic = reader.ReadShort();
  if (!magic.ok()) return magic.error();
  // 0xCAFE read as a signed 16-bit number is -13570, so it is made unsigned before comparing.
  if (static_cast<uint16_t>(*magic) != kMagic) return Error("confbase resposne parse failed ");
  auto length = reader.ReadInt();
  if (!length.ok()) return length.error();
  // 0x800000 passes and 0x800001 does not; FF FF FF FF reads as -1. A length of 0 passes too, and
  // the empty body is then refused by Decode.
  if (*length < 0 || *length > READ_MAX) return Error("ReadIntBytesLimit max reached ");
  return agent::io::ReadAgentFrameBody(conn, *length, READ_MAX);
}

// True only for a BoolValue entry that is true.
bool IsOk(const cv::MapValue& reply) { return reply.GetBool("ok"); }

// A text value gives 0 even when it holds digits: "6600" is not parsed.
int32_t PortOf(const cv::ValuePtr& v) {
  if (auto d = cv::As<cv::DecimalValue>(v)) return static_cast<int32_t>(d->Val());
  if (auto i = cv::As<cv::IntValue>(v)) return i->Val();
  return 0;
}

void EachEntry(const cv::MapValue& m, const EntryFn& fn) {
  m.ForEach([&](const std::string& key, const cv::ValuePtr& v) { fn(key, value::ToString(*v)); });
}

}  // namespace

std::string RequestFrame(const cv::MapValue& request) {
  common::io::DataOutputX body;
  request.WriteValue(body);
  const auto bytes = body.ToByteArray();
  return agent::io::EncodeAgentFrame(
      std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

Result<std::shared_ptr<cv::MapValue>> sendmap(const std::string& host, int port,
                                              const cv::MapValue& request,
                                              std::chrono::milliseconds limit) {
  auto conn = agent::io::Conn::Dial(host, port, limit);
  if (!conn.ok()) return conn.error();
  // The result is kept so that the connection is closed on failure and success alike.
  auto body = Exchange(**conn, RequestFrame(request), limit);
  (*conn)->Close();
  if (!body.ok()) return body.error();
  return Decode(*body);
}

std::shared_ptr<cv::MapValue> ConfigRequest(const std::string& id) {
  auto m = cv::NewMapValue();
  m->PutString("cmd", "get");
  m->PutString("id", id);
  m->PutLong("filetime", 0);
  return m;
}

std::shared_ptr<cv::MapValue> NodeAccessRequest(const std::string& node_name) {
  auto m = cv::NewMapValue();
  m->PutString("cmd", "regist");
  m->Put("kube.micro", cv::NewBoolValue(true));
  m->PutString("onode_name", node_name);
  // A 32-bit integer, not PutLong as for "filetime": 9999 goes out as code 21 and 00 00 27 0F.
  m->Put("oid", cv::NewIntValue(9999));
  return m;
}

std::shared_ptr<cv::MapValue> ContainerPerfRequest(const std::string& container_id) {
  auto m = cv::NewMapValue();
  m->PutString("container_id", container_id);
  return m;
}

Result<bool> GetConfig(const std::string& id, const std::string& host, int port, const EntryFn& fn) {
  auto reply = sendmap(host, port, *ConfigRequest(id));
  if (!reply.ok()) return reply.error();
  if (!IsOk(**reply)) return false;
  // A "config" of another kind leads to no calls of fn, and the result is still true.
  if (auto config = cv::As<cv::MapValue>((*reply)->Get("config"))) EachEntry(*config, fn);
  return true;
}

Result<bool> GetNodeAccess(const std::string& host, int port, const std::string& node_name,
                     const AccessFn& fn) {
  auto reply = sendmap(host, port, *NodeAccessRequest(node_name));
  if (!reply.ok()) return reply.error();
  if (!IsOk(**reply)) return false;
  fn((*reply)->GetString("node.agent.ip"), PortOf((*reply)->Get("node.agent.port")));
  return true;
}

Result<bool> GetContainerPerf(const std::string& host, int port, const std::string& container_id,
                        const EntryFn& fn) {
  auto reply = sendmap(host, port, *ContainerPerfRequest(container_id));
  if (!reply.ok()) return reply.error();
  // Unlike in the calls above, entries are handed over before "ok" is judged, so a refusing
  // agent's figures still reach fn.
  EachEntry(**reply, fn);
  return IsOk(**reply);
}

}  // namespace diagtool::confbase
