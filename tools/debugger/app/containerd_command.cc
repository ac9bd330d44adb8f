/*
 * Prints what containerd knows about one container, or the CPU and memory figures of the
 * containers in this node's pods. Both commands find a container through ContainerdSession, which
 * connects on first use and searches the namespaces for the id; the namespace found is then needed
 * to ask for the task. Each step returns a Result, and the first failure for a container prints
 * one line and ends the work on it. The pod list comes from the Kubernetes client, not from
 * containerd.
 */
#include "tools/debugger/app/containerd_command.h"

#include <openssl/evp.h>

#include <cstdlib>
#include <nlohmann/json.hpp>

#include "node/nodeprobe/pkg/client/clients.h"
#include "tools/debugger/app/output.h"
#include "tools/debugger/containerd/stats.h"

namespace diagtool::app {
namespace {

namespace ctrd = platform::containerd;
using base::Error;
using base::Result;

// Prints a failure line; false, for the step that failed.
template <typename... A>
bool Fail(const A&... parts) {
  Line(parts...);
  return false;
}

std::string Base64(const std::string& bytes) {
  // Every three bytes begun take four characters: 4 bytes give 4 * ((4 + 2) / 3) = 8.
  // EVP_EncodeBlock also writes a NUL after them, which lands on the string's own terminator; its
  // return value does not count it.
  std::string out(4 * ((bytes.size() + 2) / 3), '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()),
                                static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

Result<nlohmann::json> Spec(const ctrd::Container& c) {
  if (c.spec.value.empty()) return Error("container has no runtime spec");
  // With exceptions off, bad JSON comes back as a discarded value, which must be checked before
  // use.
  auto doc = nlohmann::json::parse(c.spec.value, nullptr, /*allow_exceptions=*/false);
  if (doc.is_discarded()) return Error("runtime spec is not JSON");
  return doc;
}

// Extensions as their typed values: the type's URL and the payload in base64.
std::string ExtensionsJson(const ctrd::Container& c) {
  // The ordered type keeps the names in the order in which the container's extensions are walked.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  for (const auto& [name, v] : c.extensions) {
    out[name] = {{"type_url", v.type_url}, {"value", Base64(v.value)}};
  }
  return out.dump();
}

// The id after the runtime scheme ("containerd://"); the whole text when it has none.
std::string WithoutScheme(const std::string& id) {
  const size_t at = id.find("://");
  return at == std::string::npos ? id : id.substr(at + 3);
}

// An empty path would make the reader take the controllers' root files: the whole host's figures
// printed as the container's.
Result<std::string> CgroupsPath(const nlohmann::json& spec) {
  const auto linux = spec.find("linux");
  // In a document that is not an object, find gives end(), so a JSON array, for instance, is
  // reported here as well.
  if (linux == spec.end() || !linux->is_object()) return Error("runtime spec has no Linux section");
  const auto path = linux->find("cgroupsPath");
  if (path == linux->end() || !path->is_string() || path->get<std::string>().empty()) {
    return Error("runtime spec has no cgroups path");
  }
  return path->get<std::string>();
}

// One container of allContainerd; false when a step failed (its line is printed).
bool OneContainer(ContainerdSession& session, const std::string& pod, const std::string& name,
                  const std::string& id) {
  Line(Sep());
  Line("POD : ", pod, " Container:", name, " ID:", id);
  auto loaded = session.loadContainerD(id);
  if (!loaded.ok()) return Fail("loading ", id, "error :", loaded.error().Text());
  auto spec = Spec(loaded->first);
  if (!spec.ok()) return Fail("getting spec", id, "error :", spec.error().Text());
  auto cgroups_path = CgroupsPath(*spec);
  if (!cgroups_path.ok()) return Fail("getting spec", id, "error :", cgroups_path.error().Text());
  const std::string& cgroups = *cgroups_path;
  auto client = session.getContainerdClient();
  // The task is looked up in the namespace where the container was found. A client error is
  // wrapped as a task result, so one check below covers both failures.
  auto task = client.ok() ? (*client)->GetTask(loaded->second, id) : Result<ctrd::Task>(client.error());
  if (!task.ok()) return Fail("getting container pid ", id, "error :", task.error().Text());
  // `cgroups` is known not to be empty here, because CgroupsPath turns a missing or empty path
  // into an error.
  auto stat = containerd::GetContainerStatsExRaw(session.target().host_prefix, id, name, cgroups, 0,
                                                 task->pid, 0);
  if (!stat.ok()) return Fail("getting stat ", id, "error :", stat.error().Text());
  Line("CgroupParent: ", cgroups);
  // The figure printed as memory usage is the Rss field, not the cgroup's whole usage.
  Line("Cpu Total Usage: ", stat->CPUStats.CPUUsage.TotalUsage,
       " Memory Usage:", stat->MemoryStats.Stats.Rss);
  return true;
}

}  // namespace

Result<std::shared_ptr<ctrd::Client>> ContainerdSession::getContainerdClient() {
  // Later calls share the first client that connected, and the namespaces listed with it are not
  // refreshed.
  if (client_ != nullptr) return client_;
  auto c = ctrd::Client::Connect(target_.socket);
  if (!c.ok()) return c.error();
  client_ = *c;
  // A failed listing still returns the client, but with no namespaces to search loadContainerD
  // then reports each id as not found.
  if (auto ns = client_->ListNamespaces(); ns.ok()) namespaces_ = *ns;
  return client_;
}

Result<std::pair<ctrd::Container, std::string>> ContainerdSession::loadContainerD(
    const std::string& id) {
  auto client = getContainerdClient();
  if (!client.ok()) return client.error();
  // The namespaces are tried in the order listed, so an id present in two of them resolves to the
  // first. Whatever error a lookup gives, the search goes on, and the caller sees only "not
  // found".
  for (const std::string& ns : namespaces_) {
    auto c = (*client)->GetContainer(ns, id);
    if (c.ok()) return std::make_pair(std::move(*c), ns);
  }
  return Error("container " + id + " not found");
}

bool ContainerdCommand(ContainerdSession& session, const std::string& id) {
  Line(Sep());
  Line("Loading Container");
  auto loaded = session.loadContainerD(id);
  if (!loaded.ok()) return Fail("loading ", id, "error :", loaded.error().Text());
  auto spec = Spec(loaded->first);
  if (!spec.ok()) return Fail("getting spec", id, "error :", spec.error().Text());
  // The spec and the extensions are printed before the task is asked for, so a container without a
  // task still shows both, and the command then returns false.
  Line(spec->dump());
  Line(ExtensionsJson(loaded->first));
  auto client = session.getContainerdClient();
  auto task = client.ok() ? (*client)->GetTask(loaded->second, id) : Result<ctrd::Task>(client.error());
  if (!task.ok()) return Fail("getting Task ", id, "error :", task.error().Text());
  // Line puts a space between its parts, so with the one that ends this label two spaces stand
  // before the status.
  Line(" status.Status ", std::string(ctrd::TaskStatusText(task->status)));
  return true;
}

bool AllContainerdCommand(ContainerdSession& session) {
  Line(Sep());
  Line("Loading All Container");
  auto kube = nodeprobe::client::GetKubernetesClient();
  if (!kube.ok()) return Fail("getting kube client error:", kube.error().Text());
  auto client = session.getContainerdClient();
  // Connecting before the pods are listed reports an unreachable daemon once instead of once per
  // container.
  if (!client.ok()) return Fail("getting containerd client error:", client.error().Text());
  const char* node = std::getenv("NODE_NAME");
  // With NODE_NAME set to "node-a" the selector is "spec.nodeName=node-a"; when it is unset the
  // value stays empty.
  auto pods = (*kube)->ListPods("", "", std::string("spec.nodeName=") + (node ? node : ""));
  if (!pods.ok()) return Fail("getting pods error:", pods.error().Text());
  bool ok = true;
  for (const auto& pod : pods->items) {
    for (const auto& status : pod.status.container_statuses) {
      // `&=` does not short-circuit, so after one failed container the others are still read and
      // printed, and the result stays false.
      ok &= OneContainer(session, pod.metadata.name, status.name, WithoutScheme(status.container_id));
    }
  }
  return ok;
}

}  // namespace diagtool::app
