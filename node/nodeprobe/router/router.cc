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

platform::http::Lane StackDumpLane() {
  platform::http::Lane lane;
  lane.match = [](const platform::http::Request& req) {
    return req.path == "/debug/goroutine" || req.path == "/debug/pprof/goroutine";
  };
  lane.threads = 1;
  lane.max_waiting = 4;
  return lane;
}

base::Status Route() {
  const std::string port = config::GetConfig()->Port;
  platform::http::Router r;
  RegisterRoutes(r, [] { return config::GetConfig()->DebugPprofEnabled; });
  platform::http::ServerOptions options;
  options.port = port;
  options.io_threads = 2;
  options.worker_threads = 16;
  options.lanes.push_back(StackDumpLane());
  auto status = platform::http::ListenAndServe(options, r);
  if (!status.ok()) util::Errorln("ListenAndServe", status.error());
  return status;
}

}  // namespace nodeprobe::router
