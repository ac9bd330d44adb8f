#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "base/result.h"
#include "common/pack/pack.h"
#include "common/pack/param_pack.h"
#include "common/value/map_value.h"
#include "platform/kube/client.h"

namespace agent::control {

inline constexpr size_t kRecvBufferSize = 100;
// The longest window command 23 reads.
inline constexpr int64_t kMaxLogWindow = 8000;
// The most command 39 reads of a container log; its time bound is the client's request limit
// (30 s for the process's client).
inline constexpr int64_t kLastLogLimitBytes = 4 << 20;

// Command numbers (the ParamPack's Id).
inline constexpr int32_t kGetConfig = 4;
inline constexpr int32_t kGetEnv = 12;
inline constexpr int32_t kSetConfig = 14;
inline constexpr int32_t kListLogs = 22;
inline constexpr int32_t kReadLogFile = 23;
inline constexpr int32_t kKubeCommand = 39;

// One container log tail through the Kubernetes API.
struct PodLogRequest {
  std::string ns;
  std::string pod;
  std::string container;
  int64_t tail_lines = 0;
  int64_t limit_bytes = kLastLogLimitBytes;
};

// The last lines of a container's log through the client, at most limit_bytes, within the
// client's request time limit. A tail_lines of 0 or below asks for the whole log (still
// bounded).
base::Result<std::string> TailLog(const platform::kube::Client& client, const PodLogRequest& req);

// What remote control uses of the rest of the agent; each member may be empty where a test does
// not need it.
struct Deps {
  // SendEncrypted of the session.
  std::function<bool(const common::pack::Pack&)> send;
  std::function<int64_t()> pcode;
  std::function<int32_t()> oid;
  // Every loaded configuration key with its value, in file order.
  std::function<std::shared_ptr<common::value::MapValue>()> all_properties;
  std::function<void(const std::map<std::string, std::string>&)> set_values;
  // "NAME=value" entries of the process environment.
  std::function<std::vector<std::string>()> environment;
  // The agent's home directory; its "logs" directory is what commands 22 and 23 read.
  std::string home = ".";
  // The log text, or an error whose text is logged.
  std::function<base::Result<std::string>(const PodLogRequest&)> tail_log;
  std::function<std::chrono::steady_clock::time_point()> now = std::chrono::steady_clock::now;
};

// Remote control: packs received from the collector are queued (at most 100; more are dropped)
// and handled one at a time on the handler task; a ParamPack with a known Id is answered with
// the request turned round and filled with the answer. Discovery's observers feed the container
// lookup that command 39 uses.
// Thread-safe.
class Control {
 public:
  explicit Control(Deps deps);
  // Stops the handler task.
  ~Control();
  Control(const Control&) = delete;
  Control& operator=(const Control&) = delete;

  // Starts the handler task. REQUIRES: called at most once.
  void Start();
  // Queues the pack, or drops it when 100 wait. Never blocks.
  void PackObserver(std::shared_ptr<common::pack::Pack> pack);
  void OnNamespaceDetected(const std::string& ns);
  void OnContainerDetected(const std::string& container_id, const std::string& ns,
                           const std::string& pod, const std::string& container);

  // Handles one pack on the calling task; packs other than a ParamPack are ignored. A
  // ParamPack becomes its own reply.
  void Process(common::pack::Pack& pack);
  size_t Queued() const;

 private:
  struct Container {
    std::string ns;
    std::string pod;
    std::string name;
    std::chrono::steady_clock::time_point seen;
  };

  void Run(std::stop_token stop);
  void Reply(common::pack::ParamPack& pack);
  void GetConfig(common::pack::ParamPack& pack);
  void GetEnv(common::pack::ParamPack& pack);
  void SetConfig(common::pack::ParamPack& pack);
  void ListLogs(common::pack::ParamPack& pack);
  void ReadLogFile(common::pack::ParamPack& pack);
  void KubeCommand(common::pack::ParamPack& pack);
  std::string LogDir() const;

  const Deps deps_;
  mutable std::mutex mu_;
  std::condition_variable_any arrived_;
  std::deque<std::shared_ptr<common::pack::Pack>> queue_;  // guarded by mu_
  std::map<std::string, Container> lookup_;                // guarded by mu_
  // The namespace discovery reported last; only for containers reported without one.
  std::string podns_;                                   // guarded by mu_
  std::chrono::steady_clock::time_point last_prune_{};  // guarded by mu_
  std::jthread task_;
};

// The process's remote control, bound to the configuration, the session, the environment and
// the Kubernetes client; the first call starts its handler task, later calls do nothing.
void StartControlManager();
void PackObserver(std::shared_ptr<common::pack::Pack> pack);
void OnNamespaceDetected(const std::string& ns);
void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container);

}  // namespace agent::control
