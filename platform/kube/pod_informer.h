#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include "platform/kube/client.h"
#include "platform/kube/informer.h"
#include "platform/kube/objects.h"

namespace platform::kube {

struct PodInformerHandlers {
  std::function<void(const Pod& pod)> on_add;
  std::function<void(const Pod& pod)> on_update;  // the new object only
  // `tombstone`: the deletion was found by a re-list and `pod` is its last known state.
  std::function<void(const Pod& pod, bool tombstone)> on_delete;
};

// The pods of all namespaces, listed in pages and then watched (see Informer). Objects that are
// no pods, and tombstones holding no pod, are passed over. Handlers run on the informer's thread,
// one at a time; the destructor stops and joins.
// Thread-safe.
class PodInformer {
 public:
  static constexpr int64_t kPageSize = 500;

  // `client` must outlive the informer.
  PodInformer(const Client& client, PodInformerHandlers handlers, InformerOptions options = {});
  PodInformer(const PodInformer&) = delete;
  PodInformer& operator=(const PodInformer&) = delete;

  void Start() { informer_->Start(); }
  bool WaitForSync(std::chrono::milliseconds limit) const { return informer_->WaitForSync(limit); }
  // The pods as the handlers last saw them.
  std::vector<Pod> List() const;

 private:
  PodInformerHandlers handlers_;
  std::unique_ptr<Informer> informer_;
};

}  // namespace platform::kube
