#pragma once

#include <string>

#include "base/result.h"

namespace platform::kube {

// Where and how to reach one Kubernetes API server. File fields name PEM or token files;
// data fields hold the contents themselves (decoded). The data wins when both are set.
struct Config {
  std::string host;  // "https://10.96.0.1:443"
  std::string bearer_token;
  std::string token_file;  // re-read now and then: service-account tokens rotate
  std::string ca_file;
  std::string ca_data;
  std::string cert_file;
  std::string cert_data;
  std::string key_file;
  std::string key_data;
  bool insecure = false;  // no server certificate check
};

// The pod's service account, as the kubelet mounts it.
struct InClusterSource {
  std::string service_host;  // KUBERNETES_SERVICE_HOST
  std::string service_port;  // KUBERNETES_SERVICE_PORT
  std::string token_path = "/var/run/secrets/kubernetes.io/serviceaccount/token";
  std::string ca_path = "/var/run/secrets/kubernetes.io/serviceaccount/ca.crt";

  // The two variables from the process environment and the standard file paths.
  static InClusterSource FromEnvironment();
};

// The in-cluster configuration: fails outside a pod (no service variables) or when the token
// cannot be read. The CA file is used when it can be read.
base::Result<Config> InClusterConfig(const InClusterSource& source);

// A configuration from a master URL and a kubeconfig file, either of which may be empty:
// the kubeconfig's current context gives cluster and user, and a non-empty master URL replaces
// its server. Relative file names in the kubeconfig are taken from its directory. Fails when
// both are empty, or the file cannot be read or lacks what its current context names.
base::Result<Config> ConfigFromFlags(const std::string& master_url,
                                             const std::string& kubeconfig_path);

}  // namespace platform::kube
