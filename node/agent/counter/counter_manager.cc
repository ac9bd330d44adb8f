/*
 * Holds the one context and the one scheduler of the process and forwards the free functions to
 * them, so callers need no reference to either.
 */
#include "node/agent/counter/counter_manager.h"

#include "node/agent/config/config.h"
#include "node/agent/session/quorix_net.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

Context& ProcessContext() {
  // Allocated once and never deleted, so no destructor runs at exit while a task may still use it.
  // The language makes the first call safe from several threads.
  static auto* context = new Context(
      [] {
        // The configuration is read whenever the own project is asked for, not stored here.
        const config::Config& conf = config::GetConfig();
        return OwnProject{conf.PCODE(), conf.LicenseHash64()};
      },
      Sender{.SendHide = [](const common::pack::Pack& p) { return session::SendHide(p); },
             .SendOneway = [](int64_t pcode, int64_t key_hash, const common::pack::Pack& p) {
               return session::SendOneway(pcode, key_hash, p);
             }});
  return *context;
}

Scheduler& ProcessScheduler() {
  static auto* scheduler = new Scheduler(Scheduler::Options{.now = agentlib::dateutil::Now});
  return *scheduler;
}

void AddTask(TaskSlot slot, std::unique_ptr<Task> task) {
  ProcessScheduler().Add(slot, std::move(task));
}

void StartCounterManager() { ProcessScheduler().Start(); }

void OnNamespaceProjectChange(std::shared_ptr<const NamespaceLookup> lookup) {
  ProcessContext().namespaces().OnNamespaceProjectChange(std::move(lookup));
}

void AddNSObserver(NamespaceObserver observer) {
  ProcessContext().observers().AddNSObserver(std::move(observer));
}

void AddContainerObserver(ContainerObserver observer) {
  ProcessContext().observers().AddContainerObserver(std::move(observer));
}

}  // namespace agent::counter
