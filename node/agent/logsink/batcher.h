#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stop_token>
#include <vector>

#include "common/pack/pack.h"
#include "node/agent/logsink/log_line.h"

namespace agent::logsink {

inline constexpr size_t kSendBufferSize = 1024;

// The queue between the stream readers and the batcher. A pack is queued while fewer than
// kSendBufferSize - 1 wait; otherwise it is dropped and counted.
// Thread-safe.
class SendBuffer {
 public:
  // False when the pack was dropped.
  bool Push(std::unique_ptr<common::pack::Pack> pack);
  // The next pack, or null when `wait` passes or the stop token is set first.
  std::unique_ptr<common::pack::Pack> Pop(std::chrono::milliseconds wait, std::stop_token stop);
  // The packs dropped since the last call.
  uint64_t TakeDropped();
  size_t Size() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable_any arrived_;
  std::deque<std::unique_ptr<common::pack::Pack>> packs_;  // guarded by mu_
  uint64_t dropped_ = 0;                                   // guarded by mu_
};

// Gathers the queued log packs into gzip ZipPacks of at most 60 packs: the first pack after a
// start or after a send caused by a quiet period goes out alone, later ones gather until 60 are
// held or one comes more than the wait after the last send, and a batch goes out when the wait
// passes without a pack. Drops of the send buffer are logged at most once per report period.
// Writes require external synchronization (one task runs it).
class Batcher {
 public:
  struct Options {
    std::chrono::milliseconds wait{60000};
    size_t max_batch = 60;
    std::chrono::milliseconds drop_report{60000};
  };
  struct Deps {
    std::function<int64_t()> now_ms;  // the agent clock
    std::function<Identity()> identity;
    std::function<bool(const common::pack::Pack&)> send;
  };

  // "*buffer" must outlive the batcher.
  Batcher(SendBuffer& buffer, Options options, Deps deps);

  // Runs until the stop token is set; packs still batched then are lost.
  void Run(std::stop_token stop);
  // Sends the packs as one ZipPack and empties the batch; a compression failure drops them.
  void SendZippedPacks(std::vector<std::unique_ptr<common::pack::Pack>>& batch);

 private:
  void ReportDrops(int64_t now);

  SendBuffer& buffer_;
  const Options options_;
  const Deps deps_;
  int64_t last_report_ = 0;
  uint64_t unreported_ = 0;
};

}  // namespace agent::logsink
