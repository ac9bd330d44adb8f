#include "platform/http/server.h"

#include <malloc.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <algorithm>
#include <cctype>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/http/path.h"
#include "platform/http/worker_pool.h"

namespace platform::http {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using base::Error;
using base::Status;

// Go-style system error text: "address already in use".
std::string SystemText(const boost::system::error_code& ec) {
  std::string text = ec.message();
  if (!text.empty()) text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
  return text;
}

std::string HttpDate() {
  const std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[64];
  const size_t n = std::strftime(buf, sizeof(buf), "%a, %d %b %Y %H:%M:%S GMT", &tm);
  return std::string(buf, n);
}

// Splits a request target into its decoded path and raw query; none for a target that is
// neither origin-form nor absolute-form, or whose path has a malformed escape.
bool SplitTarget(std::string_view target, std::string& path, std::string& query) {
  if (!target.starts_with('/')) {
    size_t scheme = target.find("://");
    if (scheme == std::string_view::npos ||
        (target.substr(0, scheme) != "http" && target.substr(0, scheme) != "https")) {
      return false;
    }
    const size_t slash = target.find_first_of("/?", scheme + 3);
    target = slash == std::string_view::npos ? std::string_view("/") : target.substr(slash);
    if (target.starts_with('?')) {
      query.assign(target.substr(1));
      path = "/";
      return true;
    }
  }
  const size_t q = target.find('?');
  std::string_view raw_path = target.substr(0, q);
  if (q != std::string_view::npos) query.assign(target.substr(q + 1));
  auto decoded = UnescapePath(raw_path);
  if (!decoded) return false;
  path = std::move(*decoded);
  return true;
}

// The field lines of a header block that ends with its empty line: all lines but the request
// line and that empty line.
size_t FieldLines(std::string_view header) {
  const size_t lines = static_cast<size_t>(std::count(header.begin(), header.end(), '\n'));
  return lines < 2 ? 0 : lines - 2;
}

// RFC 9112 section 6.1: a request's transfer codings must be exactly "chunked" as the one and
// final coding; 0 when they are, 501 when one is unknown, 400 otherwise.
int CheckTransferCodings(std::string_view joined) {
  static constexpr std::string_view kKnown[] = {"chunked",    "compress", "deflate",
                                                "gzip",       "x-compress", "x-gzip"};
  size_t count = 0;
  bool only_chunked = true;
  while (!joined.empty()) {
    const size_t comma = joined.find(',');
    std::string_view item = joined.substr(0, comma);
    joined = comma == std::string_view::npos ? std::string_view() : joined.substr(comma + 1);
    item = item.substr(0, item.find(';'));
    while (!item.empty() && (item.front() == ' ' || item.front() == '\t')) item.remove_prefix(1);
    while (!item.empty() && (item.back() == ' ' || item.back() == '\t')) item.remove_suffix(1);
    if (item.empty()) continue;
    bool known = false;
    for (std::string_view k : kKnown) known = known || beast::iequals(item, k);
    if (!known) return 501;
    ++count;
    only_chunked = only_chunked && beast::iequals(item, "chunked");
  }
  return count == 1 && only_chunked ? 0 : 400;
}

// RFC 9112 sections 3.2 and 6.1: one Host for HTTP/1.1, at most one otherwise, no transfer
// coding in HTTP/1.0, and a transfer coding list that is a single final "chunked". 0 for a
// sound request, otherwise the status of the refusal.
int CheckFraming(const bhttp::request<bhttp::string_body>& req) {
  const size_t hosts = req.count(bhttp::field::host);
  if (hosts > 1 || (hosts == 0 && req.version() >= 11)) return 400;
  std::string codings;
  size_t fields = 0;
  for (const auto& f : req) {
    if (f.name() != bhttp::field::transfer_encoding) continue;
    if (fields++ > 0) codings += ',';
    codings.append(f.value());
  }
  if (fields == 0) return 0;
  if (req.version() < 11) return 400;
  return CheckTransferCodings(codings);
}

// RFC 9110 section 5.6.2.
bool IsTokenChar(unsigned char c) {
  if (std::isalnum(c)) return true;
  static constexpr std::string_view kMarks = "!#$%&'*+-.^_`|~";
  return c != 0 && kMarks.find(static_cast<char>(c)) != std::string_view::npos;
}

// Whether the first bytes of a request can still begin its request line, whose method is a
// token followed by a space (RFC 9110 section 9.1). Empty lines before it are refused, as the
// parser refuses them.
bool CanBeginRequestLine(std::string_view start) {
  size_t i = 0;
  while (i < start.size() && IsTokenChar(static_cast<unsigned char>(start[i]))) ++i;
  return i == start.size() || (i > 0 && start[i] == ' ');
}

// One io_context per I/O thread, each run by that thread alone: a connection's handlers never
// hop between threads (two threads sharing one context cost a wake-up per event), and they
// need no strand. The first also holds the listener and the server's timers.
struct IoContexts {
  explicit IoContexts(unsigned count) {
    for (unsigned i = 0; i < std::max(1u, count); ++i)
      all.push_back(std::make_unique<asio::io_context>(1));
  }
  // The first goes first: its pending accept may hold a socket of another.
  ~IoContexts() {
    for (auto& c : all) c.reset();
  }
  void Stop() {
    for (auto& c : all) c->stop();
  }
  std::vector<std::unique_ptr<asio::io_context>> all;
};

}  // namespace

