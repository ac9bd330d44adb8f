#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "node/agent/counter/context.h"
#include "node/agent/osinfo/host.h"
#include "node/agent/text/text_sender.h"

namespace agent::counter {

// What the agent-information and node tasks read and where they send: the shared context (the
// routing, the sends, gcpu and gmem), the host readers, the text dictionary and the identity
// facts. Every referenced object must outlive the tasks.
struct HostTaskDeps {
  Context* context = nullptr;
  osinfo::Host* host = nullptr;
  text::TextSender* texts = nullptr;
  std::function<int32_t()> oid;
  std::function<std::string()> oname;
  std::function<std::string()> onode;
  // The agent clock, Unix milliseconds.
  std::function<int64_t()> now;
  // The own IPv4 address as a big-endian number, 0 when none is known.
  std::function<int32_t()> my_addr;
  // The agent's own container id ("" when it cannot be read).
  std::function<std::string()> self_container_id;
  // The processors the process may use.
  std::function<int32_t()> numcpu;
  // The host's memory total in bytes, 0 when /proc/meminfo cannot be read.
  std::function<int64_t()> total_memory;
};

// The process's wiring: the process context, host, text sender, configuration and session.
HostTaskDeps ProcessHostTaskDeps();

}  // namespace agent::counter
