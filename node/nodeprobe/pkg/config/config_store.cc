/*
 * Builds the configuration record, replaces it when the file changes and hands out shared pointers
 * to it. The first Get applies environment and defaults, runs one pass and starts the task, which
 * then calls Reload once per period. A pass compares modification times and loads the key set;
 * Apply turns that into a new record through the settings table, Publish swaps it in, and the
 * observers run last. Writers change a copy and swap the pointer under mu_, so records already
 * handed out stay as they were.
 */
#include "node/nodeprobe/pkg/config/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <type_traits>
#include <variant>

#include "common/util/stringutil/trim_space.h"
#include "node/nodeprobe/pkg/config/settings.h"
#include "node/tools/util/dateutil.h"
#include "node/tools/util/path_util.h"
#include "platform/format/line_writer.h"
#include "platform/format/strconv.h"

namespace nodeprobe::config {

namespace {

using common::util::stringutil::TrimSpace;

}  // namespace

ConfigStore::ConfigStore(Options options)
    : now_(options.now ? std::move(options.now) : std::function<int64_t()>(tools::util::Now)),
      period_(options.reload_period),
      conf_file_(options.conf_file ? std::move(options.conf_file) : std::function<std::string()>(GetConfFile)),
      logger_(options.logger != nullptr ? *options.logger : util::GetLogger()),
      start_task_(options.start_task) {}

ConfigStore::~ConfigStore() {
  // The task exists only after a first Get with start_task set. The stop request wakes its wait at
  // once, so the join does not last a whole period.
  if (task_.joinable()) {
    task_.request_stop();
    task_.join();
  }
}

std::shared_ptr<const Config> ConfigStore::Get() {
  std::lock_guard<std::mutex> lock(mu_);
  if (conf_ != nullptr) return conf_;
  conf_ = std::make_shared<const Config>();
  prop_ = platform::properties::Properties();
  // The key set is still empty, so this publishes environment and defaults. That record remains in
  // force if the pass below cannot create the file.
  Apply(true);
  ReloadPass(true);
  if (start_task_) task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
  return conf_;
}

void ConfigStore::Run(std::stop_token stop) {
  std::unique_lock<std::mutex> lock(task_mu_);
  // The predicate is always false, so a spurious wake-up does not shorten the pause. A stop also
  // returns false, hence the second condition.
  while (!task_cv_.wait_for(lock, stop, period_, [] { return false; }) && !stop.stop_requested()) {
    lock.unlock();
    Reload();
    lock.lock();
  }
}

void ConfigStore::Reload() { ReloadPass(false); }

void ConfigStore::ReloadPass(bool first) {
  try {
    int64_t now = now_();
    // With a period of 3000 ms, a pass at t blocks calls up to t+2999 and lets t+3000 through. The
    // initial 0 lets the first pass through on any present-day clock.
    if (now < last_check_ + period_.count()) return;
    last_check_ = now;
    std::string path = conf_file_();
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
      int err = errno;
      if (err != ENOENT) {
        logger_.Println("QX211 Recover", tools::util::PathError("stat", path, err));
        return;
      }
      // The value -1 means that no file state has been recorded yet, so the file is created; if
      // that fails the value stays -1 and the next pass tries again. The value 0 means the absence
      // was already handled. Another value means a file that was loaded has gone: defaults return
      // and it is not created again.
      if (last_file_time_ == -1) {
        logger_.Println("QX212", "config file not found ", path);
        int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
          logger_.Println("QX212-01", "create file error ", tools::util::PathError("open", path, errno));
          return;
        }
        ::close(fd);
        logger_.Println("QX212-02", "create file path ", path);
      } else if (last_file_time_ == 0) {
        return;
      }
      // Also set after a creation, so the next pass sees a different time and loads the new file.
      last_file_time_ = 0;
      prop_ = platform::properties::Properties();
      Apply(first);
      logger_.Println("QX213", " Reload Config: ", path);
      return;
    }
    int64_t mtime = st.st_mtime;
    // The time is in whole seconds and is compared for inequality, so a file with an older time is
    // loaded too.
    if (mtime == last_file_time_) return;
    // Recorded before the load, so a file that fails is not parsed again on every pass.
    last_file_time_ = mtime;
    auto loaded = platform::properties::Properties::Load(path);
    if (!loaded.ok()) {
      if (first) {
        platform::format::LineWriter::Std().Println(loaded.error().Text());
        std::_Exit(1);  // other tasks are running: no destructors
      }
      // A bad edit must not stop a running probe: the record in force stays until the next change.
      logger_.Println("QX211 Recover", loaded.error().Text());
      return;
    }
    // Replaced only after a successful load, so lookups keep the old keys when one fails.
    prop_ = std::move(loaded).value();
    Apply(first);
    RunConfObserver();
  } catch (const std::exception& e) {
    logger_.Println("QX211 Recover", e.what());
  }
}

std::string ConfigStore::getValue(const std::string& key) const {
  if (auto v = prop_.Get(key)) return std::string(TrimSpace(*v));
  const char* env = std::getenv(key.c_str());
  return std::string(TrimSpace(env == nullptr ? "" : env));
}

