/*
 * Connects the route table to an HTTP server. Route stops early if no group is enabled; otherwise
 * it builds a router from the enabled rows, wraps it in a handler that can log requests, and
 * serves on the configured port. The pieces refer to each other by reference, so their lifetimes
 * must nest.
 */
#include "master/controlplane/router/router.h"

#include <string>
#include <utility>
#include <vector>

namespace controlplane::router {
namespace {

using platform::http::Request;
using platform::http::Response;
// Has no default case, so compilers can warn when a new source is added without its switch.
bool Enabled(const config::Configure& conf, Source source) {
  switch (source) {
    case Source::kApiserver:
      return conf.CollectKubeApiserverMonitoringEnabled;
    case Source::kEtcd:
      return conf.CollectEtcdMonitoringEnabled;
    case Source::kScheduler:
      return conf.CollectKubeSchedulerMonitoringEnabled;
  }
  return false;
}

}  // namespace

// Must name the same switches as Enabled, or a group could have routes but no server.
bool AnyEnabled(const config::Configure& conf) {
  return conf.CollectKubeApiserverMonitoringEnabled || conf.CollectEtcdMonitoringEnabled ||
         conf.CollectKubeSchedulerMonitoringEnabled;
}

std::unique_ptr<platform::http::Router> NewRouter(const config::Configure& conf,
                                                  const Handlers& handlers) {
  auto router = std::make_unique<platform::http::Router>();
  for (const RouteSpec& route : Routes()) {
    if (!Enabled(conf, route.source)) continue;
    // Capturing `route` by reference works because the rows live in a static vector. `handlers`
    // must outlive the returned router.
    router->Handle(route.path, [&handlers, &route](Request&, Response& res) {
      handlers.Serve(route, res);
    }).Methods({"GET"});
  }
  return router;
}

platform::http::Handler httpHandler(const config::Configure& conf,
                                    const platform::http::Router& router,
                                    platform::format::LineWriter& log) {
  return [&conf, &router, &log](Request& req, Response& res) {
    // The server layer does not hand the peer address and protocol to handlers; "-" stands in.
    if (conf.Debug) log.Println("-", " ", "-", " ", req.method, " ", req.target);
    router.Serve(req, res);
  };
}

base::Status Route(const config::Configure& conf, const Handlers& handlers,
                           platform::format::LineWriter& log) {
  if (!AnyEnabled(conf)) return base::Ok();
  std::unique_ptr<platform::http::Router> router = NewRouter(conf, handlers);
  platform::http::ServerOptions options;
  options.port = conf.Port;
  // Declared after `router`, so it is destroyed first, while the router its handler refers to
  // still exists.
  platform::http::Server server(options, httpHandler(conf, *router, log));
  base::Status s = server.Serve();
  if (!s.ok()) log.Println("http server error", s.error());
  return s;
}

}  // namespace controlplane::router
