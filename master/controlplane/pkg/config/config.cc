#include "master/controlplane/pkg/config/config.h"

#include <optional>

#include "platform/format/strconv.h"

namespace controlplane::config {
namespace {

using platform::format::LineWriter;

constexpr int64_t kMaxCycle = 24 * 3600;

void logSetDefault(LineWriter& log, const std::string& key, const std::string& def) {
  log.Println("there is no env specified, so set to default. key=", key, ", default value=", def);
}

void loadParseFail(LineWriter& log, const std::string& key, const std::string& value,
                   const std::string& def) {
  log.Println("config parse fail. key=", key, ", env value=", value, ",", ", default value=", def);
}

class Getters {
 public:
  Getters(const KeyMap& keys, LineWriter& log) : keys_(keys), log_(log) {}

  std::string getString(const std::string& key, const std::string& def) {
    if (const std::string* v = keys_.Find(key)) return *v;
    logSetDefault(log_, key, def);
    return def;
  }

  template <typename T, typename Parse>
  T Parsed(const std::string& key, const std::string& def, Parse parse) {
    std::string value = getString(key, def);
    if (auto v = parse(value)) return *v;
    if (auto d = parse(def)) return *d;
    loadParseFail(log_, key, value, def);
    return T{};
  }
  int64_t getInt(const std::string& key, const std::string& def) {
    return Parsed<int64_t>(
        key, def, [](const std::string& text) { return platform::format::ParseInt(text, 64); });
  }
  bool getBool(const std::string& key, const std::string& def) {
    return Parsed<bool>(key, def, platform::format::ParseBool);
  }

  std::vector<std::string> getStringList(const std::string& key) {
    const std::string* v = keys_.Find(key);
    if (v == nullptr) {
      logSetDefault(log_, key, "[]");
      return {};
    }
    std::vector<std::string> out;
    if (v->empty()) return out;
    size_t start = 0;
    for (size_t comma; (comma = v->find(',', start)) != std::string::npos; start = comma + 1) {
      out.push_back(v->substr(start, comma - start));
    }
    out.push_back(v->substr(start));
    return out;
  }

 private:
  const KeyMap& keys_;
  LineWriter& log_;
};

}  // namespace

void KeyMap::load(const std::vector<std::string>& entries) {
  for (const std::string& entry : entries) {
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    if (!key.empty() && key.front() == '-') key.erase(0, 1);
    loadConfigMap_[key] = entry.substr(eq + 1);
  }
}

const std::string* KeyMap::Find(const std::string& key) const {
  auto it = loadConfigMap_.find(key);
  return it == loadConfigMap_.end() ? nullptr : &it->second;
}

KeyMap configLoad(char** environ_entries, int argc, char** argv) {
  KeyMap keys;
  std::vector<std::string> env;
  for (char** e = environ_entries; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  keys.load(env);
  keys.load(std::vector<std::string>(argv, argv + argc));
  return keys;
}

Configure Build(const KeyMap& keys, LineWriter& log) {
  Getters g(keys, log);
  Configure c;
  c.Debug = g.getBool("debug", "false");
  c.Port = g.getString("port", "9496");
  c.Cycle = g.getInt("cycle", "5");
  if (c.Cycle <= 0 || c.Cycle > kMaxCycle) {
    // A period of zero or less cannot drive the scrapers; a huge one overflows the timers.
    log.Println("config value out of range. key=", "cycle", ", value=", c.Cycle,
                ", default value=", "5");
    c.Cycle = 5;
  }
  c.CollectControlPlaneMonitoringEnabled =
      g.getBool("collect_control_plane_monitoring_enabled", "false");
  std::string apiserver_default = g.getString("collect_control_plane_monitoring_enabled", "false");
  c.CollectKubeApiserverMonitoringEnabled =
      g.getBool("collect_kube_apiserver_monitoring_enabled", apiserver_default);
  c.KubeConfigPath = g.getString("kube_config_path", "");
  c.KubeMasterUrl = g.getString("kube_master_url", "");
  c.KubeClientTlsVerify = g.getBool("kube_client_tls_verify", "true");
  c.CollectEtcdMonitoringEnabled = g.getBool("collect_etcd_monitoring_enabled", "false");
  c.EtcdHosts = g.getStringList("etcd_hosts");
  c.EtcdMetricsEndpoint = g.getString("etcd_metrics_endpoint", "/metrics");
  c.EtcdPort = g.getString("etcd_port", "2379");
  c.EtcdCaCertPath = g.getString("etcd_ca_cert_path", "/etc/kubernetes/pki/etcd/ca.crt");
  c.EtcdClientCertPath =
      g.getString("etcd_client_cert_path", "/etc/kubernetes/pki/etcd/server.crt");
  c.EtcdClientKeyPath = g.getString("etcd_client_key_path", "/etc/kubernetes/pki/etcd/server.key");
  c.CollectKubeSchedulerMonitoringEnabled =
      g.getBool("collect_kube_scheduler_monitoring_enabled", "false");
  return c;
}

void printConf(const Configure& c, LineWriter& log) {
  log.Println("===== Print Configure =====");
  log.Println("------ planeprobe standard config ------");
  log.Println("debug:", c.Debug);
  log.Println("port:", c.Port);
  log.Println("cycle:", c.Cycle);
  log.Println("collect_control_plane_monitoring_enabled:", c.CollectControlPlaneMonitoringEnabled);
  log.Println();
  log.Println("------ kube-apiserver config ------");
  log.Println("collect_kube_apiserver_monitoring_enabled:",
              c.CollectKubeApiserverMonitoringEnabled);
  log.Println("kube_config_path:", c.KubeConfigPath);
  log.Println("kube_master_url:", c.KubeMasterUrl);
  log.Println("kube_client_tls_verify:", c.KubeClientTlsVerify);
  log.Println();
  log.Println("------ etcd config ------");
  log.Println("collect_etcd_monitoring_enabled:", c.CollectEtcdMonitoringEnabled);
  log.Println("etcd_urls:", c.EtcdHosts);
  log.Println("etcd_metrics_endpoint:", c.EtcdMetricsEndpoint);
  log.Println("etcd_port:", c.EtcdPort);
  log.Println("etcd_ca_cert_path:", c.EtcdCaCertPath);
  log.Println("etcd_client_cert_path:", c.EtcdClientCertPath);
  log.Println("etcd_client_key_path:", c.EtcdClientKeyPath);
  log.Println();
  log.Println("------ kube-scheduler config ------");
  log.Println("collect_kube_scheduler_monitoring_enabled:",
              c.CollectKubeSchedulerMonitoringEnabled);
}

}  // namespace controlplane::config
