#pragma once

#include <memory>

#include "platform/kube/client.h"
#include "tests/support/kube/fake_api_server.h"

namespace tests::support::runtimes {

// A client of the fake API server that trusts its test CA; none when it cannot be made.
std::shared_ptr<const platform::kube::Client> KubeClientFor(const kube::FakeApiServer& api,
                                                            const kube::TestPki& pki);

}  // namespace tests::support::runtimes