std::string ConfigStore::getValueDef(const std::string& key, const std::string& def) const {
  std::string v = getValue(key);
  // A line "host_path_prefix=" in the file gives "" here and so the default "/rootfs", even if the
  // environment has a value.
  return v.empty() ? def : v;
}

bool ConfigStore::getBoolean(const std::string& key, bool def) const {
  return platform::format::ParseBool(getValue(key)).value_or(def);
}

int32_t ConfigStore::getInt(const std::string& key, int32_t def) const {
  // The 32-bit limit makes "2147483648" fail to parse and give the default, so the cast loses
  // nothing.
  std::optional<int64_t> v = platform::format::ParseInt(getValue(key), 32);
  return v ? static_cast<int32_t>(*v) : def;
}

std::vector<std::string> ConfigStore::getList(const std::string& key, const std::string& def) const {
  return SplitList(getValueDef(key, def));
}

void ConfigStore::Apply(bool holding_lock) {
  std::shared_ptr<const Config> current;
  bool was_applied;
  {
    // std::mutex must not be locked twice by one thread, and the first Get already holds mu_ when
    // it comes here.
    std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
    if (!holding_lock) lock.lock();
    current = conf_;
    was_applied = applied_;
  }
  // Starting from a copy carries over the fields that have no key.
  auto next = std::make_shared<Config>(current != nullptr ? *current : Config{});
  try {
    Config& c = *next;
    for (const Setting& s : Settings()) {
      if (s.key != nullptr) ApplySetting(s, c);
    }
    logger_.SetLevel(c.Debug ? 0 : 1);
    // Before the first apply the previous value counts as false. A configured false therefore
    // leaves the logger's outputs alone, while the default true switches them once.
    const bool previous = was_applied && current != nullptr && current->LogSysOut;
    if (c.LogSysOut != previous) logger_.SetLogSysOut(c.LogSysOut);
  } catch (const std::exception& e) {
    logger_.Println("QX217", " Recover ", e.what());
  }
  // Also reached after an exception: fields read before it are new and the rest keep their
  // previous values.
  Publish(std::move(next), holding_lock);
}

void ConfigStore::ApplySetting(const Setting& s, Config& c) const {
  // The type of the member pointer selects the parse rule at compile time.
  std::visit(
      [&](auto member) {
        using M = decltype(member);
        if constexpr (std::is_same_v<M, std::string Config::*>) {
          c.*member = getValueDef(s.key, s.fallback);
        } else if constexpr (std::is_same_v<M, int32_t Config::*>) {
          c.*member = getInt(s.key, FallbackInt(s));
        } else if constexpr (std::is_same_v<M, bool Config::*>) {
          c.*member = getBoolean(s.key, FallbackBool(s));
        } else if constexpr (std::is_same_v<M, std::vector<std::string> Config::*>) {
          c.*member = getList(s.key, s.fallback);
        }
      },
      s.member);
}

// Apply releases mu_ between copying the record and this call, so a SetRuntime in that gap would
// be lost if the runtime fields were not taken again from conf_.
void ConfigStore::Publish(std::shared_ptr<Config> next, bool holding_lock) {
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  if (!holding_lock) lock.lock();
  // The runtime fields are the start-up detection's, whatever was read meanwhile.
  if (conf_ != nullptr) {
    next->IsRuntimeDocker = conf_->IsRuntimeDocker;
    next->IsRuntimeContainerd = conf_->IsRuntimeContainerd;
    next->IsRuntimeCrio = conf_->IsRuntimeCrio;
    next->Runtime = conf_->Runtime;
  }
  conf_ = std::move(next);
  applied_ = true;
}

void ConfigStore::SetCgroupVersion(const std::string& mode) {
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_shared<Config>(conf_ != nullptr ? *conf_ : Config{});
  next->CgroupVersion = mode;
  conf_ = std::move(next);
}

void ConfigStore::SetRuntime(const util::RuntimeDetection& runtime) {
  std::lock_guard<std::mutex> lock(mu_);
  auto next = std::make_shared<Config>(conf_ != nullptr ? *conf_ : Config{});
  next->IsRuntimeDocker = runtime.IsRuntimeDocker;
  next->IsRuntimeContainerd = runtime.IsRuntimeContainerd;
  next->IsRuntimeCrio = runtime.IsRuntimeCrio;
  next->Runtime = runtime.Runtime;
  conf_ = std::move(next);
}

void ConfigStore::AddObserver(std::function<void()> observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  observers_.push_back(std::move(observer));
}

void ConfigStore::RunConfObserver() {
  // Observers run on a copy of the list, without observers_mu_, so one of them may call
  // AddObserver without blocking itself.
  std::vector<std::function<void()>> observers;
  {
    std::lock_guard<std::mutex> lock(observers_mu_);
    observers = observers_;
  }
  // One try spans the loop: an observer that throws ends the round for those after it, but the new
  // record is already published.
  try {
    for (const auto& run : observers) run();
  } catch (const std::exception& e) {
    logger_.Println("QX10500", " Recover", e.what());
  }
}

ConfigStore& ProcessConfigStore() {
  static ConfigStore* store = new ConfigStore(ConfigStore::Options{});  // lives as long as the process
  return *store;
}

}  // namespace nodeprobe::config
