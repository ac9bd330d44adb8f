/*
 * Serves registration requests over TCP: each accepted connection gets its own thread, which reads
 * framed maps and answers a registration with the container's cached figures. A registration is
 * stored only for a container that discovery has reported lately; one that comes too early is held
 * and stored when the report arrives. The two paths meet in known_ and held_ under known_mu_,
 * while mu_ guards the list of connection handlers. The accept thread starts handlers and joins
 * finished ones, and the destructor stops the accept thread before it closes and joins the rest.
 * One process-wide server stands behind the free functions.
 */
#include "node/agent/micro/micro.h"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <exception>
#include <mutex>

#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/cache/container_cache.h"
#include "node/agent/counter/host_facts.h"
#include "node/agent/io/map_frame.h"
#include "node/agent/session/plain_log.h"

namespace agent::micro {

using base::Error;
using base::Result;
using common::value::MapValue;
using session::LogLine;

namespace {

// Reply key and the container pack's key it is copied from.
struct Figure {
  const char* reply_key;
  const char* cached_key;  // null: a Decimal 0
};
constexpr Figure kFigures[] = {
    {"cpu", "cpu_per_quota"},
    {"cpu_sys", "cpu_sys"},
    {"cpu_user", "cpu_user"},
    {"throttled_periods", "cpu_throttledperiods"},
    {"throttled_time", "cpu_throttledtime"},
    {"cpu_period", nullptr},
    {"cpu_quota", "cpu_quota"},
    {"memory", "mem_totalrss"},
    {"failcnt", "mem_failcnt"},
    {"limit", "mem_limit"},
    {"maxUsage", "mem_maxusage"},
};

}  // namespace

// Checks only that cmd is present; HandleResponse judges its value. An error here ends the
// connection, as ServeConnForever returns on it.
Result<std::shared_ptr<MapValue>> ParseRequest(std::string_view body) {
  auto m = io::ParseMapBody(body);
  if (!m.ok()) return m.error();
  if (!(*m)->ContainsKey("cmd")) return Error("request has no cmd property");
  return m;
}

// Without figures the reply holds just the address and port, with no metering either. With
// figures, a cached key that is missing is left out of the reply rather than sent as 0.
std::shared_ptr<MapValue> MakeReply(int port, const MapValue* figures, int processors) {
  auto reply = common::value::NewMapValue();
  reply->PutString("node.agent.ip", "127.0.0.1");
  reply->PutLong("node.agent.port", port);
  if (figures == nullptr) return reply;
  for (const Figure& f : kFigures) {
    if (f.cached_key == nullptr) {
      reply->PutLong(f.reply_key, 0);
    } else if (auto v = figures->Get(f.cached_key); v != nullptr) {
      reply->Put(f.reply_key, v);
    }
  }
  reply->PutLong("metering", processors);
  return reply;
}

Server::Server(Options options, Caches caches, Clock clock)
    : options_(std::move(options)),
      caches_(std::move(caches)),
      processors_(counter::AvailableCpus()),
      clock_(std::move(clock)) {}

void Server::OnContainerDetected(const std::string& container_id, const std::string&,
                                 const std::string&, const std::string&) {
  auto now = clock_();
  // Stores run under the lock, so a held request never lands after a newer one.
  std::lock_guard lock(known_mu_);
  known_[container_id] = now;
  for (auto it = held_.begin(); it != held_.end(); ++it) {
    if (it->container_id != container_id) continue;
    // A held request past its age limit is dropped here instead of stored; either way it leaves
    // the list.
    if (now - it->at <= kHeldRegistrationAge && caches_.store_request) {
      caches_.store_request(container_id, std::move(it->request));
    }
    held_.erase(it);
    // StoreOrHold keeps at most one request per container, so the search can end here; it must,
    // since erase has invalidated the iterator.
    break;
  }
  // Runs on every report, so the walk over all known containers is limited to once a minute.
  if (now - last_prune_ < std::chrono::minutes(1)) return;
  last_prune_ = now;
  std::erase_if(known_, [&](const auto& e) { return now - e.second > cache::kUnseenLimit; });
}

// Requires caches_.store_request to be set; HandleResponse checks that before calling.
void Server::StoreOrHold(const std::string& container_id, std::shared_ptr<const MapValue> request) {
  auto now = clock_();
  std::lock_guard lock(known_mu_);
  auto it = known_.find(container_id);
  // The age is checked here too, because an expired entry can remain in known_ until the next
  // prune.
  if (it != known_.end() && now - it->second <= cache::kUnseenLimit) {
    caches_.store_request(container_id, std::move(request));
    return;
  }
  // A newer request replaces the one held for the same container, and expired ones go before the
  // size is tested, so they never push out a live one.
  std::erase_if(held_, [&](const Held& h) {
    return h.container_id == container_id || now - h.at > kHeldRegistrationAge;
  });
  // Requests are appended at the back, so the front is the oldest and makes room when the list is
  // full.
  if (held_.size() >= kHeldRegistrations) held_.pop_front();
  held_.push_back(Held{container_id, std::move(request), now});
}

Server::~Server() {
  // Wakes the accept thread from a blocking accept4. The descriptor is closed only at the very
  // end, so its number cannot be reused while that thread may still pass it to accept4.
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  // Assigning an empty jthread requests a stop and joins the accept thread; after this no new
  // handler can appear.
  acceptor_ = std::jthread();
  std::list<Handler> handlers;
  {
    std::lock_guard lock(mu_);
    handlers.swap(handlers_);
  }
  // Closing every connection first lets the handlers wind down side by side; the joins then wait
  // for each to leave Serve.
  for (Handler& h : handlers) h.conn->Close();
  for (Handler& h : handlers) h.task.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

// On failure the descriptor stays in listen_fd_ for the destructor to close. The accept thread
// starts last, since it and its handlers read listen_fd_ and port_.
base::Status Server::Start() {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listen_fd_ < 0) return Error(std::strerror(errno));
  // Lets a restarted agent bind the port while connections of the previous process are still in
  // TIME_WAIT.
  int one = 1;
  ::setsockopt(listen_fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(options_.port));
  if (::inet_pton(AF_INET, options_.address.c_str(), &addr.sin_addr) != 1) {
    return Error(fmt::format("listen tcp {}:{}: bad address", options_.address, options_.port));
  }
  if (::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      ::listen(listen_fd_, 128) != 0) {
    return Error(
        fmt::format("listen tcp {}:{}: {}", options_.address, options_.port, std::strerror(errno)));
  }
  // Reads back the bound port: if options_.port is 0 the system picks one, and replies must carry
  // the real number.
  socklen_t len = sizeof(addr);
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::jthread([this](std::stop_token stop) { AcceptLoop(stop); });
  return base::Ok();
}

size_t Server::OpenConnections() const {
  std::lock_guard lock(mu_);
  size_t n = 0;
  for (const Handler& h : handlers_) n += h.done.load() ? 0 : 1;
  return n;
}

void Server::AcceptLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    int fd = ::accept4(listen_fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      // Shutting down the listening socket makes accept4 fail with EINVAL, perhaps before the stop
      // request is visible, so either sign ends the loop.
      if (stop.stop_requested() || errno == EINVAL) return;
      LogLine(std::strerror(errno));
      // Out of descriptors: give the handlers time to finish.
      if (errno == EMFILE || errno == ENFILE)
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      continue;
    }
    // Finished handlers are joined only when another connection arrives; until then they stay in
    // the list, marked done.
    Reap();
    // Starting a thread can throw; caught here, that costs one connection and not the accept loop.
    try {
      Spawn(fd);
    } catch (const std::exception& e) {
      LogLine("micro server err:", e.what());
    }
  }
}

