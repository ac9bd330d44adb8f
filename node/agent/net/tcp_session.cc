/*
 * Holds at most one published TCP connection to a host of a configurable list and moves to the
 * next host with each dial. Dial connects, runs the open handlers, publishes the connection in
 * tcp_ and then runs the published handlers; CloseHeld takes it out again. open_mu_ serialises
 * dials, while tcp_mu_ covers only the short changes of tcp_, host_ and port_, so a close need not
 * wait for a slow connect. A background task redials when the connection is gone or closed.
 */
#include "node/agent/net/tcp_session.h"

#include <condition_variable>

#include "node/agentlib/logutil/line_logger.h"
#include "node/agentlib/logutil/logutil.h"
#include "platform/format/format.h"

namespace agent::net {

namespace logutil = agentlib::logutil;

namespace {

// Sleeps for `d` or until a stop is requested; false when stopped.
bool SleepFor(std::stop_token stop, std::chrono::milliseconds d) {
  std::mutex mu;
  std::condition_variable_any cv;
  std::unique_lock<std::mutex> lock(mu);
  // Nothing notifies `cv`: the wait ends by timeout or through the stop token. The constant false
  // predicate absorbs spurious wakeups, so the result rests on stop_requested().
  return !cv.wait_for(lock, stop, d, [] { return false; }) && !stop.stop_requested();
}

}  // namespace

TcpSession::TcpSession(Options options)
    : options_(options), dest_(std::make_shared<const Destination>()) {}

TcpSession::~TcpSession() {
  // The task is joined before Close, or it could publish a new connection afterwards.
  reconnect_.request_stop();
  if (reconnect_.joinable()) reconnect_.join();
  Close();
}

void TcpSession::SetDestination(std::vector<std::string> hosts, int32_t port) {
  dest_.store(std::make_shared<const Destination>(Destination{std::move(hosts), port}));
}

// Takes no lock, while Dial walks the list, so handlers must be added before dialling starts.
void TcpSession::AddOpenEventHandler(OpenEventHandler handler) {
  open_event_handlers_.push_back(std::move(handler));
}

void TcpSession::AddPublishedEventHandler(OpenEventHandler handler) {
  published_event_handlers_.push_back(std::move(handler));
}

bool TcpSession::Open() { return Dial(/*fold=*/false); }

void TcpSession::Close(const io::Conn* expected) { CloseHeld(expected, /*fold=*/false); }

void TcpSession::Log(bool fold, std::string line) {
  if (fold) {
    logutil::WriteFolded(folder_, line);
  } else {
    logutil::WriteLine(line);
  }
}

bool TcpSession::Dial(bool fold) {
  // Held while the handlers run too, so a handler must not call Open.
  std::lock_guard<std::mutex> open_lock(open_mu_);
  if (Conn() != nullptr) return true;
  auto dest = dest_.load();
  if (dest->hosts.empty()) {
    Log(fold, logutil::ErrorText("TCP", "Connect error. no collector host configured"));
    return false;
  }
  // With three hosts the index goes 0, 1, 2, 0; an index left beyond a shortened list also returns
  // to 0.
  quorix_dest_ = quorix_dest_ + 1 >= dest->hosts.size() ? 0 : quorix_dest_ + 1;
  const std::string& host = dest->hosts[quorix_dest_];
  {
    std::lock_guard<std::mutex> lock(tcp_mu_);
    host_ = host;
    port_ = dest->port;
  }
  last_dial_.store(Clock::now());
  auto dialled = io::Conn::Dial(host, dest->port, options_.dial_timeout);
  if (!dialled.ok()) {
    Log(fold, logutil::ErrorText("TCP", platform::format::Sprint("Connect error. ", host, ":",
                                                                  dest->port)));
    CloseHeld(nullptr, fold);
    return false;
  }
  std::shared_ptr<io::Conn> conn = std::move(*dialled);
  Log(fold, logutil::PrintText("TCP", platform::format::Sprintf("Connected %s:%d", host,
                                                                 dest->port)));
  // Runs before the store below, so no other thread gets the connection until these handlers
  // finish; if one throws, it is never published.
  for (const auto& handler : open_event_handlers_) handler(*conn);
  {
    std::lock_guard<std::mutex> lock(tcp_mu_);
    tcp_.store(conn);
  }
  for (const auto& handler : published_event_handlers_) handler(*conn);
  return true;
}

// A non-null `expected` closes only that connection, so a late caller cannot close its successor.
void TcpSession::CloseHeld(const io::Conn* expected, bool fold) {
  std::shared_ptr<io::Conn> conn;
  std::string host;
  int32_t port;
  {
    std::lock_guard<std::mutex> lock(tcp_mu_);
    conn = tcp_.load();
    if (conn == nullptr || (expected != nullptr && conn.get() != expected)) return;
    tcp_.store(nullptr);
    host = host_;
    port = port_;
  }
  conn->Close();
  Log(fold, logutil::PrintText("TCP", platform::format::Sprintf("Closed %s:%d", host, port)));
}

bool TcpSession::OpenCaught() {
  try {
    return Dial(/*fold=*/true);
  } catch (const std::exception& e) {
    Log(true, logutil::ErrorText("TCP", platform::format::Sprint("Connect error. ", e.what())));
    // A published handler may have thrown after the store, leaving the connection held.
    CloseHeld(nullptr, /*fold=*/true);
    return false;
  }
}

std::chrono::milliseconds TcpSession::UntilNextDial() const {
  auto due = last_dial_.load() + options_.period;
  auto now = Clock::now();
  if (due <= now) return std::chrono::milliseconds(0);
  // Rounded up, since rounding down could end the wait just before the period is over.
  return std::chrono::ceil<std::chrono::milliseconds>(due - now);
}

void TcpSession::StartReconnectTask() {
  reconnect_ = std::jthread([this](std::stop_token stop) { Reconnect(stop); });
}

void TcpSession::Reconnect(std::stop_token stop) {
  if (!SleepFor(stop, options_.first_delay)) return;
  while (!stop.stop_requested()) {
    auto conn = Conn();
    // A connection closed by a failed exchange or an out-of-step receiver counts as none.
    if (conn != nullptr && !conn->IsClosed()) {
      if (!SleepFor(stop, options_.period)) return;
      continue;
    }
    // Dial returns true for any held connection, even a closed one, so it must be dropped first.
    if (conn != nullptr) CloseHeld(conn.get(), /*fold=*/true);
    // Whatever ended the last connection, dials stay a period apart: a collector that refuses
    // the exchange at once must not see a dial storm.
    if (!SleepFor(stop, UntilNextDial())) return;
    OpenCaught();
  }
}

TcpSession& ProcessTcpSession() {
  // Never deleted, so the destructor does not run at process exit.
  static auto* session = new TcpSession(TcpSession::Options{});
  return *session;
}

}  // namespace agent::net
