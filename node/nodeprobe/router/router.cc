#include "node/nodeprobe/router/router.h"

#include "node/nodeprobe/handler/health.h"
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
  // The container and host routes follow here, in this order, as their handlers are built:
  // "/container", "/container/{containerid}", "/container/{containerid}/stats",
  // "/container/{containerid}/logs" (Queries stdout, stderr, since, until, timestamps, tail),
  // "/container/{containerid}/volumes", "/container/{containerid}/netstat", "/host/disks",
  // "/host/processes".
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