void Server::Spawn(int fd) {
  auto conn = std::make_shared<io::Conn>(fd);
  std::lock_guard lock(mu_);
  // The thread keeps a reference to this element. That works because a std::list never moves its
  // elements, even when others are erased or spliced away.
  Handler& h = handlers_.emplace_back();
  h.conn = conn;
  try {
    h.task = std::thread([this, &h] {
      Serve(*h.conn);
      h.done.store(true);
    });
  } catch (...) {
    // An entry without a thread must not stay behind: the destructor joins every handler, and
    // joining an empty std::thread throws.
    handlers_.pop_back();
    throw;
  }
}

void Server::Reap() {
  std::list<Handler> finished;
  {
    std::lock_guard lock(mu_);
    for (auto it = handlers_.begin(); it != handlers_.end();) {
      // Taken before the splice, after which the iterator belongs to the finished list and would
      // walk on there.
      auto next = std::next(it);
      if (it->done.load()) finished.splice(finished.end(), handlers_, it);
      it = next;
    }
  }
  // Joined outside the lock, so OpenConnections does not wait for the threads to exit.
  for (Handler& h : finished) h.task.join();
}

// No exception may leave the thread's function, as that would end the process. Every way out is
// logged and closes the connection before Spawn's lambda marks the handler done.
void Server::Serve(io::Conn& conn) {
  try {
    LogLine("micro server err:", ServeConnForever(conn).Text());
  } catch (const std::exception& e) {
    LogLine("micro server err:", e.what());
  } catch (...) {
    LogLine("micro server err:", "unknown failure");
  }
  conn.Close();
}

