/*
 * Chooses between the agent's own session and a one-way send by comparing the project code a
 * namespace resolves to with the own one.
 */
#include "node/agent/counter/context.h"

namespace agent::counter {

bool Context::SendByNamespace(const std::string& ns, common::pack::Pack& pack) const {
  const OwnProject target = namespaces_.Resolve(ns);
  if (target.pcode == namespaces_.Own().pcode) return sender_.SendHide(pack);
  // The caller's pack is changed and stays changed, so reusing it needs the code set again.
  pack.SetPCODE(target.pcode);
  return sender_.SendOneway(target.pcode, target.key_hash, pack);
}

bool Context::SendNodeCopy(common::pack::Pack& pack) const {
  const OwnProject target = namespaces_.Resolve(nodeNamespace());
  if (target.pcode == namespaces_.Own().pcode) return false;
  pack.SetPCODE(target.pcode);
  return sender_.SendOneway(target.pcode, target.key_hash, pack);
}

}  // namespace agent::counter
