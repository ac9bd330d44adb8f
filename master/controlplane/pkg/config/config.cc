/*
 * Turns "key=value" entries into the settings record and prints it, all driven by the kSettings
 * table. KeyMap merges the entries, Getters looks a key up and parses its text, and ReadInto joins
 * the two by picking the getter that fits the type of the field. Build walks the table in order,
 * resolving each default before reading the key and running the row's check after it. The
 * Configure constructor walks the same table with no keys supplied, so defaults are defined in one
 * place.
 */
#include "master/controlplane/pkg/config/config.h"

#include <optional>
#include <variant>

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
  // Println puts a space between its arguments, so the separate "," shows up as "value= yes , ,
  // default value= yes", which the tests match literally.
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

  // Tries the supplied text, then the default. A malformed value with a good default is replaced
  // without a log line: "cycle=abc" gives 5. When neither parses, the failure is logged and the
  // result is T{}, that is false or 0. For an absent key, value and def are the same text.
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

  // Cuts at each comma and keeps the pieces as they are, spaces and empty ones included: "a, b,,c"
  // gives "a", " b", "", "c". An absent key is logged; one supplied with no text is not.
  std::vector<std::string> getStringList(const std::string& key) {
    const std::string* v = keys_.Find(key);
    if (v == nullptr) {
      logSetDefault(log_, key, "[]");
      return {};
    }
    std::vector<std::string> out;
    // Without this return, the push after the loop would turn an empty value into a list holding
    // one empty string.
    if (v->empty()) return out;
    size_t start = 0;
    for (size_t comma; (comma = v->find(',', start)) != std::string::npos; start = comma + 1) {
      out.push_back(v->substr(start, comma - start));
    }
    // The piece after the last comma, or the whole text when there is none; "a," therefore ends in
    // an empty item.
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
    // The first "=" splits the entry, so "etcd_port=1=2" sets etcd_port to "1=2".
    size_t eq = entry.find('=');
    if (eq == std::string::npos) continue;
    std::string key = entry.substr(0, eq);
    // The emptiness test covers entries such as "=x", where front() on an empty key would be
    // undefined.
    if (!key.empty() && key.front() == '-') key.erase(0, 1);
    loadConfigMap_[key] = entry.substr(eq + 1);
  }
}

// The pointer leads into the map: it must not outlive the KeyMap, and a later load of the same key
// changes the text behind it.
const std::string* KeyMap::Find(const std::string& key) const {
  auto it = loadConfigMap_.find(key);
  return it == loadConfigMap_.end() ? nullptr : &it->second;
}

