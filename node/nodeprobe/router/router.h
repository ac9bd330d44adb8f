#pragma once

#include <functional>

#include "base/result.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace nodeprobe::router {

// Registers nodeprobe's route table on `r`, in the order the routes are tried. The profiler
// routes ask `pprof_enabled` on every request.
void RegisterRoutes(platform::http::Router& r, std::function<bool()> pprof_enabled);

// The stack dump's own lane: one dump at a time and four waiting, so that dumps never hold the
// workers that "/health" and the other routes are served on.
platform::http::Lane StackDumpLane();

// Registers the routes with the live `debug_pprof_enabled` and serves plain HTTP on every
// interface at `Config.Port` until serving fails; the failure is logged under "ListenAndServe"
// and returned.
[[nodiscard]] base::Status Route();

}  // namespace nodeprobe::router