struct Server::Impl {
  Impl(ServerOptions o, Handler h)
      : options(std::move(o)), handler(std::move(h)), io(options.io_threads) {}

  void Accept();
  void Fail(Error error);
  // The lane that serves `req` (the first that matches), or none for the shared workers.
  const Lane* LaneFor(const Request& req, WorkerPool*& pool);
  // A connection that held a large buffer has closed: glibc keeps what it frees, so memory is
  // handed back to the system a little after a burst of them.
  void NoteLargeClosed();
  void JoinPools();

  ServerOptions options;
  Handler handler;
  IoContexts io;
  asio::io_context& ioc = *io.all.front();
  tcp::acceptor acceptor{ioc};
  asio::steady_timer retry{ioc};
  asio::steady_timer trim{ioc};
  std::atomic<bool> trim_armed{false};
  size_t next_io = 0;  // the context of the next connection; used on the first one's thread
  // Made by Listen, ended by JoinPools; after io, so that handlers end before the sessions go.
  std::unique_ptr<WorkerPool> workers;
  std::vector<std::unique_ptr<WorkerPool>> lanes;  // one per options.lanes, none for inline ones
  std::atomic<bool> stopping{false};
  std::mutex mu;
  bool listening = false;        // written under mu
  std::optional<Error> failure;  // written under mu
  uint16_t port = 0;
};

