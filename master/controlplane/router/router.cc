#include "master/controlplane/router/router.h"

#include <string>
#include <utility>
#include <vector>

namespace controlplane::router {
namespace {

using platform::http::Request;
using platform::http::Response;
using Method = void (Handlers::*)(Response&) const;

struct RouteEntry {
  const char* path;
  Method handler;
};

const RouteEntry kApiserverRoutes[] = {
    {"/apiserver-request-duration-seconds", &Handlers::GetApiserverRequestDurationSeconds},
    {"/apiserver-request-total", &Handlers::GetApiserverRequestTotal},
    {"/apiserver-current-inflight-requests", &Handlers::GetApiserverCurrentInflightRequest},
    {"/apiserver-audit-level-total", &Handlers::GetApiserverAuditLevelTotal},
    {"/go-goroutines", &Handlers::GetGoGoroutines},
    {"/go-threads", &Handlers::GetGoThreads},
    {"/etcd-request-duration-seconds", &Handlers::GetEtcdRequestDurationSeconds},
};
const RouteEntry kEtcdRoutes[] = {
    {"/etcd-server-has-leader", &Handlers::GetEtcdServerHasLeader},
    {"/etcd-server-leader-changes-seen-total", &Handlers::GetEtcdServerLeaderChangesSeenTotal},
    {"/etcd-server-proposals-committed-total", &Handlers::GetEtcdServerProposalsCommittedTotal},
    {"/etcd-server-proposals-applied-total", &Handlers::GetEtcdServerProposalsAppliedTotal},
};
const RouteEntry kSchedulerRoutes[] = {
    {"/kube-scheduler", &Handlers::GetMetrics},
};

}  // namespace

bool AnyEnabled(const config::Configure& conf) {
  return conf.CollectKubeApiserverMonitoringEnabled || conf.CollectEtcdMonitoringEnabled ||
         conf.CollectKubeSchedulerMonitoringEnabled;
}

std::unique_ptr<platform::http::Router> NewRouter(const config::Configure& conf,
                                                  const Handlers& handlers) {
  auto router = std::make_unique<platform::http::Router>();
  auto add = [&](const auto& group) {
    for (const RouteEntry& r : group) {
      Method m = r.handler;
      router->Handle(r.path, [&handlers, m](Request&, Response& res) { (handlers.*m)(res); })
          .Methods({"GET"});
    }
  };
  if (conf.CollectKubeApiserverMonitoringEnabled) add(kApiserverRoutes);
  if (conf.CollectEtcdMonitoringEnabled) add(kEtcdRoutes);
  if (conf.CollectKubeSchedulerMonitoringEnabled) add(kSchedulerRoutes);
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
  platform::http::Server server(options, httpHandler(conf, *router, log));
  base::Status s = server.Serve();
  if (!s.ok()) log.Println("http server error", s.error());
  return s;
}

}  // namespace controlplane::router
