#pragma once

#include <mutex>
#include <string>

#include "master/controlplane/pkg/client/client.h"
#include "master/controlplane/pkg/config/config.h"
#include "platform/format/line_writer.h"

namespace controlplane::token {

// The Secret that holds the scheduler bearer token.
inline constexpr char kSecretNamespace[] = "quorix-monitoring";
inline constexpr char kSecretName[] = "skvxjq-olqilvpjb-ajugekqymf-rbiav";

// The scheduler bearer token, read from the Secret's key "token" on first need and kept once
// it is non-empty (never refreshed). The token itself is never logged.
// Thread-safe.
class TokenSource {
 public:
  // `clients` must outlive this object.
  TokenSource(client::KubeClients& clients, const config::Configure& conf,
              platform::format::LineWriter& log);

  // The token, or the empty text when none could be read (the cause is logged; the next
  // call reads again).
  std::string GetServiceAccountTokenFromSecrets();

 private:
  client::KubeClients& clients_;
  const config::Configure& conf_;
  platform::format::LineWriter& log_;
  std::mutex mu_;
  std::string token_;  // guarded by mu_
};

}  // namespace controlplane::token