namespace {

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(Server::Impl& server, tcp::socket socket) : server_(server), stream_(std::move(socket)) {}

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHeader(); });
  }

 private:
  const ServerOptions& options() const { return server_.options; }

  // The header is gathered whole into a buffer bounded by the limit and its lines counted before
  // it is parsed, so an oversized header costs no more than the limit.
  void ReadHeader() {
    if (buffer_.size() == 0 && buffer_.capacity() > kSmallBuffer) {
      server_.NoteLargeClosed();
      buffer_.shrink_to_fit();
    }
    parser_.emplace();
    parser_->header_limit(static_cast<uint32_t>(options().header_limit));
    parser_->body_limit(options().body_limit);
    stream_.expires_after(options().header_timeout);
    ScanHeader(0);
  }

  // Looks for the header's end past `searched` bytes of the buffer, reading more while the limit
  // allows.
  void ScanHeader(size_t searched) {
    const std::string_view have(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    // A TLS hello, say, would otherwise be held silently until the header time-out.
    if (!CanBeginRequestLine(have)) return RejectWith(400);
    const size_t end = have.find("\r\n\r\n", searched < 3 ? 0 : searched - 3);
    if (end != std::string_view::npos) return OnHeader(end + 4);
    if (have.size() >= options().header_limit) return RejectWith(431);
    const size_t want = std::min(options().header_limit - have.size(), kReadSize);
    stream_.async_read_some(buffer_.prepare(want), [self = shared_from_this(), searched = have.size()](
                                                       beast::error_code ec, size_t n) {
      if (ec) return self->Reject(ec);
      self->buffer_.commit(n);
      self->ScanHeader(searched);
    });
  }

  void OnHeader(size_t header_size) {
    beast::error_code ec;
    const std::string_view header(static_cast<const char*>(buffer_.data().data()), header_size);
    if (FieldLines(header) > options().field_limit) return RejectWith(431);
    const size_t used = parser_->put(asio::buffer(header.data(), header.size()), ec);
    buffer_.consume(used);
    if (!ec && !parser_->is_header_done()) ec = bhttp::error::partial_message;
    if (ec) return Reject(ec);
    const auto& req = parser_->get();
    if (const int refused = CheckFraming(req)) return RejectWith(refused);
    auto expect = req[bhttp::field::expect];
    if (beast::iequals(expect, "100-continue") && !parser_->is_done()) {
      static constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(options().write_timeout);
      asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                        [self = shared_from_this()](beast::error_code e, size_t) {
                          if (e) return self->Close();
                          self->ReadBody();
                        });
      return;
    }
    ReadBody();
  }

  void ReadBody() {
    stream_.expires_after(options().header_timeout);
    bhttp::async_read(stream_, buffer_, *parser_,
                      [self = shared_from_this()](beast::error_code ec, size_t) {
                        if (ec) return self->Reject(ec);
                        self->stream_.expires_never();
                        self->Dispatch();
                      });
  }

  // A request that could not be read: time-outs and closed connections end silently,
  // malformed or oversized requests get their status and the connection is closed.
  void Reject(beast::error_code ec) {
    if (ec == bhttp::error::end_of_stream || ec == beast::error::timeout ||
        ec == asio::error::eof || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset) {
      return Close();
    }
    int status = 400;
    if (ec == bhttp::error::body_limit) status = 413;
    if (ec == bhttp::error::header_limit) status = 431;
    RejectWith(status);
  }

  // Answers the status with its standard text and closes the connection.
  void RejectWith(int status) {
    Response res;
    Fail(res, status, std::string(std::to_string(status)) + " " + std::string(StatusText(status)));
    keep_alive_ = false;
    Write(std::move(res), false);
  }

  void Dispatch() {
    auto& msg = parser_->get();
    keep_alive_ = msg.keep_alive();
    head_ = msg.method() == bhttp::verb::head;
    version_ = msg.version();
    auto req = std::make_shared<Request>();
    req->method.assign(msg.method_string());
    req->target.assign(msg.target());
    if (!SplitTarget(req->target, req->path, req->query)) {
      Response res;
      Fail(res, 400, "400 Bad Request");
      keep_alive_ = false;
      return Write(std::move(res), false);
    }
    for (const auto& f : msg)
      req->headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
    req->body = std::move(msg.body());
    WorkerPool* pool = nullptr;
    const Lane* lane = server_.LaneFor(*req, pool);
    if (lane && lane->on_io_thread) {
      Response res;
      try {
        server_.handler(*req, res);
      } catch (...) {
        return Close();
      }
      return Write(std::move(res), head_);
    }
    const bool taken = pool->TryPost([self = shared_from_this(), req] {
      auto res = std::make_shared<Response>();
      bool ok = true;
      try {
        self->server_.handler(*req, *res);
      } catch (...) {
        ok = false;
      }
      asio::post(self->stream_.get_executor(), [self, res, ok] {
        if (!ok) return self->Close();
        self->Write(std::move(*res), self->head_);
      });
    });
    if (!taken) {
      Response res;
      Fail(res, 503, "503 Service Unavailable");
      Write(std::move(res), false);
    }
  }

  void Write(Response res, bool head) {
    auto out = std::make_shared<bhttp::response<bhttp::string_body>>();
    out->version(version_ == 10 ? 10 : 11);
    out->result(static_cast<unsigned>(res.status));
    bool has_type = false;
    for (auto& [k, v] : res.headers) {
      if (beast::iequals(k, "Content-Type")) has_type = true;
      out->insert(k, v);
    }
    if (!has_type && !res.body.empty())
      out->set(bhttp::field::content_type, "text/plain; charset=utf-8");
    out->set(bhttp::field::date, HttpDate());
    out->content_length(res.body.size());
    if (!head) out->body() = std::move(res.body);
    out->keep_alive(keep_alive_);
    stream_.expires_after(options().write_timeout);
    bhttp::async_write(stream_, *out,
                       [self = shared_from_this(), out](beast::error_code ec, size_t) {
                         if (ec) return self->Close();
                         if (!self->keep_alive_) return self->LingerClose();
                         self->ReadHeader();
                       });
  }

  // Ends the sending side, then drains what the client still sends (a refused body, for one)
  // for a short while, so that its writes do not fail before it has read the answer.
  void LingerClose() {
    // What is left of the request is drained unparsed: its buffer is not needed any more.
    if (buffer_.capacity() > kSmallBuffer) server_.NoteLargeClosed();
    buffer_.clear();
    buffer_.shrink_to_fit();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.expires_after(kLingerTime);
    Drain();
  }

  void Drain() {
    drain_.resize(4 * 1024);
    stream_.async_read_some(asio::buffer(drain_),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->drained_ += n;
                              if (ec || self->drained_ > kLingerBytes) return self->Close();
                              self->Drain();
                            });
  }

  void Close() {
    if (buffer_.capacity() > kSmallBuffer) server_.NoteLargeClosed();
    beast::error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.close();
  }

  Server::Impl& server_;
  beast::tcp_stream stream_;
  // Bounded so that a header never takes more than the limit (a body streams through it).
  beast::flat_buffer buffer_{options().header_limit};
  std::optional<bhttp::request_parser<bhttp::string_body>> parser_;
  static constexpr size_t kSmallBuffer = 16 * 1024;
  static constexpr size_t kReadSize = 8 * 1024;
  static constexpr auto kLingerTime = std::chrono::seconds(2);
  static constexpr size_t kLingerBytes = 4 * 1024 * 1024;

  bool keep_alive_ = true;
  bool head_ = false;
  std::string drain_;
  size_t drained_ = 0;
  unsigned version_ = 11;
};

}  // namespace