KeyMap configLoad(char** environ_entries, int argc, char** argv) {
  KeyMap keys;
  std::vector<std::string> env;
  // The environment array has no count and ends at a null pointer. It is loaded before the
  // arguments, so that an argument replaces an environment entry of the same key.
  for (char** e = environ_entries; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
  keys.load(env);
  keys.load(std::vector<std::string>(argv, argv + argc));
  return keys;
}

namespace {

using Member = std::variant<bool Configure::*, int64_t Configure::*, std::string Configure::*,
                            std::vector<std::string> Configure::*>;

// One key: where it goes, its default text (parsed by the member's type), and how it prints.
struct Setting {
  const char* key;
  Member member;
  const char* def;
  // A key whose supplied text (or `def`) is this key's default.
  const char* default_from = nullptr;
  // The print section this setting opens, or null.
  const char* section = nullptr;
  // The printed name when it differs from the key.
  const char* print_name = nullptr;
  // Runs right after the key is read.
  void (*check)(Configure&, LineWriter&) = nullptr;
};

void CheckCycle(Configure& c, LineWriter& log) {
  if (c.Cycle > 0 && c.Cycle <= kMaxCycle) return;
  // A period of zero or less cannot drive the scrapers; a huge one overflows the timers.
  log.Println("config value out of range. key=", "cycle", ", value=", c.Cycle, ", default value=",
              "5");
  // Must agree with the "5" logged above and the default of the cycle row; the three are separate
  // literals.
  c.Cycle = 5;
}

// Row order is both read order and print order, and a row with a section name opens a new block.
// The bool and int64_t fields of Configure that have no initializer get their value from here
// alone, so such a field without a row would stay indeterminate.
const Setting kSettings[] = {
    {"debug", &Configure::Debug, "false", nullptr, "planeprobe standard config"},
    {"port", &Configure::Port, "9496"},
    {"cycle", &Configure::Cycle, "5", nullptr, nullptr, nullptr, CheckCycle},
    {"collect_control_plane_monitoring_enabled",
     &Configure::CollectControlPlaneMonitoringEnabled, "false"},
    {"collect_kube_apiserver_monitoring_enabled",
     &Configure::CollectKubeApiserverMonitoringEnabled, "false",
     "collect_control_plane_monitoring_enabled", "kube-apiserver config"},
    {"kube_config_path", &Configure::KubeConfigPath, ""},
    {"kube_master_url", &Configure::KubeMasterUrl, ""},
    {"kube_client_tls_verify", &Configure::KubeClientTlsVerify, "true"},
    {"collect_etcd_monitoring_enabled", &Configure::CollectEtcdMonitoringEnabled, "false",
     nullptr, "etcd config"},
    {"etcd_hosts", &Configure::EtcdHosts, "[]", nullptr, nullptr, "etcd_urls"},
    {"etcd_metrics_endpoint", &Configure::EtcdMetricsEndpoint, "/metrics"},
    {"etcd_port", &Configure::EtcdPort, "2379"},
    {"etcd_ca_cert_path", &Configure::EtcdCaCertPath, "/etc/kubernetes/pki/etcd/ca.crt"},
    {"etcd_client_cert_path", &Configure::EtcdClientCertPath,
     "/etc/kubernetes/pki/etcd/server.crt"},
    {"etcd_client_key_path", &Configure::EtcdClientKeyPath, "/etc/kubernetes/pki/etcd/server.key"},
    {"collect_kube_scheduler_monitoring_enabled",
     &Configure::CollectKubeSchedulerMonitoringEnabled, "false", nullptr, "kube-scheduler config"},
};

// Reads one setting into `c` through `g`, in the getter of its member's type.
struct ReadInto {
  Getters& g;
  Configure& c;
  const Setting& s;
  std::string def;
  // std::visit picks the overload by the field's type; a type added to Member needs one here too,
  // or the visits do not compile.
  void operator()(bool Configure::*m) const { c.*m = g.getBool(s.key, def); }
  void operator()(int64_t Configure::*m) const { c.*m = g.getInt(s.key, def); }
  void operator()(std::string Configure::*m) const { c.*m = g.getString(s.key, def); }
  // Takes no default: the "[]" in the etcd_hosts row is never parsed, and an absent key gives an
  // empty list.
  void operator()(std::vector<std::string> Configure::*m) const {
    c.*m = g.getStringList(s.key);
  }
};

}  // namespace

Configure::Configure() {
  KeyMap none;
  LineWriter quiet;
  quiet.SetOutput({});
  Getters g(none, quiet);
  // Uses each row's own default and skips default_from and check, so the table's literals must
  // themselves be valid and in range.
  for (const Setting& s : kSettings) std::visit(ReadInto{g, *this, s, s.def}, s.member);
}

Configure Build(const KeyMap& keys, LineWriter& log) {
  Getters g(keys, log);
  Configure c;
  for (const Setting& s : kSettings) {
    // Takes the other key's raw text, not its parsed value. With the control plane switch at
    // "true", an absent apiserver switch becomes true; with "yes", the apiserver switch gets a
    // default that does not parse. The other key is looked up even when this one is supplied, so
    // its absence is logged a second time.
    std::string def = s.default_from != nullptr ? g.getString(s.default_from, s.def) : s.def;
    std::visit(ReadInto{g, c, s, def}, s.member);
    if (s.check != nullptr) s.check(c, log);
  }
  return c;
}

void printConf(const Configure& c, LineWriter& log) {
  log.Println("===== Print Configure =====");
  bool first = true;
  for (const Setting& s : kSettings) {
    if (s.section != nullptr) {
      // Separates sections with an empty line, leaving none before the first.
      if (!first) log.Println();
      log.Println(std::string("------ ") + s.section + " ------");
    }
    first = false;
    std::string name = std::string(s.print_name != nullptr ? s.print_name : s.key) + ":";
    std::visit([&](auto member) { log.Println(name, c.*member); }, s.member);
  }
}

}  // namespace controlplane::config
