/*
 * Turns pods from the Kubernetes API into plain PodView records. KubePodLister returns a function
 * that fetches the client, lists the pods matching a field selector and converts each through
 * ToPodView. Failing to get the client or the list is returned as an error, whereas a resource
 * amount that is absent or cannot be parsed just counts as 0.
 */
#include "node/agent/counter/kube_pods.h"

#include "node/agent/kube/kube_client.h"
#include "platform/kube/api_time.h"
#include "platform/kube/quantity.h"

namespace agent::counter {

namespace {

using platform::kube::Quantity;

std::optional<Quantity> QuantityOf(const std::map<std::string, std::string>& m,
                                   const char* resource) {
  const auto it = m.find(resource);
  if (it == m.end()) return std::nullopt;
  base::Result<Quantity> q = platform::kube::ParseQuantity(it->second);
  if (!q.ok()) return std::nullopt;
  return *q;
}

// Thousandths of a core: "250m" gives 250 and "2" gives 2000. A result of 0 can also mean that no
// amount was set.
int64_t Milli(const std::map<std::string, std::string>& m) {
  const std::optional<Quantity> q = QuantityOf(m, "cpu");
  return q.has_value() ? q->MilliValue() : 0;
}

// Bytes: "128Mi" gives 134217728, with the same double meaning of 0.
int64_t Whole(const std::map<std::string, std::string>& m) {
  const std::optional<Quantity> q = QuantityOf(m, "memory");
  return q.has_value() ? q->Value() : 0;
}

// Takes the first state present, trying waiting, running and terminated in turn; with none present
// the view keeps its default state. Only a running container gets a start time, and only the other
// two get a reason.
ContainerStatusView ToStatusView(const platform::kube::ContainerStatus& s) {
  ContainerStatusView v;
  v.name = s.name;
  using State = ContainerStatusView::State;
  if (s.state.waiting.has_value()) {
    v.state = State::kWaiting;
    v.reason = s.state.waiting->reason;
  } else if (s.state.running.has_value()) {
    v.state = State::kRunning;
    v.started_at = platform::kube::ParseApiTime(s.state.running->started_at);
  } else if (s.state.terminated.has_value()) {
    v.state = State::kTerminated;
    v.reason = s.state.terminated->reason;
  }
  v.ready = s.ready;
  v.restart_count = s.restart_count;
  v.image_id = s.image_id;
  v.container_id = s.container_id;
  return v;
}

}  // namespace

PodView ToPodView(const platform::kube::Pod& pod) {
  PodView v;
  v.name = pod.metadata.name;
  v.namespace_ = pod.metadata.namespace_;
  for (const auto& o : pod.metadata.owner_references) v.owner_names.push_back(o.name);
  // Statuses and specs come from separate lists and may differ in length or order, so pair them by
  // name and not by index.
  for (const auto& s : pod.status.container_statuses) v.statuses.push_back(ToStatusView(s));
  for (const platform::kube::Container& c : pod.spec.containers) {
    ContainerSpecView s;
    s.name = c.name;
    s.image = c.image;
    s.command = c.command;
    s.cpu_limit_milli = Milli(c.resources.limits);
    s.memory_limit = Whole(c.resources.limits);
    s.cpu_request_milli = Milli(c.resources.requests);
    s.memory_request = Whole(c.resources.requests);
    v.specs.push_back(std::move(s));
  }
  return v;
}

PodLister KubePodLister() {
  return [](const std::string& field_selector) -> base::Result<std::vector<PodView>> {
    // Fetched on every call, so the lister can be made before a client is available; the shared
    // pointer keeps the client alive while it lists.
    base::Result<std::shared_ptr<const platform::kube::Client>> client = kube::GetKubeClient();
    if (!client.ok()) return client.error();
    base::Result<platform::kube::List<platform::kube::Pod>> pods =
        (*client)->ListPods("", "", field_selector);
    if (!pods.ok()) return pods.error();
    std::vector<PodView> out;
    out.reserve(pods->items.size());
    for (const platform::kube::Pod& p : pods->items) out.push_back(ToPodView(p));
    return out;
  };
}

}  // namespace agent::counter
