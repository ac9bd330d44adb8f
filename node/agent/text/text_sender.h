#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/pack/text_pack.h"
#include "node/agent/session/session.h"
#include "node/agent/text/bounded_queue.h"

namespace agent::text {

// Text dictionary categories: what the text is.
inline constexpr uint8_t kDivAgentName = 13;  // its hash is the OID, not a hash of the text
inline constexpr uint8_t kDivDevice = 21;
inline constexpr uint8_t kDivMountPoint = 22;
inline constexpr uint8_t kDivFileSystem = 23;
inline constexpr uint8_t kDivInterface = 24;
inline constexpr uint8_t kDivMountOption = 33;
inline constexpr uint8_t kDivContainerId = 60;
inline constexpr uint8_t kDivNodeName = 63;

inline constexpr size_t kQueueRoom = 5120;

// The queue of one other project: its code, the key hash its frames are authenticated with (the
// latest one a producer gave, so a project whose key changed keeps its texts) and when a
// producer last used it.
// Thread-safe.
struct TextChannelComplex {
  explicit TextChannelComplex(int64_t code) : pcode(code), buffer(kQueueRoom) {}
  const int64_t pcode;
  std::atomic<int64_t> key_hash{0};
  BoundedQueue<common::pack::TextRec> buffer;
  std::atomic<int64_t> last_used_ns{0};  // monotonic
};

// The text dictionary sender: producers queue (category, hash, text) records, for the own
// project or for another one, and the text task sends each queue's records once a second as one
// TextPack (own: SendEncrypted with the own PCODE and OID; another project: SendOneway with its
// code and Oid 0). A full queue makes its producer wait until the next flush; nothing is dropped
// here. No lock is held while a pack is written, so a stuck connection stalls only the text
// task. A project's queue that no producer used for `idle_limit` is dropped once it is empty.
// Thread-safe.
class TextSender {
 public:
  struct Options {
    std::chrono::milliseconds period{1000};
    std::chrono::milliseconds idle_limit{std::chrono::minutes(10)};
    std::function<std::chrono::steady_clock::time_point()> mono_now =
        std::chrono::steady_clock::now;
    // The agent clock of the packs' Time.
    std::function<int64_t()> now;
    // The own project's code and object id, read at every flush.
    std::function<int64_t()> pcode;
    std::function<int32_t()> oid;
  };

  // `session` must outlive the sender.
  TextSender(session::Session& session, Options options);
  // Stops the task.
  ~TextSender();
  TextSender(const TextSender&) = delete;
  TextSender& operator=(const TextSender&) = delete;

  // Starts the text task. REQUIRES: called at most once.
  void Start();

  // Waits while the own queue is full.
  void SendHashText(uint8_t div, int32_t hash, std::string text);
  // Waits while that project's queue is full.
  void SendHashTextOneway(int64_t pcode, int64_t key_hash, uint8_t div, int32_t hash,
                          std::string text);

  // One flush of every queue, own first, then the projects in order of first use.
  void Pass();

  size_t OwnQueued() const { return own_.Size(); }
  // The project codes that have a queue, in order of first use.
  std::vector<int64_t> Projects() const;

 private:
  void FlushOwn();
  void FlushOneway(TextChannelComplex& channel);
  void DropIdle(int64_t now_ns);
  int64_t MonoNanos() const;
  void Run(std::stop_token stop);

  session::Session& session_;
  const Options options_;
  BoundedQueue<common::pack::TextRec> own_{kQueueRoom};
  mutable std::mutex listeners_mu_;
  std::vector<std::shared_ptr<TextChannelComplex>> listeners_;  // guarded by listeners_mu_
  std::mutex wake_mu_;
  std::condition_variable_any wake_;
  std::jthread task_;
};

// The process's sender over the process session and configuration; the first call creates it
// and starts its task.
TextSender& InitializeTextSender();

}  // namespace agent::text
