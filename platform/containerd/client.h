#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"

namespace platform::containerd {

struct ClientOptions {
  std::chrono::milliseconds connect_limit{3000};
  std::chrono::milliseconds call_limit{10000};
  // No call runs past it, whatever call_limit says: one deadline for a series of calls.
  std::chrono::system_clock::time_point deadline = std::chrono::system_clock::time_point::max();
};

// A typed value as the daemon stores it: the type's URL and its encoded bytes.
struct TypedValue {
  std::string type_url;
  std::string value;
};

struct Container {
  std::string id;
  std::string image;
  std::map<std::string, std::string> labels;
  TypedValue spec;  // the OCI runtime spec, JSON in `value`
  std::map<std::string, TypedValue> extensions;
};

enum class TaskStatus { kUnknown, kCreated, kRunning, kStopped, kPaused, kPausing };

// "unknown", "created", "running", "stopped", "paused", "pausing".
std::string_view TaskStatusText(TaskStatus status);

struct Task {
  uint32_t pid = 0;
  TaskStatus status = TaskStatus::kUnknown;
  uint32_t exit_status = 0;
};

// A client of the containerd daemon over its Unix socket (gRPC). Calls name the namespace they
// run in. Failures of a call read "rpc error: code = <Name> desc = <message>" with the gRPC
// status name in camel form (Unavailable, NotFound, DeadlineExceeded); after Close every call
// fails with code Canceled. Calls in flight keep the connection alive until they end.
// Thread-safe.
class Client {
 public:
  // Fails when the socket cannot be reached within options.connect_limit.
  static base::Result<std::shared_ptr<Client>> Connect(const std::string& socket_path,
                                                       ClientOptions options = {});
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const std::string& socket_path() const { return socket_path_; }

  base::Result<std::vector<std::string>> ListNamespaces() const;
  base::Result<Container> GetContainer(const std::string& ns, const std::string& id) const;
  // The task (main process) of a container.
  base::Result<Task> GetTask(const std::string& ns, const std::string& container_id) const;
  void Close();

 private:
  struct Stubs;
  Client(std::string socket_path, ClientOptions options, std::shared_ptr<Stubs> stubs);
  std::shared_ptr<Stubs> stubs() const;

  std::string socket_path_;
  ClientOptions options_;
  mutable std::mutex mu_;
  std::shared_ptr<Stubs> stubs_;  // guarded by mu_; none once closed
};

// Whether an error of this client says the connection to the daemon is gone: the code
// Unavailable, or one of the fragments the daemon's own clients report for a lost connection.
bool IsConnectionError(const base::Error& error);

}  // namespace platform::containerd
