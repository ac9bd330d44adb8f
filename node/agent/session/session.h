#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/pack/pack.h"
#include "base/result.h"
#include "node/agent/io/conn.h"
#include "node/agent/net/tcp_session.h"
#include "node/agent/session/frames.h"
#include "node/agentlib/logutil/logutil.h"
#include "node/agentlib/secure/security_master.h"
#include "node/agentlib/secure/security_session.h"
#include "platform/format/format.h"

namespace agent::session {

// The greeting that opens the key-exchange payload unless a setting names another; the
// collector must expect the same five letters.
inline constexpr char kDefaultGreeting[] = "HELLO";

// What the session reads from the configuration; the configuration observer replaces it whole.
struct Settings {
  int64_t pcode = 0;
  int32_t oid = 0;
  int32_t cypher_level = 0;
  std::string oname;
};

// Called on the receiver task for every pack received, in registration order; it must not block
// the receiver for long.
using ReadObserver = std::function<void(std::shared_ptr<common::pack::Pack>)>;

// The collector protocol over the agent's one connection: the key exchange (frames A and B) that
// yields the session keys, data and one-way frames (C and D), written whole under one send lock,
// and the receiver task that reads the collector's frames (E), keeps the agent clock in step and
// hands received packs to the read observers.
//
// The exchange is made once per process: first by InitSecureSession, then, until one succeeds, on
// every new connection before any sender can use it. The receiver starts with the first
// successful exchange; a read error or a refused length ends the connection (the stream is out
// of step), and the connection's reconnect task opens a new one. Repeats of the lines of a
// refused exchange are folded.
// Thread-safe.
class Session {
 public:
  struct Options {
    std::string greeting = kDefaultGreeting;
    // The limit on writing frame A and reading all of frame B.
    std::chrono::milliseconds exchange_limit{30000};
    // The limit on each write call of a send.
    std::chrono::milliseconds write_timeout{300000};
    // The receiver's pause after a rejected frame or a read error, after a dispatched frame, and
    // between looks for a connection.
    std::chrono::milliseconds error_pause{1000};
    std::chrono::milliseconds frame_pause{1};
    std::chrono::milliseconds idle_poll{1000};
    // How often the start looks for the master cipher.
    std::chrono::milliseconds cipher_poll{1000};
    // Wall-clock Unix milliseconds, without the collector offset.
    std::function<int64_t()> system_now;
    // The own IPv4 address sent in frame A.
    std::function<int32_t()> my_addr;
  };

  // The referenced objects must outlive the session. Registers an open-event handler with `tcp`,
  // so the session must be made before the connection's first Open.
  Session(net::TcpSession& tcp, agentlib::secure::SecurityMaster& master,
          agentlib::secure::SecuritySession& keys, Options options);
  // Stops the receiver.
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The configuration's values; the receiver and the next frame A use them.
  void ApplySettings(Settings settings);

  // Dials once, starts the reconnect task, waits for the master cipher (for ever while there is
  // no access key), then exchanges keys on the connection held. True when keys are installed.
  // REQUIRES: called once.
  bool InitSecureSession();
  bool Established() const { return established_.load(); }
  // False when the limit passes first.
  bool WaitForEstablished(std::chrono::milliseconds limit) const;

  // A data frame for the own project. True when the whole frame was written; a failed write
  // closes the connection and the pack is lost.
  bool Send(const common::pack::Pack& pack) { return SendSecure(pack); }
  bool SendHide(const common::pack::Pack& pack) { return SendSecure(pack); }
  bool SendEncrypted(const common::pack::Pack& pack) { return SendSecure(pack); }
  // A one-way frame for another project, written in at most three write calls.
  bool SendOneway(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack);

  void AddReadObserver(ReadObserver observer);

 private:
  struct WriteResult {
    std::optional<base::Error> error;
    size_t left = 0;
  };

  bool SendSecure(const common::pack::Pack& pack);
  // Writes under the send lock; max_calls 0 means as many as needed.
  WriteResult WriteFrame(io::Conn& conn, const Bytes& frame, int max_calls);
  void OnOpen(io::Conn& conn);
  void OnPublished(io::Conn& conn);
  // With `published` false the connection is not yet given to senders: the session becomes
  // established only once it is (OnPublished), so that no sender sees an established session
  // without a connection.
  bool Exchange(io::Conn& conn, bool published);
  // REQUIRES: exchange_mu_ is held.
  void Establish();
  // Frame B's payload, or no answer (logged as the exchange goes).
  std::optional<Bytes> ReadAnswer(io::Conn& conn);
  void Listen(std::stop_token stop);
  // Reads and dispatches one frame; an error ends the connection when `broken` is set.
  std::optional<base::Error> ReceiveOne(io::Conn& conn, bool& broken);
  void OnPackReceive(uint8_t code, Bytes payload, int32_t transfer_key);
  void TimeSync(const Bytes& payload);
  // A refused exchange repeats on every connection: its lines are folded.
  template <typename... Args>
  void LogFolded(const Args&... args) {
    agentlib::logutil::WriteFolded(folder_, platform::format::Sprintln(args...));
  }

  net::TcpSession& tcp_;
  agentlib::secure::SecurityMaster& master_;
  agentlib::secure::SecuritySession& keys_;
  const Options options_;
  std::atomic<std::shared_ptr<const Settings>> settings_;
  // The cipher level copied at the start; it decides whether frame B is enciphered.
  std::atomic<int32_t> exchange_level_{0};

  std::mutex send_mu_;      // one frame at a time on the connection
  std::mutex exchange_mu_;  // one exchange at a time
  std::atomic<bool> retry_armed_{false};
  std::atomic<bool> established_{false};  // set under established_mu_
  mutable std::mutex established_mu_;
  mutable std::condition_variable established_cv_;
  agentlib::logutil::RepeatFolder folder_;
  // The connection of an exchange done before publication; guarded by exchange_mu_.
  const io::Conn* exchanged_on_ = nullptr;

  std::mutex observers_mu_;
  std::shared_ptr<const std::vector<ReadObserver>> observers_;  // guarded by observers_mu_

  // Lets the open-event handler, which the connection keeps, outlive the session safely.
  struct HandlerGuard {
    std::mutex mu;
    Session* session = nullptr;  // guarded by mu; null once the session is gone
  };
  std::shared_ptr<HandlerGuard> guard_;

  std::atomic<std::shared_ptr<io::Conn>> reading_;  // the receiver's connection, to wake it
  std::jthread receiver_;
};

}  // namespace agent::session
