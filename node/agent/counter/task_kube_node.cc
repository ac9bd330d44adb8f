/*
 * Sends one node record per pass from figures that init reads once, so init must run before
 * process. Send results are not checked, and a pass returns Ok regardless.
 */
#include "node/agent/counter/task_kube_node.h"

#include "common/pack/kube_node_pack.h"
#include "common/util/hash.h"

namespace agent::counter {

void TaskKubeNode::init() {
  numcpu_ = deps_.numcpu();
  // A total that cannot be read leaves the field as it is.
  if (const int64_t total = deps_.total_memory(); total > 0) totalMemory_ = total;
  containerKey_ = common::util::hash::HashStr(deps_.self_container_id());
}

base::Status TaskKubeNode::process(int64_t now) {
  const Context& ctx = *deps_.context;
  // Own project and OID are asked for on each pass, unlike the figures kept from init.
  const int64_t own = ctx.namespaces().Own().pcode;
  common::pack::KubeNodePack p;
  p.SetPCODE(own);
  p.SetOID(deps_.oid());
  p.SetONODE(common::util::hash::HashStr(deps_.onode()));
  p.SetTime(now);
  p.HostIp = deps_.my_addr();
  p.Starttime = starttime_;
  p.SysCores = numcpu_;
  p.SysMem = totalMemory_;
  p.ContainerKey = containerKey_;
  ctx.sender().SendHide(p);
  ctx.SendNodeCopy(p);
  return base::Ok();
}

}  // namespace agent::counter
