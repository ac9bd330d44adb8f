#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "base/result.h"
#include "common/value/map_value.h"

namespace diagtool::confbase {

// The largest reply body accepted (a body of exactly this size is read).
inline constexpr int32_t READ_MAX = 0x800000;

// Bounds every peer call: the connection attempt and the whole exchange after it.
inline constexpr std::chrono::milliseconds kCallLimit{5000};

using EntryFn = std::function<void(const std::string& key, const std::string& text)>;
using AccessFn = std::function<void(const std::string& address, int32_t port)>;

// One agent-protocol exchange: writes the request map in a 0xCAFE frame to host:port, reads one
// reply frame and decodes its map with diagtool's lenient reader. Fails on a connection error,
// a reply that does not start with 0xCAFE ("confbase resposne parse failed "), a length outside
// 0..READ_MAX ("ReadIntBytesLimit max reached "), a body that is not a map or that the reader
// refuses (the reader's message as it stands: the printer escapes control bytes), or `limit`
// passing. Never raises.
base::Result<std::shared_ptr<common::value::MapValue>> sendmap(
    const std::string& host, int port, const common::value::MapValue& request,
    std::chrono::milliseconds limit = kCallLimit);

// Each call below gives the reply's "ok" (true only for a BoolValue that is true) once the
// exchange succeeded.

// Asks the configuration service for `id`; when the reply's "ok" is true, calls fn for each
// entry of its "config" map in order.
base::Result<bool> GetConfig(const std::string& id, const std::string& host, int port,
                       const EntryFn& fn);
// Registers as node `node_name` with the master agent; when "ok" is true, calls fn once with
// "node.agent.ip" and "node.agent.port".
base::Result<bool> GetNodeAccess(const std::string& host, int port, const std::string& node_name,
                           const AccessFn& fn);
// Asks a node agent for a container's figures; calls fn for every reply entry in order, "ok"
// included.
base::Result<bool> GetContainerPerf(const std::string& host, int port, const std::string& container_id,
                              const EntryFn& fn);

// The request maps, in the order and with the value codes the peers expect.
std::shared_ptr<common::value::MapValue> ConfigRequest(const std::string& id);
std::shared_ptr<common::value::MapValue> NodeAccessRequest(const std::string& node_name);
std::shared_ptr<common::value::MapValue> ContainerPerfRequest(const std::string& container_id);

// The frame of a request: 0xCAFE, the body's length and the body (code 80, then the map).
std::string RequestFrame(const common::value::MapValue& request);

}  // namespace diagtool::confbase
