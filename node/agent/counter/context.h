#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "common/pack/pack.h"
#include "node/agent/counter/namespace_map.h"
#include "node/agent/counter/observers.h"

namespace agent::counter {

// The session's two sends that the routing rule uses; each returns true when the whole frame
// was written.
struct Sender {
  std::function<bool(const common::pack::Pack&)> SendHide;
  std::function<bool(int64_t pcode, int64_t key_hash, const common::pack::Pack&)> SendOneway;
};

// The state the measuring tasks share: the namespace map, the observer lists, the namespace of
// the last pod listed (nodeNamespace, which routes node-level records), the host CPU and memory
// percentages of the last worker-node pass (gcpu, gmem) and the sends. The process has one
// (ProcessContext); tests make their own.
// Thread-safe.
class Context {
 public:
  Context(std::function<OwnProject()> own, Sender sender)
      : namespaces_(std::move(own)), sender_(std::move(sender)) {}
  Context(const Context&) = delete;
  Context& operator=(const Context&) = delete;

  NamespaceMap& namespaces() { return namespaces_; }
  const NamespaceMap& namespaces() const { return namespaces_; }
  Observers& observers() { return observers_; }
  const Observers& observers() const { return observers_; }
  const Sender& sender() const { return sender_; }

  std::string nodeNamespace() const { return *node_namespace_.load(); }
  void SetNodeNamespace(std::string ns) {
    node_namespace_.store(std::make_shared<const std::string>(std::move(ns)));
  }
  float gcpu() const { return gcpu_.load(); }
  float gmem() const { return gmem_.load(); }
  void SetNodeFigures(float cpu, float mem) {
    gcpu_.store(cpu);
    gmem_.store(mem);
  }

  // The routing rule of a namespaced record: SendHide when the namespace resolves to the own
  // project, else the header's Pcode becomes the resolved code and the pack goes one way.
  // Returns the send's result.
  bool SendByNamespace(const std::string& ns, common::pack::Pack& pack) const;
  // The one-way copy of a node-level record already sent to the own project: sent only when
  // the node namespace resolves to another project. False when nothing was sent.
  bool SendNodeCopy(common::pack::Pack& pack) const;

 private:
  NamespaceMap namespaces_;
  Observers observers_;
  const Sender sender_;
  std::atomic<std::shared_ptr<const std::string>> node_namespace_{
      std::make_shared<const std::string>()};
  std::atomic<float> gcpu_{0};
  std::atomic<float> gmem_{0};
};

}  // namespace agent::counter
