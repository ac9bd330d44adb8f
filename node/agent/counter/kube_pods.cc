#include "node/agent/counter/kube_pods.h"

#include <ctime>

#include "node/agent/kube/kube_client.h"
#include "platform/format/strconv.h"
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

int64_t Milli(const std::map<std::string, std::string>& m) {
  const std::optional<Quantity> q = QuantityOf(m, "cpu");
  return q.has_value() ? q->MilliValue() : 0;
}

int64_t Whole(const std::map<std::string, std::string>& m) {
  const std::optional<Quantity> q = QuantityOf(m, "memory");
  return q.has_value() ? q->Value() : 0;
}

ContainerStatusView ToStatusView(const platform::kube::ContainerStatus& s) {
  ContainerStatusView v;
  v.name = s.name;
  using State = ContainerStatusView::State;
  if (s.state.waiting.has_value()) {
    v.state = State::kWaiting;
    v.reason = s.state.waiting->reason;
  } else if (s.state.running.has_value()) {
    v.state = State::kRunning;
    v.started_at = ParseRfc3339(s.state.running->started_at);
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

// Digits at text[at, at+n) as a number, or -1.
int Digits(std::string_view text, size_t at, size_t n) {
  if (at + n > text.size()) return -1;
  const std::optional<int64_t> v = platform::format::ParseInt(text.substr(at, n), 32);
  return v.has_value() && text[at] != '+' && text[at] != '-' ? static_cast<int>(*v) : -1;
}

}  // namespace

std::optional<std::chrono::system_clock::time_point> ParseRfc3339(std::string_view t) {
  if (t.size() < 20 || t[4] != '-' || t[7] != '-' || (t[10] != 'T' && t[10] != 't') ||
      t[13] != ':' || t[16] != ':') {
    return std::nullopt;
  }
  std::tm tm{};
  tm.tm_year = Digits(t, 0, 4) - 1900;
  tm.tm_mon = Digits(t, 5, 2) - 1;
  tm.tm_mday = Digits(t, 8, 2);
  tm.tm_hour = Digits(t, 11, 2);
  tm.tm_min = Digits(t, 14, 2);
  tm.tm_sec = Digits(t, 17, 2);
  if (tm.tm_year < -1899 || tm.tm_mon < 0 || tm.tm_mon > 11 || tm.tm_mday < 1 ||
      tm.tm_mday > 31 || tm.tm_hour < 0 || tm.tm_hour > 23 || tm.tm_min < 0 || tm.tm_min > 59 ||
      tm.tm_sec < 0 || tm.tm_sec > 60) {
    return std::nullopt;
  }
  size_t at = 19;
  int64_t nanos = 0;
  if (at < t.size() && t[at] == '.') {
    int64_t scale = 100000000;
    for (++at; at < t.size() && t[at] >= '0' && t[at] <= '9'; ++at, scale /= 10) {
      nanos += (t[at] - '0') * scale;
    }
  }
  int64_t offset = 0;
  if (at < t.size() && (t[at] == 'Z' || t[at] == 'z') && at + 1 == t.size()) {
    offset = 0;
  } else if (at + 6 == t.size() && (t[at] == '+' || t[at] == '-') && t[at + 3] == ':') {
    const int h = Digits(t, at + 1, 2), m = Digits(t, at + 4, 2);
    if (h < 0 || m < 0) return std::nullopt;
    offset = (t[at] == '+' ? 1 : -1) * (h * 3600 + m * 60);
  } else {
    return std::nullopt;
  }
  const std::time_t secs = ::timegm(&tm) - offset;
  return std::chrono::system_clock::time_point(std::chrono::seconds(secs)) +
         std::chrono::duration_cast<std::chrono::system_clock::duration>(
             std::chrono::nanoseconds(nanos));
}

PodView ToPodView(const platform::kube::Pod& pod) {
  PodView v;
  v.name = pod.metadata.name;
  v.namespace_ = pod.metadata.namespace_;
  for (const auto& o : pod.metadata.owner_references) v.owner_names.push_back(o.name);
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
