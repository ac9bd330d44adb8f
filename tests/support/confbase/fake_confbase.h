#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/io/bytes.h"
#include "common/value/map_value.h"

namespace tests::support::confbase {

using common::io::Bytes;

// A configuration service on 127.0.0.1 that speaks the agent protocol: each connection carries
// one request frame (CA FE, a 32-bit length, the value 80 and a map body), which is recorded,
// and is answered as the current mode says; then the service closes the connection.
// Thread-safe.
class FakeConfbase {
 public:
  enum class Mode {
    kReply,   // the reply map in one frame
    kRaw,     // the raw bytes as they are
    kClose,   // no answer; the connection is closed at once
    kSilent,  // no answer; the connection stays open until the client closes it
  };

  FakeConfbase();
  ~FakeConfbase();
  FakeConfbase(const FakeConfbase&) = delete;
  FakeConfbase& operator=(const FakeConfbase&) = delete;

  uint16_t port() const { return port_; }

  void SetMode(Mode mode);
  void SetReply(std::shared_ptr<common::value::MapValue> reply);
  void SetRaw(Bytes raw);

  // A reply map: "ok", then "config" (namespace to key text) and "filetime" when given.
  static std::shared_ptr<common::value::MapValue> MakeReply(
      bool ok, const std::optional<std::vector<std::pair<std::string, std::string>>>& config,
      std::optional<int64_t> filetime);

  // Whole request frames and their decoded maps (null when the body was not a map), in order.
  std::vector<Bytes> RawRequests() const;
  std::vector<std::shared_ptr<common::value::MapValue>> Requests() const;
  // Waits until n requests have arrived; false when the limit passes first.
  bool WaitForRequests(size_t n, std::chrono::milliseconds limit) const;

 private:
  void AcceptLoop();
  void Serve(int fd);

  int listen_fd_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread acceptor_;

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  Mode mode_ = Mode::kReply;                                        // guarded by mu_
  std::shared_ptr<common::value::MapValue> reply_;                  // guarded by mu_
  Bytes raw_;                                                       // guarded by mu_
  std::vector<Bytes> raw_requests_;                                 // guarded by mu_
  std::vector<std::shared_ptr<common::value::MapValue>> requests_;  // guarded by mu_
};

}  // namespace tests::support::confbase
