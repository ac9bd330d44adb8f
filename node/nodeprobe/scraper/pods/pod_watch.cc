/*
 * Connects a pod informer to the watcher and supplies the watcher's production dependencies.
 * Informer events pass through Guarded to the watcher's event or delete handler, while a sweeper
 * works from the informer's current pod list. RunPodInformer is the entry point: it gets the
 * client, builds a watch that stays for the life of the process, and starts it.
 */
#include "node/nodeprobe/scraper/pods/pod_watch.h"

#include <cstdlib>
#include <exception>
#include <new>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/micro/agent_path.h"
#include "node/nodeprobe/pkg/proc/container_pid.h"
#include "node/nodeprobe/scraper/pods/agent_exec.h"
#include "node/nodeprobe/tools/osinfo/host_facts.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::pods {
namespace {

using platform::kube::Pod;

// A handler's failure must not end the watch: it is logged and the next event follows.
template <typename F>
void Guarded(const char* what, F&& f) {
  // bad_alloc has to be caught first, as it is itself a std::exception and would otherwise land in
  // the general handler. Exceptions of other types pass through.
  try {
    f();
  } catch (const std::bad_alloc&) {
    util::Errorf("nodeprobe", "%v: out of memory", what);
  } catch (const std::exception& e) {
    util::Errorf("nodeprobe", "%v: %v", what, e.what());
  }
}

// The first two handlers share PodEventHandler, so it must cope with seeing the same pod
// repeatedly. The lambdas hold a reference to `w`, which must outlive the informer.
platform::kube::PodInformerHandlers HandlersOf(PodWatcher& w) {
  return {[&w](const Pod& p) { Guarded("podEventHandler", [&] { w.PodEventHandler(p); }); },
          [&w](const Pod& p) { Guarded("podEventHandler", [&] { w.PodEventHandler(p); }); },
          [&w](const Pod& p, bool) { Guarded("podDeleteHandler", [&] { w.PodDeleteHandler(p); }); }};
}

std::string NodeName() {
  const char* node = std::getenv("NODE_NAME");
  return node == nullptr ? "" : node;
}

}  // namespace

// Members are initialised in the order the class declares them, not the order written here, so
// options_ and watcher_ must be declared before informer_, which uses both.
PodWatch::PodWatch(const platform::kube::Client& client, PodWatcherDeps deps,
                   PodWatchOptions options)
    : options_(std::move(options)),
      watcher_(std::move(deps)),
      informer_(client, HandlersOf(watcher_), options_.informer) {}

void PodWatch::Start(std::chrono::milliseconds sync_limit) {
  informer_.Start();
  (void)informer_.WaitForSync(sync_limit);
  // The lister captures `this` and reads the informer anew on each call, so the PodWatch must stay
  // alive for as long as the sweeper can call it.
  watcher_.RunPodCacheSweeper([this] { return informer_.List(); }, options_.sweep_period);
}

PodWatcherDeps DefaultPodWatcherDeps() {
  PodWatcherDeps deps;
  deps.node_name = NodeName();
  // Fetched on each call rather than stored, so the watcher is not tied to the configuration
  // present at startup.
  deps.config = [] { return config::GetConfig(); };
  deps.container_pid = [](const std::string& id) { return proc::GetContainerPid(id); };
  deps.remove_container_pid = [](const std::string& id) { proc::RemoveContainerPid(id); };
  deps.child_pids = [](int64_t pid) { return osinfo::FindChildPIDs(pid); };
  deps.injection.java_agent_path_env = [](const std::string& id) {
    return micro::InspectQuorixJavaAgentPathEnv(id);
  };
  deps.injection.runtime_agent_path = [](const std::string& id) {
    return micro::InspectQuorixAgentPath(id);
  };
  deps.injection.exec = [](const std::string& ns, const std::string& pod,
                           const std::string& container, const std::string& id,
                           const std::vector<std::string>& args) {
    platform::kube::ExecLimits limits;
    limits.time_limit = kAgentCommandLimit;
    // The exec runs with the pod's own service account whatever the shared client was made from.
    auto in_cluster = [] {
      return platform::kube::InClusterConfig(platform::kube::InClusterSource::FromEnvironment());
    };
    return ExecCommandForInjectContainerIdToQuorixAgent(ns, pod, container, id, args, in_cluster,
                                                        limits);
  };
  return deps;
}

void RunPodInformer() {
  util::Infof("nodeprobe", "start nodeName=%v\n", NodeName());
  auto client = client::GetKubernetesClient();
  // A successful result can still hold a null client, so both are checked; either way no watch is
  // started.
  if (!client.ok() || !*client) {
    util::Errorf("nodeprobe", "InitializeInformer error getting client: %v\n",
                 client.ok() ? std::string("<nil>") : client.error().Text());
    return;
  }
  // Both live as long as the process; the watch's tasks never end.
  static std::shared_ptr<const platform::kube::Client> held = *client;
  PodWatchOptions options;
  options.informer.on_error = [](const base::Error& e) {
    util::Errorf("nodeprobe", "pod informer: %v", e.Text());
  };
  static PodWatch* watch = new PodWatch(*held, DefaultPodWatcherDeps(), std::move(options));
  // A hundred years, 876000 hours, is in effect no limit. It is about 3.15e18 nanoseconds, which
  // still fits a signed 64-bit count, where a maximum duration could overflow when converted or
  // added to a clock time.
  watch->Start(std::chrono::hours(24 * 365 * 100));
}

}  // namespace nodeprobe::pods
