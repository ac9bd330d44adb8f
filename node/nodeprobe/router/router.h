#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace nodeprobe::router {

// Registers nodeprobe's route table on `r`, in the order the routes are tried. The profiler
// routes ask `pprof_enabled` on every request.
void RegisterRoutes(platform::http::Router& r, std::function<bool()> pprof_enabled);

// Where a request is served, by its path, so that a request that waits on a peer (a stalled
// runtime or Kubernetes API holds one for up to 20 s) never delays one that does not, and
// requests to one peer cannot take every thread:
//   kIoThread    "/health": on the I/O thread as soon as read, no queue (it calls no peer and
//                does no I/O).
//   kStackDump   "/debug/goroutine", "/debug/pprof/goroutine": one at a time, four waiting.
//   kProfile     "/debug/pprof/profile": one at a time, none waiting (it runs for seconds).
//   kKubernetes  "/container", "/container/{containerid}/logs" (they ask the Kubernetes API
//                only): a thread each, up to kPeerLaneBound in flight.
//   kRuntime     every other path under "/container/": inspect, stats, volumes and netstat,
//                which ask the container runtime (and the Kubernetes API for restart counts
//                or pod exec): a thread each, up to kPeerLaneBound in flight.
//   kShared      the rest: "/host/disks", "/host/processes", the other profiler routes and
//                paths of no route, on the 16 shared workers with 1024 waiting.
// Beyond a lane's bound a request is answered 503 with a short plain text at once.
enum class Placement { kIoThread, kStackDump, kProfile, kKubernetes, kRuntime, kShared };
Placement PlacementOf(std::string_view path);

inline constexpr unsigned kPeerLaneBound = 256;

// The server settings of the placements above, for serving on `port`.
platform::http::ServerOptions ServeOptions(std::string port);

// Registers the routes with the live `debug_pprof_enabled` and serves plain HTTP on every
// interface at `Config.Port` until serving fails; the failure is logged under "ListenAndServe"
// and returned.
[[nodiscard]] base::Status Route();

}  // namespace nodeprobe::router
