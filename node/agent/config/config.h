#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "common/value/map_value.h"
#include "platform/properties/properties.h"

namespace agent::config {

// The pod agent's settings, filled from quorix.conf with environment variables and defaults as
// fallbacks (one table of keys in config.cc), plus three values derived from them. The record is never replaced: each reload
// overwrites its fields one by one, and every field is swapped whole, so a reader sees the old
// or the new value of a field, never a mixture.
// Thread-safe.
class Config {
 public:
  bool Enabled() const { return enabled_.load(); }
  // The project access key: a secret, never log it.
  std::string License() const { return *license_.load(); }
  std::vector<std::string> QuorixHost() const { return *quorix_host_.load(); }
  int32_t QuorixPort() const { return quorix_port_.load(); }
  int32_t CypherLevel() const { return cypher_level_.load(); }
  int32_t EncryptLevel() const { return encrypt_level_.load(); }
  std::string Okind() const { return *okind_.load(); }
  std::string ONAME() const { return *oname_.load(); }
  std::string ONODE() const { return *onode_.load(); }
  int64_t PCODE() const { return pcode_.load(); }
  int32_t OID() const { return oid_.load(); }
  int64_t LicenseHash64() const { return license_hash64_.load(); }
  std::string ConfbaseHost() const { return *confbase_host_.load(); }
  int32_t ConfbasePort() const { return confbase_port_.load(); }
  bool LogsinkEnabled() const { return logsink_enabled_.load(); }

 private:
  friend class ConfigStore;
  using Text = std::atomic<std::shared_ptr<const std::string>>;
  using List = std::atomic<std::shared_ptr<const std::vector<std::string>>>;
  static std::shared_ptr<const std::string> Empty() { return std::make_shared<const std::string>(); }

  std::atomic<bool> enabled_{false};
  Text license_{Empty()};
  List quorix_host_{std::make_shared<const std::vector<std::string>>()};
  std::atomic<int32_t> quorix_port_{0};
  std::atomic<int32_t> cypher_level_{0};
  std::atomic<int32_t> encrypt_level_{0};
  Text okind_{Empty()};
  Text oname_{Empty()};
  Text onode_{Empty()};
  std::atomic<int64_t> pcode_{0};
  std::atomic<int32_t> oid_{0};
  std::atomic<int64_t> license_hash64_{0};
  Text confbase_host_{Empty()};
  std::atomic<int32_t> confbase_port_{0};
  std::atomic<bool> logsink_enabled_{false};
};

// Runs after every applied load, on the task that applied it. It must not call GetConfig or
// AddObserver (the configuration lock is held while it runs at registration).
using Observer = std::function<void(const Config&)>;

// The in-cluster name of the master agent's configuration service, the default of
// confbase_agent_host.
inline constexpr char kDefaultConfbaseHost[] = "quorix-master-agent.quorix-monitoring";

// A configuration file above this size is refused before it is read.
inline constexpr size_t kMaxConfFileBytes = 1u << 20;

// Owns one Config and the file it comes from: the reload with its 3-second gate, the observers
// and the rewrite by remote command. The process has one (GetConfig); tests make their own.
// Thread-safe.
class ConfigStore {
 public:
  struct Options {
    std::string path;
    // The reload gate and the reload task's period, on a monotonic clock.
    std::chrono::milliseconds period{3000};
    std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
    // Called when "enabled" turns false; the default ends the process with status 1 at once,
    // without running destructors under the other tasks' feet.
    std::function<void()> shutdown = [] { std::_Exit(1); };
  };

  explicit ConfigStore(Options options);
  ~ConfigStore();
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;

  // Creates the file when it is missing and makes the first load.
  void Init();
  // Starts the task that reloads every period until the store is destroyed.
  void StartReloadTask();
  // Checks the file (at most once per period) and applies it when its modification time changed.
  void Reload();

  const Config& config() const { return conf_; }
  void AddObserver(Observer observer);

  // Rewrites the file with `changes`: only the lines of those keys change, keys the file lacks
  // are appended, every other line stays as it is. "createdtime" and "oid" are never taken from
  // the caller; a key or value holding a line end or a "${" reference is refused with a log line.
  // The new file replaces the old atomically; the reload task picks it up.
  void SetValues(const std::map<std::string, std::string>& changes);

  // Every key of the last load, in file order, with its expanded value; null before the first
  // load.
  std::shared_ptr<common::value::MapValue> GetAllPropertiesMapValue() const;

 private:
  // The file's settings, or null (logged) when it is too large or does not parse.
  // One key of the file: its field, fallback and default (config.cc holds the table).
  struct Setting;
  static const std::vector<Setting>& Settings();

  std::shared_ptr<const platform::properties::Properties> Load(const struct stat& st) const;
  // Sets every field from the table, then the derived ones, then runs the observers.
  void Apply(const platform::properties::Properties& p);
  void ApplyDerived(const std::string& license, const std::string& onode);
  void InitQuorixConf();
  bool WriteAtomically(const std::string& text);

  const Options options_;
  Config conf_;
  mutable std::mutex mu_;  // guards observers_ and prop_
  std::vector<Observer> observers_;
  std::shared_ptr<const platform::properties::Properties> prop_;
  // Held by reload and rewrite so that a reload never reads a half-written file.
  std::mutex file_mu_;
  std::mutex save_mu_;  // serialises SetValues
  std::optional<std::chrono::steady_clock::time_point> last_check_;  // guarded by file_mu_
  int64_t last_file_time_ = -1;                                      // guarded by file_mu_
  std::jthread reload_task_;
};

// QUORIX_HOME (or ".") joined with QUORIX_CONFIG (or "quorix.conf"), cleaned.
std::string GetConfFile();

// The process's configuration: the first call creates the store, makes the first load and starts
// the reload task.
const Config& GetConfig();
void AddObserver(Observer observer);
void SetValues(const std::map<std::string, std::string>& changes);
std::shared_ptr<common::value::MapValue> GetAllPropertiesMapValue();

}  // namespace agent::config
