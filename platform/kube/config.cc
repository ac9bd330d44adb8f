/*
 * Builds the settings for reaching a Kubernetes API server, from a pod's service account or from a
 * kubeconfig file and an optional overriding URL. ConfigFromFlags goes through LoadKubeconfig,
 * which turns exceptions into errors, to ReadKubeconfig, which follows current-context to a
 * context and from there to its cluster and user. Certificate and token files named in a
 * kubeconfig are recorded here but not opened.
 */
#include "platform/kube/config.h"

#include <yaml-cpp/yaml.h>

#include <cstdlib>
#include <exception>
#include <filesystem>

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;

std::string Env(const char* name) {
  const char* v = std::getenv(name);
  // A std::string must not be built from null, so an unset variable reads the same as an empty
  // one.
  return v == nullptr ? "" : v;
}

// The entry of a kubeconfig list ("clusters", "users", "contexts") with that name.
YAML::Node Named(const YAML::Node& root, const char* list, const std::string& name,
                 const char* field) {
  const YAML::Node items = root[list];
  if (!items || !items.IsSequence()) return YAML::Node();
  for (const YAML::Node& item : items) {
    // The first entry with the name wins. A name that is itself a map makes as<std::string> throw,
    // which LoadKubeconfig reports.
    if (item.IsMap() && item["name"] && item["name"].as<std::string>() == name) return item[field];
  }
  return YAML::Node();
}

std::string Scalar(const YAML::Node& node, const char* key) {
  if (!node || !node.IsMap() || !node[key] || !node[key].IsScalar()) return "";
  return node[key].as<std::string>();
}

std::string Resolve(const std::filesystem::path& dir, const std::string& file) {
  // An empty name has to stay empty: joined to the directory it would look like a configured file.
  if (file.empty() || std::filesystem::path(file).is_absolute()) return file;
  return (dir / file).string();
}

Result<std::string> Data(const YAML::Node& node, const char* key) {
  std::string encoded = Scalar(node, key);
  // An absent key is a success with empty data; only text that is present and does not decode
  // fails.
  if (encoded.empty()) return std::string();
  std::optional<std::string> raw = DecodeBase64(encoded);
  if (!raw) return Error(std::string("invalid base64 in ") + key);
  return *raw;
}

Result<Config> ReadKubeconfig(const std::string& path) {
  YAML::Node root = YAML::LoadFile(path);
  if (!root.IsMap()) return Error("kubeconfig " + path + " is not a map");
  std::string context_name = Scalar(root, "current-context");
  if (context_name.empty()) return Error("kubeconfig " + path + " has no current-context");
  YAML::Node context = Named(root, "contexts", context_name, "context");
  // Both tests are needed, in this order: an entry without the field gives an undefined node, on
  // which IsMap would throw, while no match gives a default node, which counts as defined but is
  // Null.
  if (!context || !context.IsMap()) {
    return Error("context \"" + context_name + "\" not found in kubeconfig " + path);
  }
  std::string cluster_name = Scalar(context, "cluster");
  YAML::Node cluster = Named(root, "clusters", cluster_name, "cluster");
  if (!cluster || !cluster.IsMap()) {
    return Error("cluster \"" + cluster_name + "\" not found in kubeconfig " + path);
  }
  YAML::Node user = Named(root, "users", Scalar(context, "user"), "user");
  std::filesystem::path dir = std::filesystem::path(path).parent_path();

  Config c;
  c.host = Scalar(cluster, "server");
  c.ca_file = Resolve(dir, Scalar(cluster, "certificate-authority"));
  // Only the exact text "true" turns the check off; "True" or "yes" leaves it on.
  c.insecure = Scalar(cluster, "insecure-skip-tls-verify") == "true";
  c.bearer_token = Scalar(user, "token");
  c.token_file = Resolve(dir, Scalar(user, "tokenFile"));
  c.cert_file = Resolve(dir, Scalar(user, "client-certificate"));
  c.key_file = Resolve(dir, Scalar(user, "client-key"));
  for (auto [field, key, node] : {std::tuple{&c.ca_data, "certificate-authority-data", cluster},
                                  std::tuple{&c.cert_data, "client-certificate-data", user},
                                  std::tuple{&c.key_data, "client-key-data", user}}) {
    Result<std::string> data = Data(node, key);
    if (!data.ok()) return Error("kubeconfig " + path + ": " + data.error().Text());
    *field = std::move(*data);
  }
  return c;
}

// yaml-cpp reports unreadable files, bad syntax and mistyped nodes by exceptions.
Result<Config> LoadKubeconfig(const std::string& path) {
  try {
    return ReadKubeconfig(path);
  } catch (const std::exception& e) {
    return Error("load kubeconfig " + path + ": " + e.what());
  }
}

}  // namespace

InClusterSource InClusterSource::FromEnvironment() {
  InClusterSource s;
  s.service_host = Env("KUBERNETES_SERVICE_HOST");
  s.service_port = Env("KUBERNETES_SERVICE_PORT");
  return s;
}

Result<Config> InClusterConfig(const InClusterSource& source) {
  if (source.service_host.empty() || source.service_port.empty()) {
    return Error(
        "unable to load in-cluster configuration, KUBERNETES_SERVICE_HOST and "
        "KUBERNETES_SERVICE_PORT must be defined");
  }
  Result<std::string> token = ReadSmallFile(source.token_path);
  if (!token.ok()) return token.error();
  Config c;
  std::string host = source.service_host.find(':') == std::string::npos
                         ? source.service_host
                         : "[" + source.service_host + "]";
  c.host = "https://" + host + ":" + source.service_port;
  c.bearer_token = TrimToken(*token);
  c.token_file = source.token_path;
  // The read only tests that the file is there; its contents are dropped. With ca_file left empty,
  // the exec client falls back to the default CA paths.
  if (ReadSmallFile(source.ca_path).ok()) c.ca_file = source.ca_path;
  return c;
}

Result<Config> ConfigFromFlags(const std::string& master_url, const std::string& kubeconfig_path) {
  if (kubeconfig_path.empty()) {
    if (master_url.empty()) return Error("neither a master URL nor a kubeconfig path is given");
    Config c;
    c.host = master_url;
    return c;
  }
  Result<Config> c = LoadKubeconfig(kubeconfig_path);
  if (!c.ok()) return c.error();
  // This comes before the check for an empty host, so a kubeconfig without a server will do when a
  // master URL is given.
  if (!master_url.empty()) c->host = master_url;
  if (c->host.empty()) return Error("kubeconfig " + kubeconfig_path + " names no server");
  return c;
}

}  // namespace platform::kube
