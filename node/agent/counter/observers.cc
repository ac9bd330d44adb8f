/*
 * Keeps each observer list as an unchanging snapshot. Registration copies the list, extends the
 * copy and swaps it in under the mutex; notification takes the current snapshot under the same
 * mutex and calls the functions after releasing it.
 */
#include "node/agent/counter/observers.h"

#include <exception>

#include "node/agent/session/plain_log.h"

namespace agent::counter {

namespace {

template <typename F>
void Append(std::mutex& mu, std::shared_ptr<const std::vector<F>>& list, F f) {
  std::lock_guard lock(mu);
  // Null stands for the empty list before the first registration.
  auto next = list == nullptr ? std::make_shared<std::vector<F>>()
                              : std::make_shared<std::vector<F>>(*list);
  next->push_back(std::move(f));
  list = std::move(next);
}

// Hands out a second owner of the list, so an observer may register another one from inside its
// call without a deadlock; the newcomer is first called by the next notification.
template <typename F>
std::shared_ptr<const std::vector<F>> Take(std::mutex& mu,
                                           const std::shared_ptr<const std::vector<F>>& list) {
  std::lock_guard lock(mu);
  return list;
}

template <typename F, typename... Args>
void CallAll(const std::shared_ptr<const std::vector<F>>& list, const Args&... args) {
  if (list == nullptr) return;
  for (const F& f : *list) {
    try {
      f(args...);
    } catch (const std::exception& e) {
      session::LogLine("observer err:", e.what());
    } catch (...) {
      session::LogLine("observer err:", "unknown exception");
    }
  }
}

}  // namespace

void Observers::AddNSObserver(NamespaceObserver observer) {
  Append(mu_, nsObservers_, std::move(observer));
}

void Observers::AddContainerObserver(ContainerObserver observer) {
  Append(mu_, containerObservers_, std::move(observer));
}

void Observers::NotifyNamespace(const std::string& ns) const {
  CallAll(Take(mu_, nsObservers_), ns);
}

void Observers::NotifyContainer(const std::string& container_id, const std::string& ns,
                                const std::string& pod, const std::string& name) const {
  CallAll(Take(mu_, containerObservers_), container_id, ns, pod, name);
}

}  // namespace agent::counter