Error Server::ServeConnForever(io::Conn& conn) {
  io::NetReadHelper in(conn);
  while (true) {
    auto header = io::ReadAgentFrameHeader(in);
    if (!header.ok()) return header.error();
    // A frame without a body is skipped and the connection stays open.
    if (header->length <= 0) continue;
    auto body = io::ReadAgentFrameBody(conn, header->length, options_.max_body);
    if (!body.ok()) return body.error();
    auto request = ParseRequest(*body);
    if (!request.ok()) return request.error();
    // A failed write has closed the connection; the next header read ends it.
    (void)HandleResponse(std::move(*request), conn);
  }
}

// A request other than a "regist" with kube.micro true gets no reply, yet counts as success. A
// registration without a container_id is answered but not stored.
base::Status Server::HandleResponse(std::shared_ptr<const MapValue> request, io::Conn& conn) {
  if (request->GetString("cmd") != "regist" || !request->GetBool("kube.micro")) {
    return base::Ok();
  }
  std::shared_ptr<const MapValue> figures;
  if (request->ContainsKey("container_id")) {
    std::string id = request->GetString("container_id");
    if (caches_.figures) figures = caches_.figures(id);
    if (caches_.store_request) StoreOrHold(id, request);
  }
  return io::WriteMapFrame(conn, *MakeReply(port_, figures.get(), processors_));
}

namespace {

// Built on first use and never deleted, so its threads cannot meet a destroyed server while the
// process exits.
Server& ProcessServer() {
  static Server* server =
      new Server(Server::Options{},
                 Caches{
                     .store_request =
                         [](const std::string& id, std::shared_ptr<const MapValue> request) {
                           cache::microCache().Put(id, std::move(request));
                         },
                     .figures = [](const std::string& id) { return cache::perfCache().Get(id); },
                 });
  return *server;
}

}  // namespace

void StartMicroManager() {
  static std::once_flag once;
  // A failed start is logged and not tried again, because the callable returns normally and the
  // flag counts as done.
  std::call_once(once, [] {
    if (auto s = ProcessServer().Start(); !s.ok()) LogLine(s.error().Text());
  });
}

// Works whether or not the server is listening, since it only updates the known and held
// containers.
void OnContainerDetected(const std::string& container_id, const std::string& ns,
                         const std::string& pod, const std::string& container) {
  ProcessServer().OnContainerDetected(container_id, ns, pod, container);
}

}  // namespace agent::micro
