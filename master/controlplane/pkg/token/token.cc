/*
 * Fetches one value from a Kubernetes Secret on demand and remembers it, so later calls need no
 * API request. A call goes from the kept text to the client, the Secret and its entry. A failure
 * at any step gives an empty result and keeps nothing.
 */
#include "master/controlplane/pkg/token/token.h"

#include <optional>

#include "platform/kube/text.h"

namespace controlplane::token {

TokenSource::TokenSource(client::KubeClients& clients, const config::Configure& conf,
                         platform::format::LineWriter& log)
    : clients_(clients), conf_(conf), log_(log) {}

std::string TokenSource::GetServiceAccountTokenFromSecrets() {
  // Held during the API request too, so callers arriving together take turns, and after a
  // successful fetch the rest get the kept text.
  std::lock_guard<std::mutex> lock(mu_);
  if (!token_.empty()) return token_;
  const platform::kube::Client* api = clients_.GetKubernetesClient();
  if (api == nullptr) {
    log_.Printf("InitializeInformer error getting client: %v\n", nullptr);
    return "";
  }
  auto secret = api->GetSecret(kSecretNamespace, kSecretName);
  // Stays empty when the Secret was read but lacks the key, which sets that case apart in the log.
  std::optional<base::Error> read_error;
  if (!secret.ok()) {
    read_error = secret.error();
    log_.Printf("InitializeInformer error getting secrets: %v\n", secret.error());
  }
  const std::string* value = nullptr;
  if (secret.ok()) {
    auto it = secret->data.find("token");
    if (it != secret->data.end()) value = &it->second;
  }
  if (value == nullptr) {
    log_.Printf("Unable to retrieve token data from Secret: %v\n", read_error);
    return "";
  }
  // Blanks or line ends around the token would break the Authorization header.
  token_ = platform::kube::TrimToken(*value);
  if (!token_.empty() && conf_.Debug) {
    log_.Println("Successfully acquired Quorix Scheduler Monitoring token.");
  }
  return token_;
}

}  // namespace controlplane::token
