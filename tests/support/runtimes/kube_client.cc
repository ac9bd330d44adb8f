/*
 * Builds a Kubernetes client from the fake API server's URL and the test PKI's CA certificate; a
 * failed creation becomes a null pointer, which the caller must check.
 */
#include "tests/support/runtimes/kube_client.h"

namespace tests::support::runtimes {

std::shared_ptr<const platform::kube::Client> KubeClientFor(const kube::FakeApiServer& api,
                                                            const kube::TestPki& pki) {
  platform::kube::Config c;
  c.host = api.Url();
  c.ca_data = pki.ca_pem();
  auto created = platform::kube::Client::Create(c);
  if (!created.ok()) return nullptr;
  return std::shared_ptr<const platform::kube::Client>(std::move(*created));
}

}  // namespace tests::support::runtimes
