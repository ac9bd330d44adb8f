/*
 * Sends the agent's names as hashed texts and its host facts as a pack. init reads memory size and
 * processor count once and registers the namespace observer, so it must run before the first pass.
 * process serves the own project and passes the same pack on for the node copy; the observer
 * serves a differing project with one-way messages. Both build names and pack anew, so each send
 * carries the current ids.
 */
#include "node/agent/counter/task_agent_info.h"

#include <unistd.h>

#include <cstdlib>

#include "common/util/hash.h"
#include "node/agent/osinfo/os_release.h"

namespace agent::counter {
namespace {

std::string DottedAddress(int32_t addr) {
  const auto a = static_cast<uint32_t>(addr);
  return std::to_string(a >> 24) + "." + std::to_string(a >> 16 & 255) + "." +
         std::to_string(a >> 8 & 255) + "." + std::to_string(a & 255);
}

struct Name {
  uint8_t div;
  int32_t hash;
  std::string text;
};

std::vector<Name> Names(const HostTaskDeps& d) {
  const std::string node = d.onode();
  const std::string id = d.self_container_id();
  return {{text::kDivNodeName, common::util::hash::HashStr(node), node},
          {text::kDivAgentName, d.oid(), d.oname()},
          {text::kDivContainerId, common::util::hash::HashStr(id), id}};
}

}  // namespace

void TaskAgentInfo::init() {
  totalMemory_ = deps_.total_memory();
  numcpu_ = deps_.numcpu();
  // The callback holds `this`, so the task must live as long as observers can be notified.
  deps_.context->observers().AddNSObserver([this](const std::string&) { OnNamespace(); });
}

std::unique_ptr<common::pack::ParamPack> TaskAgentInfo::InfoPack(int64_t pcode) const {
  auto p = common::pack::NewParamPack();
  // Read once, so the pack's time and both start times are equal.
  const int64_t now = deps_.now();
  p->SetId(2);
  p->SetPCODE(pcode);
  p->SetOID(deps_.oid());
  p->SetTime(now);
  const char* home = std::getenv("QUORIX_HOME");
  p->PutString("quorix.version", AGENT_VERSION);
  p->PutString("quorix.build", BUILDNO);
  p->PutString("quorix.home", home == nullptr ? "" : home);
  p->PutString("quorix.name", deps_.oname());
  p->PutString("quorix.ip", DottedAddress(deps_.my_addr()));
  p->PutString("quorix.pid", std::to_string(getpid()));
  p->PutLong("java.start", now);
  p->PutString("os.arch", "amd64");
  p->PutString("os.name", "linux");
  p->PutString("os.cpucore", std::to_string(numcpu_));
  p->PutString("os.memory", std::to_string(totalMemory_));
  p->PutString("os.release", osinfo::GetOsRelease(*deps_.host));
  p->PutLong("sms.starttime", now);
  return p;
}

base::Status TaskAgentInfo::process(int64_t) {
  // Names returns a fresh vector that lives through the loop, so its texts can be moved out.
  for (Name& n : Names(deps_)) deps_.texts->SendHashText(n.div, n.hash, std::move(n.text));
  const Context& ctx = *deps_.context;
  const int64_t own = ctx.namespaces().Own().pcode;
  std::unique_ptr<common::pack::ParamPack> p = InfoPack(own);
  // The data frame of SendHide is the one SendEncrypted writes.
  ctx.sender().SendHide(*p);
  ctx.SendNodeCopy(*p);
  return base::Ok();
}

void TaskAgentInfo::OnNamespace() {
  const Context& ctx = *deps_.context;
  const OwnProject target = ctx.namespaces().Resolve(ctx.nodeNamespace());
  // The own project already gets names and facts from process.
  if (target.pcode == ctx.namespaces().Own().pcode) return;
  for (Name& n : Names(deps_)) {
    deps_.texts->SendHashTextOneway(target.pcode, target.key_hash, n.div, n.hash,
                                    std::move(n.text));
  }
  ctx.sender().SendOneway(target.pcode, target.key_hash, *InfoPack(target.pcode));
}

}  // namespace agent::counter
