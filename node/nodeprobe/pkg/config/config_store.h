#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/config/settings.h"
#include "platform/properties/properties.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/nodeprobe/tools/util/runtime_util.h"

namespace nodeprobe::config {

// The configuration's state: the record in force, the key set of the last load, and the reload
// pass that notices a created, changed or deleted file. GetConfig() and the other package
// functions use one process-wide store; tests make their own with a fake clock, a short period
// and a file in a temporary directory.
// Thread-safe.
class ConfigStore {
 public:
  struct Options {
    // Unix ms; the date-time helper's Now by default.
    std::function<int64_t()> now;
    // Gate of the reload pass and pause of the reload task.
    std::chrono::milliseconds reload_period = std::chrono::seconds(3);
    // Path of the file; GetConfFile by default.
    std::function<std::string()> conf_file;
    // The logger whose level and output `apply` sets; the process logger by default.
    util::Logger* logger = nullptr;
    // Whether the first Get starts the reload task.
    bool start_task = true;
  };

  explicit ConfigStore(Options options);
  ConfigStore(const ConfigStore&) = delete;
  ConfigStore& operator=(const ConfigStore&) = delete;
  // Stops the reload task.
  ~ConfigStore();

  // The record in force; the first call builds it (defaults and environment, then one reload pass)
  // and starts the reload task. A file that cannot be read or parsed in that first pass ends the
  // process with status 1.
  std::shared_ptr<const Config> Get();
  void SetCgroupVersion(const std::string& mode);
  void SetRuntime(const util::RuntimeDetection& runtime);
  void AddObserver(std::function<void()> observer);

  // One reload pass. A later file that cannot be read or parsed is logged ("QX211 Recover") and the
  // record and key set stay in force until the file changes again.
  // REQUIRES: Get() has been called.
  void Reload();

  // The lookup of a key: the key set's value when it holds the key (even empty), else the
  // environment variable of that name; trimmed.
  std::string getValue(const std::string& key) const;
  std::string getValueDef(const std::string& key, const std::string& def) const;
  bool getBoolean(const std::string& key, bool def) const;
  int32_t getInt(const std::string& key, int32_t def) const;
  std::vector<std::string> getList(const std::string& key, const std::string& def) const;

 private:
  void ReloadPass(bool first);
  void Apply(bool holding_lock);
  // Reads the setting's key with the rule of its member's type into `c`.
  void ApplySetting(const Setting& s, Config& c) const;
  void Publish(std::shared_ptr<Config> next, bool holding_lock);
  void RunConfObserver();
  void Run(std::stop_token stop);

  const std::function<int64_t()> now_;
  const std::chrono::milliseconds period_;
  const std::function<std::string()> conf_file_;
  util::Logger& logger_;
  const bool start_task_;

  mutable std::mutex mu_;
  std::shared_ptr<const Config> conf_;  // guarded by mu_
  bool applied_ = false;                // guarded by mu_

  // Touched only by the first Get and the reload task, which never overlap.
  platform::properties::Properties prop_;
  int64_t last_check_ = 0;
  int64_t last_file_time_ = -1;

  std::mutex observers_mu_;
  std::vector<std::function<void()>> observers_;  // guarded by observers_mu_

  std::mutex task_mu_;
  std::condition_variable_any task_cv_;
  std::jthread task_;
};

// The process-wide store behind GetConfig().
ConfigStore& ProcessConfigStore();

}  // namespace nodeprobe::config
