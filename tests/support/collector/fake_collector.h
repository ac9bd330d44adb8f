#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/io/bytes.h"
#include "common/pack/pack.h"

namespace tests::support::collector {

using common::io::Bytes;

// A collector on loopback that speaks the collector protocol to an agent. Every connection's
// frames are parsed on a 22-byte header (length at offset 18) and recorded in arrival order. A
// key-exchange request (01 FF or 01 FD) is checked and answered with the session keys of
// Options; its payload is deciphered with the project key when the request says it is enciphered
// (01 FF, or a level word starting 01). Frames C and D are accepted as the first bytes of a
// connection as well. The collector can push incoming frames (time sync, packs plain, hidden or
// enciphered) on the newest connection.
// Thread-safe.
class FakeCollector {
 public:
  // How the collector answers a key-exchange request.
  enum class Answer {
    kNormal,
    kOneByteWrites,    // the answer in 1-byte writes, 2 ms apart
    kNever,            // no answer; the connection stays open
    kLength1025,       // a payload length the agent must refuse
    kWrongPcode,       // the answer's header carries another project code
  };

  struct Options {
    // Every address listens on the same port.
    std::vector<std::string> addresses = {"127.0.0.1"};
    int64_t pcode = 1234;
    Bytes project_key;  // the master key bytes (cut or filled to 16)
    std::string greeting = "HELLO";
    // Session keys of the answer.
    int32_t transfer_key = 0x11223344;
    Bytes session_key;  // 16 bytes
    int32_t hide_key = 0x55667788;
    int32_t public_ip = 0x0A000001;
    // Off: frames are counted, not kept (benchmarks).
    bool record = true;
  };

  struct KeyRequest {
    Bytes raw;  // the whole frame
    int64_t pcode = 0;
    int32_t oid = 0;
    int32_t level_word = 0;
    bool enciphered = false;
    Bytes payload_plain;  // deciphered when enciphered
    bool greeting_ok = false;
    std::string oname;
    int32_t address = 0;
  };

  struct Frame {
    int connection = 0;  // index in accept order
    Bytes header;        // 22 bytes
    Bytes body;
    uint8_t Code1() const { return header[0]; }
  };

  explicit FakeCollector(Options options);
  ~FakeCollector();
  FakeCollector(const FakeCollector&) = delete;
  FakeCollector& operator=(const FakeCollector&) = delete;

  uint16_t port() const { return port_; }
  void SetAnswer(Answer answer) { answer_.store(answer); }

  // Waits until the condition holds or the limit passes; false on the limit.
  bool WaitForKeyRequests(size_t n, std::chrono::milliseconds limit) const;
  bool WaitForFrames(size_t n, std::chrono::milliseconds limit) const;
  bool WaitForConnections(size_t n, std::chrono::milliseconds limit) const;

  std::vector<KeyRequest> KeyRequests() const;
  // Data and one-way frames (key-exchange requests excluded).
  std::vector<Frame> Frames() const;
  uint64_t FrameCount() const { return frame_count_.load(); }
  // The local address each connection was accepted on, in accept order.
  std::vector<std::string> AcceptedOn() const;
  // Connections whose peer has closed or that the collector closed.
  size_t ClosedConnections() const;
  // A description of the first malformed input seen, or "".
  std::string Fault() const;

  // Incoming frame E on the newest connection: 00, code, pcode, oid, transfer key, length,
  // payload. False when no connection is open or the write failed.
  bool SendFrame(uint8_t code, int64_t pcode, int32_t oid, int32_t transfer_key,
                 const Bytes& payload);
  // A time-sync frame (code 0xFE) carrying time T, with the project code and object id of the
  // last key request.
  bool SendTimeSync(int64_t t);
  // A pack as frame E: code 0 plain, 1 hidden with the hide key, 2 enciphered with the session
  // key; the project code and object id of the last key request, the transfer key of Options.
  bool SendPack(uint8_t code, const common::pack::Pack& pack);
  bool SendRaw(const Bytes& bytes);
  // Closes every open connection.
  void CloseConnections();

 private:
  struct Connection {
    int fd = -1;
    int index = 0;
    std::atomic<bool> closed{false};
    std::mutex write_mu;
    std::thread reader;
  };

  void AcceptLoop(int listen_fd);
  void ReadLoop(std::shared_ptr<Connection> c);
  // False when the connection must end.
  bool OnFrame(Connection& c, const uint8_t* header, Bytes body);
  void SendAnswer(Connection& c, const KeyRequest& req);
  bool WriteAll(Connection& c, const uint8_t* p, size_t n);
  std::shared_ptr<Connection> Newest() const;
  void NoteFault(std::string what);

  const Options options_;
  uint16_t port_ = 0;
  std::vector<int> listen_fds_;
  std::atomic<bool> stopping_{false};
  std::atomic<Answer> answer_{Answer::kNormal};
  std::vector<std::thread> acceptors_;
  std::atomic<uint64_t> frame_count_{0};

  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  std::vector<std::shared_ptr<Connection>> connections_;  // guarded by mu_
  std::vector<std::string> accepted_on_;                  // guarded by mu_
  std::vector<KeyRequest> key_requests_;                  // guarded by mu_
  std::vector<Frame> frames_;                             // guarded by mu_
  size_t closed_ = 0;                                     // guarded by mu_
  std::string fault_;                                     // guarded by mu_
};

// AES-128 over independent blocks with zero padding, as the protocol uses it.
Bytes EcbEncrypt(const Bytes& key, const Bytes& data);
Bytes EcbDecrypt(const Bytes& key, const Bytes& data);

}  // namespace tests::support::collector