void Server::Impl::Accept() {
  asio::io_context& to = *io.all[next_io++ % io.all.size()];
  acceptor.async_accept(to, [this](beast::error_code ec, tcp::socket socket) {
    if (stopping.load()) return;
    if (!ec) {
      std::make_shared<Session>(*this, std::move(socket))->Start();
      return Accept();
    }
    if (ec == asio::error::operation_aborted) return;
    // Running out of descriptors or memory is passing: wait a little and accept again.
    if (ec == asio::error::no_descriptors || ec == asio::error::no_buffer_space ||
        ec == asio::error::no_memory || ec == asio::error::connection_aborted ||
        ec == asio::error::try_again) {
      retry.expires_after(std::chrono::milliseconds(50));
      retry.async_wait([this](beast::error_code e) {
        if (!e) Accept();
      });
      return;
    }
    Fail(Error("accept tcp: " + SystemText(ec)));
  });
}

const Lane* Server::Impl::LaneFor(const Request& req, WorkerPool*& pool) {
  for (size_t i = 0; i < options.lanes.size(); ++i) {
    if (options.lanes[i].match && options.lanes[i].match(req)) {
      pool = lanes[i].get();
      return &options.lanes[i];
    }
  }
  pool = workers.get();
  return nullptr;
}

void Server::Impl::NoteLargeClosed() {
  if (stopping.load() || trim_armed.exchange(true)) return;
  trim.expires_after(std::chrono::seconds(1));
  trim.async_wait([this](beast::error_code ec) {
    trim_armed.store(false);
#if defined(__GLIBC__)
    if (!ec) malloc_trim(0);
#endif
  });
}

