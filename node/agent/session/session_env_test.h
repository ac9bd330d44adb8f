/*
 * Runs a real Session against an in-process fake collector on the local host, so that tests can
 * drive key exchange and traffic. EnvParams holds what a test may vary; SessionEnv turns it into
 * the options of each part and joins the parts, starting with the collector because its port is
 * the session's destination. Packs that the session reads pass through an observer into Received,
 * where the test thread waits for them. The agent clock offset lives outside the fixture, so it is
 * set to 0 at both ends of the fixture's life.
 */
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <numeric>
#include <string>

#include "common/io/test_hex.h"
#include "common/util/hash.h"
#include "node/agent/net/tcp_session.h"
#include "node/agent/session/session.h"
#include "node/agentlib/dateutil/dateutil.h"
#include "tests/support/collector/fake_collector.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::session::testing {

using namespace std::chrono_literals;
using tests::support::collector::FakeCollector;

// Project code 1234, key bytes 00 01 .. 0F.
inline constexpr char kKey[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";
inline constexpr int64_t kPcode = 1234;
inline constexpr int32_t kOid = 0x13F21C5F;  // HashStr("node-1")

// Seq(4, 0x20) gives 20 21 22 23; after 0xFF the values wrap to 0.
inline Bytes Seq(size_t n, uint8_t first) {
  Bytes b(n);
  std::iota(b.begin(), b.end(), first);
  return b;
}

// The search resumes one character after each hit, so overlapping hits count: "aa" is found twice
// in "aaa".
inline size_t Count(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t pos = text.find(part); pos != std::string::npos; pos = text.find(part, pos + 1)) ++n;
  return n;
}

// Packs handed to a read observer, in order.
// Thread-safe.
class Received {
 public:
  // The returned function keeps a pointer to this object, so the object must outlive whatever
  // calls it.
  ReadObserver Observer() {
    return [this](std::shared_ptr<common::pack::Pack> p) {
      std::lock_guard<std::mutex> lock(mu_);
      packs_.push_back(std::move(p));
      cv_.notify_all();
    };
  }
  // Takes the oldest pack, at once if one is already queued. Null means that none came within the
  // limit; the predicate keeps a spurious wakeup from being taken for a pack.
  std::shared_ptr<common::pack::Pack> Next(std::chrono::milliseconds limit = 2s) {
    std::unique_lock<std::mutex> lock(mu_);
    if (!cv_.wait_for(lock, limit, [&] { return !packs_.empty(); })) return nullptr;
    auto p = packs_.front();
    packs_.pop_front();
    return p;
  }
  size_t Size() {
    std::lock_guard<std::mutex> lock(mu_);
    return packs_.size();
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::shared_ptr<common::pack::Pack>> packs_;
};

struct EnvParams {
  int32_t cypher_level = 128;
  FakeCollector::Answer answer = FakeCollector::Answer::kNormal;
  std::vector<std::string> hosts = {"127.0.0.1"};
  std::chrono::milliseconds exchange_limit = 2s;
  std::function<int64_t()> system_now;
  std::string license = kKey;
  std::chrono::milliseconds period = 50ms;

  // Each setter returns the object itself, so a test can chain them in one expression, as in
  // EnvParams().Level(0).Period(10ms).
  EnvParams& Level(int32_t v) { cypher_level = v; return *this; }
  EnvParams& Answer(FakeCollector::Answer v) { answer = v; return *this; }
  EnvParams& Hosts(std::vector<std::string> v) { hosts = std::move(v); return *this; }
  EnvParams& ExchangeLimit(std::chrono::milliseconds v) { exchange_limit = v; return *this; }
  EnvParams& SystemNow(std::function<int64_t()> v) { system_now = std::move(v); return *this; }
  EnvParams& License(std::string v) { license = std::move(v); return *this; }
  EnvParams& Period(std::chrono::milliseconds v) { period = v; return *this; }
};

// A session over a fake collector on 127.0.0.1, with short periods.
struct SessionEnv {
  using Params = EnvParams;

  static FakeCollector::Options CollectorOptions() {
    FakeCollector::Options o;
    // These bytes must equal the key bytes inside kKey, or the two sides would not share a project
    // key. The session key runs 20 to 2F and so differs from it in every byte.
    o.project_key = Seq(16, 0);
    o.session_key = Seq(16, 0x20);
    return o;
  }
  static net::TcpSession::Options TcpOptions(const Params& p) {
    net::TcpSession::Options o;
    o.dial_timeout = 1s;
    o.first_delay = 20ms;
    o.period = p.period;
    return o;
  }
  static agentlib::secure::SecurityMaster::Options MasterOptions(const Params& p) {
    agentlib::secure::SecurityMaster::Options o;
    // Captures its own copy of the license, because the parameters it comes from are gone once the
    // constructor returns.
    o.license = [license = p.license] { return license; };
    o.watch_period = 20ms;
    return o;
  }
  static Session::Options SessionOptions(const Params& p) {
    Session::Options o;
    o.exchange_limit = p.exchange_limit;
    o.write_timeout = 2s;
    o.error_pause = 20ms;
    o.idle_poll = 10ms;
    o.cipher_poll = 5ms;
    o.system_now = p.system_now;
    o.my_addr = [] { return 0x0A000001; };
    return o;
  }

  explicit SessionEnv(Params p = Params())
      : collector(CollectorOptions()),
        tcp(TcpOptions(p)),
        master(MasterOptions(p)),
        session(tcp, master, keys, SessionOptions(p)) {
    collector.SetAnswer(p.answer);
    tcp.SetDestination(p.hosts, collector.port());
    session.ApplySettings(
        Settings{.pcode = kPcode, .oid = kOid, .cypher_level = p.cypher_level, .oname = "node-1"});
    session.AddReadObserver(received.Observer());
    agentlib::dateutil::SetDelta(0);
  }
  ~SessionEnv() { agentlib::dateutil::SetDelta(0); }

  // Members are destroyed in reverse order. The session is last and so goes first, while the parts
  // it was built from, and the Received its observer points to, still exist.
  tests::support::CapturedLines log;
  FakeCollector collector;
  net::TcpSession tcp;
  agentlib::secure::SecurityMaster master;
  agentlib::secure::SecuritySession keys;
  Received received;
  Session session;
};

}  // namespace agent::session::testing
