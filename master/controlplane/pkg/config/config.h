#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/format/line_writer.h"

namespace controlplane::config {

// planeprobe's settings, read once at start from the environment and the arguments and never
// changed afterwards (every task reads it without a lock).
struct Configure {
  bool Debug = false;
  std::string Port = "9496";
  int64_t Cycle = 5;  // seconds, 1 to 86400
  bool CollectControlPlaneMonitoringEnabled = false;
  bool CollectKubeApiserverMonitoringEnabled = false;
  std::string KubeConfigPath;
  std::string KubeMasterUrl;
  bool KubeClientTlsVerify = true;
  bool CollectEtcdMonitoringEnabled = false;
  std::vector<std::string> EtcdHosts;
  std::string EtcdMetricsEndpoint = "/metrics";
  std::string EtcdPort = "2379";
  std::string EtcdCaCertPath = "/etc/kubernetes/pki/etcd/ca.crt";
  std::string EtcdClientCertPath = "/etc/kubernetes/pki/etcd/server.crt";
  std::string EtcdClientKeyPath = "/etc/kubernetes/pki/etcd/server.key";
  bool CollectKubeSchedulerMonitoringEnabled = false;
  bool KubeSchedulerTlsVerify = false;  // no key sets it; schedulers serve self-signed certificates
};

// The supplied "key=value" entries. A later entry for a key replaces an earlier one; an entry
// without "=" is skipped; one leading "-" of a key is dropped ("--port" becomes "-port").
// Writes require external synchronization.
class KeyMap {
 public:
  void load(const std::vector<std::string>& entries);
  // Null when the key was not supplied (an empty value counts as supplied).
  const std::string* Find(const std::string& key) const;

 private:
  std::map<std::string, std::string> loadConfigMap_;
};

// The key map of the environment entries, then the arguments (argv[0] included).
KeyMap configLoad(char** environ_entries, int argc, char** argv);

// Builds the record from the key map, logging each absent key and each value that is
// malformed together with its default, through `log`.
Configure Build(const KeyMap& keys, platform::format::LineWriter& log);

// Logs every setting.
void printConf(const Configure& conf, platform::format::LineWriter& log);

}  // namespace controlplane::config
