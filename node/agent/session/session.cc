/*
 * Runs the collector protocol over a connection that may be replaced at any time. A successful key
 * exchange, made by InitSecureSession or by the handler for a newly opened connection, marks the
 * session established and starts the receiver thread. Senders build a frame, then write it under
 * the send lock; a failed write closes the connection. The receiver reads one frame at a time,
 * checks whom it is for, undoes its protection, decodes the pack and calls the observers. Settings
 * and observers are replaced as whole snapshots, so readers work on a consistent copy.
 */
#include "node/agent/session/session.h"

#include <condition_variable>
#include <utility>

#include <fmt/format.h>

#include "common/io/data_input_x.h"
#include "common/pack/pack_io.h"
#include "common/util/error.h"
#include "node/agent/io/net_helper.h"
#include "node/agent/session/plain_log.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::session {

using base::Error;

namespace {

// When error is set, data still has its full requested size and only the first got bytes are
// filled.
struct ReadResult {
  Bytes data;
  size_t got = 0;
  std::optional<Error> error;
};

// Reads all n bytes across partial receives; stops at the first error (the read deadline
// included) and reports how many bytes arrived.
ReadResult ReadFull(io::Conn& conn, size_t n) {
  ReadResult r;
  r.data.resize(n);
  // A request for 0 bytes skips the loop and succeeds without touching the connection, which is
  // how a frame with no payload is read.
  while (r.got < n) {
    auto got = conn.Read(r.data.data() + r.got, n - r.got);
    if (!got.ok()) {
      r.error = got.error();
      break;
    }
    r.got += *got;
  }
  return r;
}

// Sleeps for `d` or until a stop is requested; false when stopped.
bool Pause(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // The predicate is always false, so a spurious wake-up does not end the wait; only the time
  // limit or the stop token does.
  cv.wait_for(lock, stop, d, [] { return false; });
  return !stop.stop_requested();
}

int64_t WallClockMs() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

// Settings and observers start as default objects, not null pointers, so the receiver and the
// exchange can use them before any configuration arrives.
Session::Session(net::TcpSession& tcp, agentlib::secure::SecurityMaster& master,
                 agentlib::secure::SecuritySession& keys, Options options)
    : tcp_(tcp),
      master_(master),
      keys_(keys),
      options_(std::move(options)),
      settings_(std::make_shared<const Settings>()),
      observers_(std::make_shared<const std::vector<ReadObserver>>()),
      guard_(std::make_shared<HandlerGuard>()) {
  guard_->session = this;
  // The handlers hold the guard, not the session. The guard's mutex stays locked for the whole
  // call, so the destructor waits for a running handler, and later calls find a null session and
  // do nothing.
  tcp_.AddOpenEventHandler([guard = guard_](io::Conn& conn) {
    std::lock_guard<std::mutex> lock(guard->mu);
    if (guard->session != nullptr) guard->session->OnOpen(conn);
  });
  tcp_.AddPublishedEventHandler([guard = guard_](io::Conn& conn) {
    std::lock_guard<std::mutex> lock(guard->mu);
    if (guard->session != nullptr) guard->session->OnPublished(conn);
  });
}

// The order matters. Clearing the guard first keeps a handler from starting a receiver during
// teardown, the stop request comes before the close so that Listen leaves instead of looking for
// another connection, and the close wakes a read that would otherwise hold up the join.
Session::~Session() {
  {
    std::lock_guard<std::mutex> lock(guard_->mu);
    guard_->session = nullptr;
  }
  receiver_.request_stop();
  if (auto conn = reading_.load()) conn->Close();
  if (receiver_.joinable()) receiver_.join();
}

// Code that has already loaded the old snapshot goes on with it, so project code and object id are
// never mixed from two configurations. The level in exchange_level_ is not touched here.
void Session::ApplySettings(Settings settings) {
  settings_.store(std::make_shared<const Settings>(std::move(settings)));
}

void Session::AddReadObserver(ReadObserver observer) {
  std::lock_guard<std::mutex> lock(observers_mu_);
  // The list is copied and replaced, never changed in place, because dispatch walks its snapshot
  // without the lock. An observer added during a dispatch is first called for the next pack.
  auto next = std::make_shared<std::vector<ReadObserver>>(*observers_);
  next->push_back(std::move(observer));
  observers_ = std::move(next);
}

bool Session::InitSecureSession() {
  exchange_level_.store(settings_.load()->cypher_level);
  tcp_.Open();
  tcp_.StartReconnectTask();
  master_.WaitForInit(options_.cipher_poll);
  // From here on every new connection tries the exchange until one succeeds; a connection
  // opened before this point is the one taken below.
  retry_armed_.store(true);
  auto conn = tcp_.Conn();
  // With no usable connection the answer is the current state, since OnOpen may have done the
  // exchange meanwhile. False is not final: later connections go on trying.
  if (conn == nullptr || conn->IsClosed()) return Established();
  return Exchange(*conn, /*published=*/true);
}

void Session::OnOpen(io::Conn& conn) {
  // This test is a shortcut without the lock; Exchange looks again once it holds exchange_mu_.
  if (retry_armed_.load() && !Established()) Exchange(conn, /*published=*/false);
}

void Session::OnPublished(io::Conn& conn) {
  std::lock_guard<std::mutex> exchange_lock(exchange_mu_);
  // Connections that opened without an exchange of their own are ignored. If an exchanged
  // connection is never published, the session stays unestablished and the next one opened makes a
  // new exchange.
  if (exchanged_on_ != &conn) return;
  exchanged_on_ = nullptr;
  Establish();
}

void Session::Establish() {
  {
    // Setting the flag under the mutex keeps a waiter from testing it, missing the notification
    // and then sleeping out its whole limit.
    std::lock_guard<std::mutex> lock(established_mu_);
    established_.store(true);
  }
  established_cv_.notify_all();
  receiver_ = std::jthread([this](std::stop_token stop) { Listen(stop); });
}

bool Session::WaitForEstablished(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(established_mu_);
  return established_cv_.wait_for(lock, limit, [this] { return established_.load(); });
}

bool Session::Exchange(io::Conn& conn, bool published) {
  std::lock_guard<std::mutex> exchange_lock(exchange_mu_);
  if (Established()) return true;
  auto settings = settings_.load();
  auto master_cypher = master_.Cypher();
  // Without a master cipher no request can be built. The connection is left open, as nothing has
  // been written to it.
  if (master_cypher == nullptr) return false;
  Bytes frame = BuildKeyRequest(settings->cypher_level, settings->pcode, settings->oid,
                                options_.greeting, settings->oname,
                                options_.my_addr ? options_.my_addr() : 0, *master_cypher);
  std::optional<Error> error;
  size_t written = 0;
  {
    // A published connection is already open to senders, so frame A takes the send lock to stay
    // whole.
    std::lock_guard<std::mutex> send_lock(send_mu_);
    conn.SetWriteDeadline(io::Conn::Clock::now() + options_.exchange_limit);
    auto put = conn.Write(frame.data(), frame.size());
    conn.SetWriteDeadline(io::Conn::Clock::time_point());
    if (put.ok()) {
      written = *put;
    } else {
      error = put.error();
    }
  }
  // The request gets a single write call, so a short write counts as a failure just like an error;
  // the rest is not sent later.
  if (error || written != frame.size()) {
    LogFolded("ERROR", "key reset request ", frame.size(), "/", written, " err:", error);
    conn.Close();
    return false;
  }
  // No receiver runs before the session is established, so nothing else competes for these bytes.
  std::optional<Bytes> answer = ReadAnswer(conn);
  if (answer && !answer->empty()) {
    LogLine("keyReset Resp len:", answer->size(), answer->size());
    auto installed = agentlib::secure::UpdateNetCypherKey(*answer, exchange_level_.load(),
                                                          master_, keys_);
    if (installed.ok()) {
      if (published) {
        Establish();
      } else {
        exchanged_on_ = &conn;
      }
      return true;
    }
    error = installed.error();
  }
  LogFolded("ERROR", "key reset response len(data):", answer ? answer->size() : 0, " err:", error);
  // Closing makes room for a new connection, on which OnOpen tries the exchange again.
  conn.Close();
  return false;
}

std::optional<Bytes> Session::ReadAnswer(io::Conn& conn) {
  // One deadline covers header and payload together, so a slow header leaves less time for the
  // rest.
  conn.SetReadDeadline(io::Conn::Clock::now() + options_.exchange_limit);
  // Clears the deadline on every way out; left in place, it would later expire in the receiver's
  // reads on the same connection.
  struct ClearDeadline {
    io::Conn& c;
    ~ClearDeadline() { c.SetReadDeadline(io::Conn::Clock::time_point()); }
  } clear{conn};
  ReadResult header = ReadFull(conn, kFrameHeader);
  if (header.error) {
    LogFolded("key reset read ", header.got, " err:", header.error);
    return std::nullopt;
  }
  std::string h(header.data.begin(), header.data.end());
  int32_t m = io::ToInt(h, 18);
  // Checked before the cast to size_t, where a length of -1 would turn into a huge allocation.
  if (m < 0 || m > kMaxAnswer) return std::nullopt;
  ReadResult body = ReadFull(conn, static_cast<size_t>(m));
  if (body.error) {
    LogFolded("key reset read2 ", body.got, " err:", body.error);
    return std::nullopt;
  }
  int64_t pcode = io::ToLong(h, 2);
  // Only the project code decides; the object ids are merely logged.
  if (pcode != master_.PCODE()) {
    LogFolded("key reset 3 ", pcode, master_.PCODE(), io::ToInt(h, 10), master_.OID());
    return std::nullopt;
  }
  return std::move(body.data);
}

Session::WriteResult Session::WriteFrame(io::Conn& conn, const Bytes& frame, int max_calls) {
  WriteResult r;
  const uint8_t* p = frame.data();
  r.left = frame.size();
  // The lock is held across all partial writes, so another sender's frame cannot land in the
  // middle of this one. The deadline is renewed for each call. With max_calls 3, a 100-byte frame
  // accepted as 40, 40 and 10 bytes ends with left = 10 and no error.
  std::lock_guard<std::mutex> lock(send_mu_);
  for (int calls = 0; r.left > 0 && (max_calls == 0 || calls < max_calls); ++calls) {
    conn.SetWriteDeadline(io::Conn::Clock::now() + options_.write_timeout);
    auto put = conn.Write(p, r.left);
    if (!put.ok()) {
      r.error = put.error();
      break;
    }
    p += *put;
    r.left -= *put;
  }
  conn.SetWriteDeadline(io::Conn::Clock::time_point());
  return r;
}

bool Session::SendSecure(const common::pack::Pack& pack) {
  auto conn = tcp_.Conn();
  if (conn == nullptr) return false;
  Bytes frame;
  try {
    frame = BuildDataFrame(master_.PCODE(), master_.OID(), keys_.TRANSFER_KEY(), pack);
  } catch (const common::util::Exception& e) {
    LogLine("sendSecure err:", e.what());
    return false;
  }
  WriteResult r = WriteFrame(*conn, frame, 0);
  if (r.error) {
    LogLine("sendSecure err:", r.error);
    // Part of the frame may already be out, and the collector would take the next frame's bytes
    // for the rest of it, so the connection cannot be used again.
    tcp_.Close(conn.get());
    return false;
  }
  return true;
}

bool Session::SendOneway(int64_t pcode, int64_t key_hash, const common::pack::Pack& pack) {
  auto conn = tcp_.Conn();
  if (conn == nullptr) return false;
  Bytes frame;
  try {
    frame = BuildOnewayFrame(pcode, key_hash, pack);
  } catch (const common::util::Exception& e) {
    LogLine("TCP", e.what());
    return false;
  }
  WriteResult r = WriteFrame(*conn, frame, 3);
  if (r.error) {
    LogLine("TCP", r.error);
  } else if (r.left > 0) {
    LogLine("TCP", "All data was not sent. (tot=", frame.size(), " left=", r.left, " bytes");
  } else {
    return true;
  }
  // Reached after an error and after running out of write calls; either can leave a partial frame
  // on the stream.
  tcp_.Close(conn.get());
  return false;
}

void Session::Listen(std::stop_token stop) {
  while (!stop.stop_requested()) {
    auto conn = tcp_.Conn();
    if (conn == nullptr || conn->IsClosed()) {
      reading_.store(nullptr);  // lets a closed connection's descriptor go
      if (!Pause(stop, options_.idle_poll)) return;
      continue;
    }
    // Stored before the stop check because the destructor requests the stop and then closes this
    // connection. The other way round, a read could start on a connection that the destructor
    // never saw.
    reading_.store(conn);
    if (stop.stop_requested()) return;
    bool broken = false;
    std::optional<Error> error;
    try {
      error = ReceiveOne(*conn, broken);
    } catch (const std::exception& e) {
      // An exception is handled like a returned error; broken keeps the value it had when the
      // exception left ReceiveOne.
      error = Error(e.what());
    }
    if (!error) {
      if (!Pause(stop, options_.frame_pause)) return;
      continue;
    }
    // The destructor's close makes the read fail, and this check keeps that expected error out of
    // the log.
    if (stop.stop_requested()) return;
    LogLine("session reader ", error);
    // A frame meant for another agent was read to its end, so its connection is kept and only the
    // pause applies.
    if (broken) tcp_.Close(conn.get());
    if (!Pause(stop, options_.error_pause)) return;
  }
}

std::optional<Error> Session::ReceiveOne(io::Conn& conn, bool& broken) {
  // Any read error leaves the stream inside a frame, so the connection cannot go on.
  broken = true;
  io::NetReadHelper in(conn);
  auto header = in.ReadBytes(kFrameHeader);
  if (!header.ok()) return header.error();
  const std::string& h = *header;
  uint8_t code = static_cast<uint8_t>(h[1]);
  int64_t pcode = io::ToLong(h, 2);
  int32_t oid = io::ToInt(h, 10);
  int32_t transfer_key = io::ToInt(h, 14);
  int32_t len = io::ToInt(h, 18);
  // The payload is not skipped, so broken stays true and the connection ends with this error.
  if (len < 0 || len > kMaxIncoming) return Error("ReadIntBytesLimit max reached ");
  auto payload = in.ReadBytes(len);
  if (!payload.ok()) return payload.error();
  // The whole frame has been consumed and the stream stands at a frame boundary, so errors from
  // here on concern this frame alone.
  broken = false;
  auto settings = settings_.load();
  if (pcode != settings->pcode || oid != settings->oid) {
    return Error(fmt::format("frame of another agent pcode={} oid={}", pcode, oid));
  }
  OnPackReceive(code, Bytes(payload->begin(), payload->end()), transfer_key);
  return std::nullopt;
}

void Session::OnPackReceive(uint8_t code, Bytes payload, int32_t transfer_key) {
  // Handled before the level and key checks, so the clock is kept in step at any level and under
  // any transfer key.
  if (code == kTimeSync) {
    TimeSync(payload);
    return;
  }
  if (settings_.load()->cypher_level > 0) {
    auto keys = keys_.Keys();
    if (transfer_key != keys->transfer_key) return;
    // Only the low two bits choose the protection, so code 5 is treated as 1 and code 6 as 2; 0
    // and 3 are dropped without a log line.
    switch (code & 3) {
      case 1:
        if (keys->cypher) keys->cypher->Hide(payload);
        break;
      case 2:
        if (keys->cypher) payload = keys->cypher->Decrypt(payload);
        break;
      default:
        return;
    }
  }
  std::shared_ptr<common::pack::Pack> pack;
  try {
    pack = common::pack::ToPack(payload);
  } catch (const common::util::Exception& e) {
    LogLine("session reader ", e.what());
    return;
  }
  if (pack == nullptr) return;
  std::shared_ptr<const std::vector<ReadObserver>> observers;
  {
    // The lock covers only the copy of the pointer, so an observer may itself call AddReadObserver
    // without a deadlock.
    std::lock_guard<std::mutex> lock(observers_mu_);
    observers = observers_;
  }
  for (const auto& observer : *observers) {
    // An exception from one observer is logged and the remaining ones still get the pack.
    try {
      observer(pack);
    } catch (const std::exception& e) {
      LogLine("session reader observer ", e.what());
    }
  }
}

void Session::TimeSync(const Bytes& payload) {
  if (payload.size() < 16) {
    LogLine("session reader ", "time sync payload too short:", payload.size());
    return;
  }
  common::io::DataInputX in{std::span<const uint8_t>(payload)};
  // The first number is skipped; the second is the collector's time in milliseconds.
  in.ReadLong();
  int64_t t = in.ReadLong();
  int64_t sys = options_.system_now ? options_.system_now() : WallClockMs();
  int64_t now = sys + agentlib::dateutil::Delta();
  // The time comes from the wire and can be any 64-bit value, so the difference is taken in 128
  // bits, where it cannot overflow.
  __int128 diff = static_cast<__int128>(t) - now;
  if (diff <= 1000 && diff >= -1000) return;
  int64_t delta;
  // The offset is measured from the raw system clock, not the corrected one, so it replaces the
  // old offset instead of adding to it. With an offset of 1001 and a time 2501 ahead of the system
  // clock, diff is 1500 and the new offset 2501. On overflow the old offset stays.
  if (__builtin_sub_overflow(t, sys, &delta)) return;
  agentlib::dateutil::SetDelta(delta);
}

}  // namespace agent::session
