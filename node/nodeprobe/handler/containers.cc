/*
 * Builds the list of the containers on one node from the Kubernetes API and serves it as JSON.
 * GetAllContainerHandler gets a client and the node's name, ListContainerSummaries turns the
 * container statuses of the node's pods into records, and EncodeContainerSummaries writes them
 * out. A record draws on three sources: the status gives state and identity, the pod's spec gives
 * command and resources, and the node's capacity stands in for limits that are not set. An error
 * at one of these steps ends the request with a 500.
 */
#include "node/nodeprobe/handler/containers.h"

#include <cstdlib>

#include "node/nodeprobe/pkg/cgroup/restart_count.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "platform/json/writer.h"
#include "platform/kube/api_time.h"
#include "platform/kube/up_text.h"

namespace nodeprobe::handler {

using base::Error;
using base::Result;
using platform::kube::Quantity;

namespace {

// The quantity of `name` in `m`; none when absent or not a quantity.
std::optional<Quantity> QuantityOf(const std::map<std::string, std::string>& m,
                                   const std::string& name) {
  auto it = m.find(name);
  if (it == m.end()) return std::nullopt;
  Result<Quantity> q = platform::kube::ParseQuantity(it->second);
  // A text that does not parse is treated like a missing entry, so one bad value does not fail the
  // whole list.
  return q.ok() ? std::optional<Quantity>(*q) : std::nullopt;
}

struct NodeDefaults {
  Quantity cpu;
  Quantity memory;
};

Result<NodeDefaults> ReadNodeDefaults(const platform::kube::Client& client,
                                      const std::string& node_name) {
  auto nodes = client.ListNodes("", "metadata.name=" + node_name);
  if (!nodes.ok()) return nodes.error();
  NodeDefaults d;
  // The selector names one node, so at most one item is expected; with none, or without a capacity
  // entry, the defaults stay at Quantity() and no error is raised.
  for (const platform::kube::Node& n : nodes->items) {
    if (auto cpu = QuantityOf(n.capacity, "cpu")) d.cpu = *cpu;
    if (auto memory = QuantityOf(n.capacity, "memory")) d.memory = *memory;
  }
  return d;
}

// Leaves State and Status empty when the API reports none of the three states.
void SetState(const platform::kube::ContainerState& s, std::chrono::system_clock::time_point now,
              ContainerSummary& c) {
  if (s.waiting) {
    c.State = "waiting";
    c.Status = s.waiting->reason;
  } else if (s.running) {
    c.State = "running";
    auto started = platform::kube::ParseApiTime(s.running->started_at);
    // A start time that does not parse counts as zero time up instead of failing the record.
    c.Status = platform::kube::UpText(started ? now - *started : std::chrono::nanoseconds(0), false);
  } else if (s.terminated) {
    c.State = "terminated";
    c.Status = s.terminated->reason;
  }
}

void SetSpec(const platform::kube::Container& spec, const NodeDefaults& node,
             ContainerSummary& c) {
  for (const std::string& part : spec.command) {
    // Parts are joined by single spaces without quoting: {"sh", "-c", "a && b"} becomes sh -c a &&
    // b, so the original split is lost.
    if (!c.Command.empty()) c.Command += ' ';
    c.Command += part;
  }
  // A limit that rounds up to zero whole units counts as none.
  std::optional<Quantity> cpu = QuantityOf(spec.resources.limits, "cpu");
  // A limit of "250m" rounds up to 1 and is kept as 250m, while "0" gives way to the node's
  // capacity.
  c.CpuLimit = cpu && cpu->Value() != 0 ? *cpu : node.cpu;
  std::optional<Quantity> memory = QuantityOf(spec.resources.limits, "memory");
  c.MemoryLimit = memory && memory->Value() != 0 ? *memory : node.memory;
  // Requests have no fallback to the node: a missing one becomes a zero quantity, written as "0".
  // Null is left for containers whose spec was not found.
  c.CpuRequest = QuantityOf(spec.resources.requests, "cpu").value_or(Quantity());
  c.MemoryRequest = QuantityOf(spec.resources.requests, "memory").value_or(Quantity());
}

// Gives 1709287200000 for 2024-03-01T10:00:00Z, and 0 for a time that does not parse.
int64_t StartMillis(const std::string& start_time) {
  auto t = platform::kube::ParseApiTime(start_time);
  if (!t) return 0;
  return std::chrono::duration_cast<std::chrono::seconds>(t->time_since_epoch()).count() * 1000;
}

void WriteQuantity(platform::json::Writer& w, const char* key, const std::optional<Quantity>& q) {
  w.Key(key);
  if (q) {
    w.String(q->ToString());
  } else {
    w.Null();
  }
}

void WriteSummary(platform::json::Writer& w, const ContainerSummary& c) {
  w.BeginObject()
      .Member("Image", c.Image)
      .Member("ImageID", c.ImageID)
      .Member("RestartCount", c.RestartCount)
      .Member("Status", c.Status)
      .Member("State", c.State);
  w.Key("Names").BeginArray();
  for (const std::string& n : c.Names) w.String(n);
  w.EndArray();
  w.Member("Id", c.Id).Member("Podname", c.Podname).Member("Command", c.Command);
  w.Member("Created", c.Created).Key("Labels");
  if (c.Labels.empty()) {
    w.Null();
  } else {
    w.BeginObject();
    for (const auto& [k, v] : c.Labels) w.Member(k, v);
    w.EndObject();
  }
  WriteQuantity(w, "CpuLimit", c.CpuLimit);
  WriteQuantity(w, "MemoryLimit", c.MemoryLimit);
  WriteQuantity(w, "CpuRequest", c.CpuRequest);
  WriteQuantity(w, "MemoryRequest", c.MemoryRequest);
  w.Member("Namespace", c.Namespace).Member("Ready", c.Ready).EndObject();
}

}  // namespace

Result<std::vector<ContainerSummary>> ListContainerSummaries(
    const platform::kube::Client& client, const std::string& node_name,
    std::chrono::system_clock::time_point now) {
  Result<NodeDefaults> node = ReadNodeDefaults(client, node_name);
  if (!node.ok()) return node.error();
  auto pods = client.ListPods("", "", "spec.nodeName=" + node_name);
  if (!pods.ok()) return pods.error();
  std::vector<ContainerSummary> out;
  for (const platform::kube::Pod& pod : pods->items) {
    // The statuses drive the loop, not the spec, so a container that has no status yet gets no
    // record.
    for (const platform::kube::ContainerStatus& st : pod.status.container_statuses) {
      ContainerSummary c;
      SetState(st.state, now, c);
      c.Id = cgroup::StatusContainerId(st.container_id);
      c.Names = {st.name};
      c.Image = st.image;
      c.ImageID = st.image_id;
      c.RestartCount = st.restart_count;
      c.Ready = st.ready ? 1 : 0;
      c.Podname = pod.metadata.name;
      c.Namespace = pod.metadata.namespace_;
      c.Labels = pod.metadata.labels;
      c.Created = StartMillis(pod.status.start_time);
      const platform::kube::Container* spec = nullptr;
      for (const platform::kube::Container& k : pod.spec.containers) {
        if (k.name == st.name) spec = &k;  // the last one wins
      }
      // Without a container of that name in the spec, Command stays empty and the four quantities
      // stay unset.
      if (spec != nullptr) SetSpec(*spec, *node, c);
      out.push_back(std::move(c));
    }
  }
  return out;
}

Result<std::string> EncodeContainerSummaries(const std::vector<ContainerSummary>& list) {
  platform::json::Writer w;
  w.BeginArray();
  for (const ContainerSummary& c : list) WriteSummary(w, c);
  w.EndArray();
  return w.Take();
}

void GetAllContainerHandler(platform::http::Request&, platform::http::Response& res) {
  auto fail = [&res](const Error& e) { platform::http::Fail(res, 500, e.Text()); };
  // The name before :: is looked up among namespaces and types only, so the new variable does not
  // hide the namespace.
  auto client = client::GetKubernetesClient();
  if (!client.ok()) return fail(client.error());
  // Without the node's name the selectors would match every unscheduled pod of the cluster.
  const char* node = std::getenv("NODE_NAME");
  if (node == nullptr || *node == '\0') return fail(Error("NODE_NAME is not set"));
  auto list = ListContainerSummaries(**client, node, std::chrono::system_clock::now());
  if (!list.ok()) return fail(list.error());
  Result<std::string> json = EncodeContainerSummaries(*list);
  if (!json.ok()) return fail(json.error());
  platform::http::Json(res, std::move(*json));
  // Reached on success only; the 500 answers leave before this header is set.
  res.SetHeader("X-Container-Runtime", "containerd");
}

}  // namespace nodeprobe::handler