void Server::Impl::JoinPools() {
  workers.reset();
  lanes.clear();
}

void Server::Impl::Fail(Error error) {
  {
    std::lock_guard lock(mu);
    if (!failure) failure = std::move(error);
  }
  io.Stop();
}

Server::Server(ServerOptions options, Handler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

Server::~Server() {
  Stop();
  impl_->JoinPools();
}

Status Server::Listen() {
  std::lock_guard lock(impl_->mu);
  if (impl_->listening) return base::Ok();
  const ServerOptions& o = impl_->options;
  const std::string shown = o.address + ":" + o.port;
  unsigned long port = 0;
  bool numeric = !o.port.empty() && o.port.size() <= 5;
  for (const char c : o.port) numeric = numeric && std::isdigit(static_cast<unsigned char>(c));
  if (numeric) port = std::stoul(o.port);
  if (!numeric || port > 65535) return Error("listen tcp: lookup tcp/" + o.port + ": unknown port");

  beast::error_code ec;
  tcp::endpoint endpoint;
  if (o.address.empty()) {
    endpoint = tcp::endpoint(tcp::v6(), static_cast<uint16_t>(port));
  } else {
    auto addr = asio::ip::make_address(o.address, ec);
    if (ec) return Error("listen tcp: lookup " + o.address + ": no such host");
    endpoint = tcp::endpoint(addr, static_cast<uint16_t>(port));
  }
  auto& acc = impl_->acceptor;
  acc.open(endpoint.protocol(), ec);
  if (ec && o.address.empty()) {
    endpoint = tcp::endpoint(tcp::v4(), static_cast<uint16_t>(port));
    ec.clear();
    acc.open(endpoint.protocol(), ec);
  }
  if (ec) return Error("listen tcp " + shown + ": socket: " + SystemText(ec));
  if (endpoint.protocol() == tcp::v6() && o.address.empty())
    acc.set_option(asio::ip::v6_only(false), ec);
  acc.set_option(asio::socket_base::reuse_address(true), ec);
  acc.bind(endpoint, ec);
  if (ec) {
    acc.close();
    return Error("listen tcp " + shown + ": bind: " + SystemText(ec));
  }
  acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    acc.close();
    return Error("listen tcp " + shown + ": listen: " + SystemText(ec));
  }
  impl_->port = acc.local_endpoint().port();
  impl_->workers = std::make_unique<WorkerPool>(o.worker_threads, o.max_queued, o.idle_thread_time);
  for (const Lane& lane : o.lanes) {
    impl_->lanes.push_back(lane.on_io_thread ? nullptr
                                              : std::make_unique<WorkerPool>(
                                                    lane.threads, lane.max_waiting,
                                                    o.idle_thread_time));
  }
  impl_->listening = true;
  return base::Ok();
}

uint16_t Server::port() const { return impl_->port; }

Status Server::Serve() {
  Status listened = Listen();
  if (!listened.ok()) return listened;
  if (impl_->stopping.load()) return base::Ok();
  // Each context runs until Stop or a failure, also while it has no connection.
  std::vector<asio::executor_work_guard<asio::io_context::executor_type>> busy;
  for (auto& c : impl_->io.all) busy.push_back(asio::make_work_guard(*c));
  impl_->Accept();
  std::vector<std::thread> extra;
  for (size_t i = 1; i < impl_->io.all.size(); ++i)
    extra.emplace_back([c = impl_->io.all[i].get()] { c->run(); });
  impl_->ioc.run();
  impl_->io.Stop();
  for (auto& t : extra) t.join();
  std::lock_guard lock(impl_->mu);
  if (impl_->failure) return *impl_->failure;
  return base::Ok();
}

void Server::Stop() {
  impl_->stopping.store(true);
  impl_->io.Stop();
}

Status ListenAndServe(ServerOptions options, const Router& router) {
  Server server(std::move(options),
                [&router](Request& req, Response& res) { router.Serve(req, res); });
  return server.Serve();
}

}  // namespace platform::http
