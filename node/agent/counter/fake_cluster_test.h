#pragma once

#include <string>

#include "node/agent/kube/kube_client.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::counter::testing {

// A fake API server that wants the token "sa-token", and the agent's client pointed at it as
// its in-cluster configuration; the client is forgotten again when this goes.
struct FakeCluster {
  tests::support::kube::TestPki pki;
  tests::support::kube::FakeApiServer api{pki};
  tests::support::TempDir files;

  FakeCluster() {
    api.RequireToken("sa-token");
    platform::kube::InClusterSource source;
    source.service_host = "127.0.0.1";
    source.service_port = std::to_string(api.port());
    source.token_path = files.Write("token", "sa-token\n");
    source.ca_path = files.Write("ca.crt", pki.ca_pem());
    kube::SetInClusterSource(source);
  }
  ~FakeCluster() { kube::SetInClusterSource(platform::kube::InClusterSource{}); }
};

}  // namespace agent::counter::testing
