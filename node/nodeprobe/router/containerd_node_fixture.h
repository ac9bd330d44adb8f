#pragma once

#include <stdlib.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <random>
#include <string>

#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/config_store.h"
#include "node/nodeprobe/router/router.h"
#include "platform/http/test_fetch.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/runtimes/kube_client.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::router::testing {

// What a suite's node holds besides its one running container.
struct NodeSetup {
  std::string id_stem;  // the container id is "<stem>-<pid>-<random>"
  std::string node;     // NODE_NAME
  std::string pod;      // one pod of `node` in "default", container "main"
  std::string listed_id_prefix;  // before the id in the pod's containerID, after the scheme
  int restart_count = 0;
  platform::http::ServerOptions server;
};

// A suite's node, made once in SetUpTestSuite (as root only) and ended in TearDownTestSuite:
// a containerd of the suite's own with one busybox container in "k8s.io", a fake Kubernetes API
// with one pod of the node, nodeprobe's settings pointing at both (runtime containerd, host
// prefix "/"), and nodeprobe's routes served on loopback.
// Not thread-safe: the members are set up before the tests run and only read by them.
class ContainerdNode : public ::testing::Test {
 protected:
  static void StartNode(const NodeSetup& setup) {
    dir_ = new tests::support::TempDir();
    setenv("QUORIX_CONFIG_HOME", dir_->path().c_str(), 1);
    setenv("host_path_prefix", "/", 1);
    setenv("NODE_NAME", setup.node.c_str(), 1);
    std::random_device rd;
    id_ = setup.id_stem + "-" + std::to_string(getpid()) + "-" + std::to_string(rd() % 100000);
    auto started = tests::support::runtimes::StartWithSleeper(dir_->path(), id_);
    ASSERT_TRUE(started.ok()) << started.error().Text();
    containerd_ = started->release();
    pki_ = new tests::support::kube::TestPki();
    api_ = new tests::support::kube::FakeApiServer(*pki_);
    nlohmann::json pod =
        tests::support::kube::FakeApiServer::MakePod("default", setup.pod, {}, "10.1.0.9");
    pod["spec"]["nodeName"] = setup.node;
    pod["status"]["containerStatuses"] = {
        {{"name", "main"},
         {"containerID", "containerd://" + setup.listed_id_prefix + id_},
         {"restartCount", setup.restart_count}}};
    api_->Put("pods", pod);
    auto kube = tests::support::runtimes::KubeClientFor(*api_, *pki_);
    ASSERT_TRUE(kube);
    client::SetKubernetesClientForTest(kube);
    client::SetSocketsForTest(containerd_->socket(), dir_->path() + "/docker.sock");
    // The record is built from the environment first, as at start-up, then the runtime is set.
    (void)config::GetConfig();
    config::ProcessConfigStore().SetRuntime({false, true, false, "containerd"});
    router_ = new platform::http::Router();
    RegisterRoutes(*router_, [] { return false; });
    server_ = new platform::http::testing::TestServer(
        setup.server,
        [](platform::http::Request& q, platform::http::Response& s) { router_->Serve(q, s); });
  }

  static void StopNode() {
    delete server_;
    delete router_;
    client::SetKubernetesClientForTest(nullptr);
    delete api_;
    delete pki_;
    delete containerd_;
    delete dir_;
    server_ = nullptr;
    router_ = nullptr;
    api_ = nullptr;
    pki_ = nullptr;
    containerd_ = nullptr;
    dir_ = nullptr;
  }

  static inline tests::support::TempDir* dir_ = nullptr;
  static inline tests::support::runtimes::Containerd* containerd_ = nullptr;
  static inline tests::support::kube::TestPki* pki_ = nullptr;
  static inline tests::support::kube::FakeApiServer* api_ = nullptr;
  static inline platform::http::Router* router_ = nullptr;
  static inline platform::http::testing::TestServer* server_ = nullptr;
  static inline std::string id_;
};

}  // namespace nodeprobe::router::testing
