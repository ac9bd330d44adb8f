#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "platform/format/line_writer.h"

namespace controlplane::config {

// planeprobe's settings, read once at start from the environment and the arguments and never
// changed afterwards (every task reads it without a lock). One table of keys (config.cc) gives
// each field its key, default and parse rule, and drives Build and printConf.
struct Configure {
  // Every key at its default.
  Configure();

  bool Debug;
  std::string Port;
  int64_t Cycle;  // seconds, 1 to 86400
  bool CollectControlPlaneMonitoringEnabled;
  bool CollectKubeApiserverMonitoringEnabled;
  std::string KubeConfigPath;
  std::string KubeMasterUrl;
  bool KubeClientTlsVerify;
  bool CollectEtcdMonitoringEnabled;
  std::vector<std::string> EtcdHosts;
  std::string EtcdMetricsEndpoint;
  std::string EtcdPort;
  std::string EtcdCaCertPath;
  std::string EtcdClientCertPath;
  std::string EtcdClientKeyPath;
  bool CollectKubeSchedulerMonitoringEnabled;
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
