#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace agent::counter {

using NamespaceObserver = std::function<void(const std::string& ns)>;
using ContainerObserver = std::function<void(const std::string& container_id,
                                             const std::string& ns, const std::string& pod,
                                             const std::string& name)>;

// The two lists through which pod discovery announces namespaces (nsObservers) and containers
// (containerObservers), called in registration order on the scheduler task. Observers must not
// block: a stuck one stalls every measuring task. An exception from one observer is logged and
// the next one still runs.
// Thread-safe.
class Observers {
 public:
  void AddNSObserver(NamespaceObserver observer);
  void AddContainerObserver(ContainerObserver observer);

  void NotifyNamespace(const std::string& ns) const;
  void NotifyContainer(const std::string& container_id, const std::string& ns,
                       const std::string& pod, const std::string& name) const;

 private:
  mutable std::mutex mu_;
  // Replaced whole on each registration, so a notification walks a list no one changes.
  std::shared_ptr<const std::vector<NamespaceObserver>> nsObservers_;         // guarded by mu_
  std::shared_ptr<const std::vector<ContainerObserver>> containerObservers_;  // guarded by mu_
};

}  // namespace agent::counter
