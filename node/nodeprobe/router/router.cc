/*
 * Builds the HTTP side of the program: the route table, the choice of threads for each path, and
 * the server settings that carry that choice. A request's path first selects its lane, and the
 * router then selects the handler. Lanes and routes are separate lists of paths, so a new route
 * that may wait on a peer needs a look at PlacementOf too.
 */
#include "node/nodeprobe/router/router.h"

#include "node/nodeprobe/handler/container.h"
#include "node/nodeprobe/handler/containers.h"
#include "node/nodeprobe/handler/health.h"
#include "node/nodeprobe/handler/host.h"
#include "node/nodeprobe/handler/volumes.h"
#include "node/nodeprobe/handler/pprof.h"
#include "node/nodeprobe/handler/stack_dump.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "platform/http/server.h"

namespace nodeprobe::router {

void RegisterRoutes(platform::http::Router& r, std::function<bool()> pprof_enabled) {
  using handler::PprofGuard;
  r.Handle("/health", handler::HealthHandler);
  r.Handle("/debug/goroutine", handler::StackDumpHandler);
  r.Handle("/debug/pprof/cmdline", PprofGuard(pprof_enabled, handler::PprofCmdline));
  r.Handle("/debug/pprof/profile", PprofGuard(pprof_enabled, handler::PprofProfile));
  r.Handle("/debug/pprof/symbol", PprofGuard(pprof_enabled, handler::PprofSymbol));
  r.Handle("/debug/pprof/trace", PprofGuard(pprof_enabled, handler::PprofTrace));
  // Comes after the exact profiler paths because routes are tried in order. It takes what is left
  // below the prefix, such as heap and goroutine.
  r.HandlePrefix("/debug/pprof/", PprofGuard(pprof_enabled, handler::PprofIndex));
  r.Handle("/container", handler::GetAllContainerHandler);
  r.Handle("/container/{containerid}", handler::GetContainerInspectHandler);
  r.Handle("/container/{containerid}/stats", handler::GetContainerStatsHandler);
  r.Handle("/container/{containerid}/logs", handler::GetContainerLogHandler)
      .Queries({"stdout", "stderr", "since", "until", "timestamps", "tail"});
  r.Handle("/container/{containerid}/volumes", handler::GetContainerVolumeHandler);
  r.Handle("/container/{containerid}/netstat", handler::GetContainerNetstatHandler);
  r.Handle("/host/disks", handler::GetHostDiskHandler);
  r.Handle("/host/processes", handler::GetHostProcessHandler);
}

// The path is compared as it stands, so "/health/" and "//health" are not "/health" and go to the
// shared workers.
Placement PlacementOf(std::string_view path) {
  if (path == "/health") return Placement::kIoThread;
  if (path == "/debug/goroutine" || path == "/debug/pprof/goroutine") return Placement::kStackDump;
  if (path == "/debug/pprof/profile") return Placement::kProfile;
  if (path == "/container") return Placement::kKubernetes;
  if (path.starts_with("/container/")) {
    // Only the ending counts: "/container/abc/logs" goes to the Kubernetes lane, "/container/abc"
    // to the runtime lane.
    return path.ends_with("/logs") ? Placement::kKubernetes : Placement::kRuntime;
  }
  return Placement::kShared;
}

namespace {

platform::http::Lane LaneOf(Placement where, unsigned threads, size_t max_waiting) {
  platform::http::Lane lane;
  // The match keeps its own copy of `where`, since it is called after this function has returned.
  // PlacementOf gives one value for a path, so no request matches two lanes.
  lane.match = [where](const platform::http::Request& req) {
    return PlacementOf(req.path) == where;
  };
  lane.threads = threads;
  lane.max_waiting = max_waiting;
  lane.on_io_thread = where == Placement::kIoThread;
  return lane;
}

}  // namespace

platform::http::ServerOptions ServeOptions(std::string port) {
  platform::http::ServerOptions options;
  options.port = std::move(port);
  options.io_threads = 2;
  options.worker_threads = 16;
  options.max_queued = 1024;
  // kShared has no lane here: a request that matches none of these falls to the workers and the
  // queue set above.
  options.lanes = {
      LaneOf(Placement::kIoThread, 0, 0),
      LaneOf(Placement::kStackDump, 1, 4),
      LaneOf(Placement::kProfile, 1, 0),
      LaneOf(Placement::kKubernetes, kPeerLaneBound, 0),
      LaneOf(Placement::kRuntime, kPeerLaneBound, 0),
  };
  return options;
}

base::Status Route() {
  // The port is copied once, so a later change of the configuration does not move the listener,
  // while the profiler switch below is looked up again on each request.
  const std::string port = config::GetConfig()->Port;
  platform::http::Router r;
  RegisterRoutes(r, [] { return config::GetConfig()->DebugPprofEnabled; });
  auto status = platform::http::ListenAndServe(ServeOptions(port), r);
  if (!status.ok()) util::Errorln("ListenAndServe", status.error());
  return status;
}

}  // namespace nodeprobe::router
