/*
 * Checks the scrape time limit and both kinds of Kubernetes client against local fake servers with
 * certificates made by the test. In-cluster settings are passed in as an InClusterSource, so an
 * empty one stands for running outside a cluster and a filled one for running inside. Log lines
 * are captured because they are the sole sign of which path was taken or why a client is null.
 */
#include "master/controlplane/pkg/client/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/tls_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace controlplane::client {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using tests::support::kube::FakeApiServer;
using tests::support::kube::ServerConn;
using tests::support::kube::ServerRequest;
using tests::support::TempDir;
using tests::support::kube::TestPki;
using tests::support::kube::TlsServer;
using tests::support::kube::TlsServerOptions;

TEST(ScrapeTimeLimit, StaysBelowOneCycle) {
  config::Configure conf;
  conf.Cycle = 60;
  EXPECT_EQ(ScrapeTimeLimit(conf), std::chrono::seconds(10));
  conf.Cycle = 3;
  EXPECT_EQ(ScrapeTimeLimit(conf), std::chrono::seconds(3));
}

TEST(KubeClients, ClusterClientFallsBackToTheKubeconfigAndIsKept) {
  TestPki pki;
  FakeApiServer api(pki);
  api.RequireToken("admin-token");
  TempDir dir;
  config::Configure conf;
  // The cluster entry has no server, so the address has to come from KubeMasterUrl. Its ca.crt is
  // a relative path, found beside the kubeconfig, which is why both files go into the same
  // directory before the client is made.
  conf.KubeConfigPath = dir.Write("kubeconfig",
                                  "current-context: c\ncontexts:\n- name: c\n"
                                  "  context: {cluster: k, user: u}\nclusters:\n"
                                  "- name: k\n  cluster: {certificate-authority: ca.crt}\n"
                                  "users:\n- name: u\n  user: {token: admin-token}\n");
  dir.Write("ca.crt", pki.ca_pem());
  conf.KubeMasterUrl = api.Url();
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  KubeClients clients(conf, log.writer(), platform::kube::InClusterSource{});
  const platform::kube::Client* first = clients.GetKubernetesClient();
  ASSERT_NE(first, nullptr) << log.Text();
  EXPECT_EQ(clients.GetKubernetesClient(), first);
  // A single success line for two calls shows that the second returned the kept client without
  // building another.
  EXPECT_THAT(log.Lines(), ElementsAre("success load client from default cluster config"));
  api.Put("secrets", FakeApiServer::MakeSecret("ns", "s", {{"k", "v"}}));
  // The fake server demands admin-token, so success shows that the user entry and the CA of the
  // kubeconfig were both applied.
  EXPECT_TRUE(first->GetSecret("ns", "s").ok());

  EXPECT_EQ(clients.GetKubernetesClientForTarget(api.Url()), nullptr)
      << "endpoint clients need the in-cluster configuration";

  tests::support::CapturedLines none_log{tests::support::kOwnUndatedWriter};
  // With default settings the kubeconfig path and master URL are both empty, so the fallback has
  // nothing to work from either.
  config::Configure bare;
  KubeClients none(bare, none_log.writer(), platform::kube::InClusterSource{});
  EXPECT_EQ(none.GetKubernetesClient(), nullptr);
  EXPECT_THAT(none_log.Lines(),
              ElementsAre(HasSubstr("error getting out-of-cluster config: neither"),
                          "try load client from default cluster config . . ."));
}

TEST(KubeClients, EndpointClientsCheckCertificatesOnlyWhenAsked) {
  TestPki pki;
  TempDir dir;
  platform::kube::InClusterSource source;
  source.service_host = "127.0.0.1";
  // Nothing needs to listen on this port: the endpoint URL replaces the host before any request.
  source.service_port = "443";
  source.token_path = dir.Write("token", "sa");
  source.ca_path = dir.Write("ca.crt", pki.ca_pem());
  TlsServerOptions o;
  // The certificate names the right address but is not signed by the CA in ca.crt, so the missing
  // trust chain is what makes the strict client fail.
  o.key_pair = TestPki::SelfSigned("apiserver", {"127.0.0.1"});
  TlsServer stranger(o, [](const ServerRequest& req, ServerConn& conn) {
    conn.Respond(200, "text/plain", req.Header("authorization"));
  });
  config::Configure conf;
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  KubeClients verifying(conf, log.writer(), source);
  auto strict = verifying.GetKubernetesClientForTarget(stranger.Url());
  // Making a client does not contact the endpoint; the certificate is rejected at the first
  // request.
  ASSERT_NE(strict, nullptr);
  EXPECT_FALSE(strict->GetRaw("/metrics").ok());

  // The strict client above was already built with its own settings, so changing the shared conf
  // here affects later clients.
  conf.KubeClientTlsVerify = false;
  KubeClients lax(conf, log.writer(), source);
  auto insecure = lax.GetKubernetesClientForTarget(stranger.Url());
  ASSERT_NE(insecure, nullptr);
  auto r = insecure->GetRaw("/metrics");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  // The handler echoes the Authorization header, showing that the service account token is still
  // sent when certificate checks are off.
  EXPECT_EQ(r->body, "Bearer sa");
}

}  // namespace
}  // namespace controlplane::client
