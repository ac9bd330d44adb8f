/*
 * Starts the monitoring process: settings are built from the environment and arguments, then HTTP
 * and Kubernetes clients, then the enabled scrapers, and last the router that serves what the
 * scrapers have cached. Each scraper has its own switch, and a disabled one leaves a null pointer
 * and an empty cache reader behind. The objects live in main's frame and refer to one another, so
 * they are declared in dependency order.
 */
#include <csignal>
#include <cstdlib>
#include <memory>

#include "master/controlplane/pkg/client/client.h"
#include "master/controlplane/pkg/config/config.h"
#include "master/controlplane/pkg/token/token.h"
#include "master/controlplane/router/handlers.h"
#include "master/controlplane/router/router.h"
#include "master/controlplane/scraper/apiserver/apiserver.h"
#include "master/controlplane/scraper/etcd/etcd.h"
#include "master/controlplane/scraper/scheduler/scheduler.h"
#include "platform/format/line_writer.h"
#include "platform/kube/config.h"

extern char** environ;

int main(int argc, char** argv) {
  using namespace controlplane;
  // Writing to a connection the peer has closed raises SIGPIPE, which by default kills the
  // process; ignored, the write fails with an error instead.
  std::signal(SIGPIPE, SIG_IGN);
  platform::format::LineWriter& log = platform::format::LineWriter::Std();

  const config::Configure conf = config::Build(config::configLoad(environ, argc, argv), log);
  config::printConf(conf, log);

  // Null unless the switch is on. The scraper blocks below test the same flag before dereferencing
  // a client, so the two conditions have to change together.
  std::unique_ptr<platform::httpclient::Client> etcd_client;
  if (conf.CollectEtcdMonitoringEnabled) etcd_client = client::NewEtcdClient(conf, log);
  std::unique_ptr<platform::httpclient::Client> scheduler_client;
  if (conf.CollectKubeSchedulerMonitoringEnabled)
    scheduler_client = client::NewSchedulerClient(conf);
  client::KubeClients kube(conf, log, platform::kube::InClusterSource::FromEnvironment());
  token::TokenSource tokens(kube, conf, log);

  std::unique_ptr<scraper::apiserver::Scraper> apiserver;
  if (conf.CollectKubeApiserverMonitoringEnabled) {
    log.Println(
        "kube-apiserver monitoring config is enabled. kube-apiserver metrics scraper started...");
    apiserver = std::make_unique<scraper::apiserver::Scraper>(conf, kube, log);
    apiserver->Do();
  } else {
    log.Println("kube-apiserver monitoring config is disabled.");
  }
  std::unique_ptr<scraper::etcd::Scraper> etcd;
  if (conf.CollectEtcdMonitoringEnabled) {
    log.Println("etcd monitoring config is enabled. etcd metrics scraper started...");
    etcd = std::make_unique<scraper::etcd::Scraper>(conf, *etcd_client, log);
    etcd->Do();
  } else {
    log.Println("etcd monitoring config is disabled.");
  }
  std::unique_ptr<scraper::scheduler::Scraper> scheduler;
  if (conf.CollectKubeSchedulerMonitoringEnabled) {
    log.Println(
        "kube-scheduler monitoring config is enabled. kube-scheduler metrics scraper started...");
    scheduler =
        std::make_unique<scraper::scheduler::Scraper>(conf, kube, tokens, *scheduler_client, log);
    scheduler->Do();
  } else {
    log.Println("kube-scheduler monitoring config is disabled.");
  }

  router::CacheReader etcd_cache, apiserver_cache, scheduler_cache;
  // The lambdas capture the unique_ptr variables by reference, so those variables must outlive the
  // handlers and must not be reset while requests are served.
  if (etcd) etcd_cache = [&etcd](const std::string& f) { return etcd->GetCache(f); };
  if (apiserver)
    apiserver_cache = [&apiserver](const std::string& f) { return apiserver->GetCache(f); };
  if (scheduler)
    scheduler_cache = [&scheduler](const std::string& f) { return scheduler->GetCache(f); };
  router::Handlers handlers(conf, log, etcd_cache, apiserver_cache, scheduler_cache);

  // Serving comes after every enabled scraper has started, so a port already in use is reported
  // after the scrapers' start lines and gives a failure status. _Exit runs no destructors, so
  // nothing is torn down under tasks still running.
  base::Status served = router::Route(conf, handlers, log);
  // The scraper tasks end with the process; waiting for requests in flight would only delay it.
  std::_Exit(served.ok() ? EXIT_SUCCESS : EXIT_FAILURE);
}
