#pragma once

#include <memory>

#include "base/result.h"
#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/router/handlers.h"
#include "platform/format/line_writer.h"
#include "platform/http/router.h"
#include "platform/http/server.h"

namespace controlplane::router {

// True when at least one scraper, and so one route group, is enabled.
bool AnyEnabled(const config::Configure& conf);

// The router of the enabled groups (API server, etcd, scheduler, in that order), every route
// an exact path for GET only. `handlers` must outlive the router.
std::unique_ptr<platform::http::Router> NewRouter(const config::Configure& conf,
                                                  const Handlers& handlers);

// The router behind the request logger: with Debug set, each request is logged first.
platform::http::Handler httpHandler(const config::Configure& conf,
                                    const platform::http::Router& router,
                                    platform::format::LineWriter& log);

// Serves HTTP on every interface at Conf's port until serving fails; returns Ok at once when
// no scraper is enabled. A failure is logged ("http server error") and returned.
base::Status Route(const config::Configure& conf, const Handlers& handlers,
                           platform::format::LineWriter& log);

}  // namespace controlplane::router
