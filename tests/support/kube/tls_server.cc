/*
 * Runs a small blocking HTTP/1.1 server, with or without TLS, for tests. The constructor binds and
 * starts the accept thread; AcceptLoop gives each connection a thread in ServeOne, which does the
 * handshake and calls Exchange. Exchange parses one request into a ServerRequest and passes it to
 * the handler with a Conn, which writes plain, chunked or WebSocket answers. The accept loop and
 * the handlers share the token of stop_, while mu_ guards the open descriptors and threads that
 * the destructor has to shut and join.
 */
#include "tests/support/kube/tls_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <memory>
#include <cctype>
#include <stdexcept>

#include "platform/http/message.h"

namespace tests::support::kube {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
namespace websocket = boost::beast::websocket;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// A percent sign without two hex digits after it is kept as it is. With plus_is_space, "a%2Fb+c"
// becomes "a/b c"; without it the plus stays.
std::string Decode(std::string_view s, bool plus_is_space) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%' && i + 2 < s.size() && std::isxdigit(static_cast<unsigned char>(s[i + 1])) &&
        std::isxdigit(static_cast<unsigned char>(s[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(std::string(s.substr(i + 1, 2)), nullptr, 16)));
      i += 2;
    } else if (plus_is_space && s[i] == '+') {
      out.push_back(' ');
    } else {
      out.push_back(s[i]);
    }
  }
  return out;
}

std::string Reason(unsigned status) {
  const std::string_view text = platform::http::StatusText(static_cast<int>(status));
  return std::string(text.empty() ? "Status" : text);
}

// Works on a plain or a TLS stream. It borrows the stream and the request, so both must outlive
// it. Once Write or SendWebSocket has failed, broken_ turns later writes into no-ops.
template <class Stream>
class Conn : public ServerConn {
 public:
  Conn(Stream& s, const http::request<http::string_body>& request, std::stop_token stop)
      : s_(s), request_(request), stop_(std::move(stop)) {}

  void Respond(unsigned status, std::string_view type, std::string_view body) override {
    // Set before writing, so that Exchange does not add a second answer even if this one fails
    // halfway.
    answered_ = true;
    Write(Head(status, type) + "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
          std::string(body));
  }
  bool StartStream(unsigned status, std::string_view type) override {
    answered_ = true;
    return Write(Head(status, type) + "Transfer-Encoding: chunked\r\n\r\n");
  }
  bool Send(std::string_view chunk) override {
    // A chunk of size zero would mark the end of the body, so empty data sends nothing and just
    // reports the connection's state.
    if (chunk.empty()) return !broken_;
    char size[32];
    // The size is hexadecimal: 26 bytes are announced as "1a".
    snprintf(size, sizeof size, "%zx\r\n", chunk.size());
    return Write(size + std::string(chunk) + "\r\n");
  }
  void Finish() override { Write("0\r\n\r\n"); }
  std::stop_token stop_token() const override { return stop_; }
  bool answered() const { return answered_; }

  bool AcceptWebSocket(std::string_view protocol) override {
    answered_ = true;
    ws_ = std::make_unique<websocket::stream<Stream&>>(s_);
    std::string chosen(protocol);
    ws_->set_option(websocket::stream_base::decorator([chosen](websocket::response_type& res) {
      if (!chosen.empty()) res.set(http::field::sec_websocket_protocol, chosen);
    }));
    boost::system::error_code ec;
    // Exchange has already read the upgrade request off the stream, so it is passed in instead of
    // being read again.
    ws_->accept(request_, ec);
    broken_ = static_cast<bool>(ec);
    return !broken_;
  }
  bool SendWebSocket(std::string_view message) override {
    if (!ws_ || broken_) return false;
    boost::system::error_code ec;
    ws_->binary(true);
    ws_->write(asio::buffer(message.data(), message.size()), ec);
    broken_ = static_cast<bool>(ec);
    return !broken_;
  }
  void CloseWebSocket() override {
    if (!ws_ || broken_) return;
    boost::system::error_code ec;
    // Blocks for the closing handshake; an error is dropped because nothing more is sent
    // afterwards.
    ws_->close(websocket::close_code::normal, ec);
  }

 private:
  static std::string Head(unsigned status, std::string_view type) {
    // Each connection serves one request, so the client is told not to reuse it.
    return "HTTP/1.1 " + std::to_string(status) + " " + Reason(status) +
           "\r\nConnection: close\r\nContent-Type: " + std::string(type) + "\r\n";
  }
  bool Write(const std::string& data) {
    if (broken_) return false;
    boost::system::error_code ec;
    asio::write(s_, asio::buffer(data), ec);
    broken_ = static_cast<bool>(ec);
    return !broken_;
  }

  Stream& s_;
  const http::request<http::string_body>& request_;
  std::stop_token stop_;
  std::unique_ptr<websocket::stream<Stream&>> ws_;
  bool answered_ = false;
  bool broken_ = false;
};

// Handles the single request of a connection. If it cannot be read, the connection ends without an
// answer.
template <class Stream>
void Exchange(Stream& s, const ServerHandler& handler, std::stop_token stop) {
  boost::beast::flat_buffer buf;
  http::request_parser<http::string_body> parser;
  // Bodies above 1 MiB (1048576 bytes) make the read fail.
  parser.body_limit(1 << 20);
  boost::system::error_code ec;
  http::read(s, buf, parser, ec);
  if (ec) return;
  const auto& msg = parser.get();
  ServerRequest req;
  req.method = std::string(msg.method_string());
  req.target = std::string(msg.target());
  std::string_view target = req.target;
  size_t q = target.find('?');
  // Split first and decoded afterwards, so an encoded question mark (%3F) stays part of the path.
  req.path = Decode(target.substr(0, q), false);
  if (q != std::string_view::npos) {
    std::string_view query = target.substr(q + 1);
    // "a=1&b&c=x+y" gives (a, 1), (b, empty) and (c, "x y"). Repeated keys are kept in order, and
    // since decoding follows the split, an encoded & or = does not divide an item.
    while (!query.empty()) {
      size_t amp = query.find('&');
      std::string_view item = query.substr(0, amp);
      size_t eq = item.find('=');
      req.query.emplace_back(Decode(item.substr(0, eq), true),
                             eq == std::string_view::npos ? "" : Decode(item.substr(eq + 1), true));
      query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
  }
  for (const auto& field : msg) {
    std::string name(field.name_string());
    // Header compares names exactly, so they are lowered here. The cast to unsigned char is needed
    // because tolower is undefined for negative values other than EOF.
    for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    req.headers.emplace_back(std::move(name), std::string(field.value()));
  }
  Conn<Stream> conn(s, msg, std::move(stop));
  try {
    handler(req, conn);
  } catch (const std::exception& e) {
    // Once an answer has begun, a 500 would land in the middle of it; the connection is then
    // simply ended.
    if (!conn.answered()) conn.Respond(500, "text/plain", std::string(e.what()) + "\n");
    return;
  }
  if (!conn.answered()) conn.Respond(500, "text/plain", "handler gave no answer\n");
}

}  // namespace

// Returns the first match. A missing header and an empty one both give "".
std::string ServerRequest::Header(std::string_view lower_name) const {
  for (const auto& [n, v] : headers) {
    if (n == lower_name) return v;
  }
  return "";
}

// Returns the first value of a repeated key; use HasQuery to tell a missing key from an empty
// value.
std::string ServerRequest::Query(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return v;
  }
  return "";
}

bool ServerRequest::HasQuery(std::string_view key) const {
  for (const auto& [k, v] : query) {
    if (k == key) return true;
  }
  return false;
}

struct TlsServer::Impl {
  ssl::context ctx{ssl::context::tls_server};
  int listen_fd = -1;
  bool v6 = false;
};

TlsServer::TlsServer(TlsServerOptions options, ServerHandler handler)
    : options_(std::move(options)), handler_(std::move(handler)), impl_(std::make_unique<Impl>()) {
  if (options_.tls) {
    auto& ctx = impl_->ctx;
    ctx.use_certificate_chain(asio::buffer(options_.key_pair.cert_pem));
    ctx.use_private_key(asio::buffer(options_.key_pair.key_pem), ssl::context::pem);
    SSL_CTX* native = ctx.native_handle();
    if (options_.tls12_only) SSL_CTX_set_max_proto_version(native, TLS1_2_VERSION);
    if (options_.tls13_only) SSL_CTX_set_min_proto_version(native, TLS1_3_VERSION);
    if (!options_.client_ca_pem.empty()) {
      ctx.add_certificate_authority(asio::buffer(options_.client_ca_pem));
      // Both flags are needed: verify_peer alone would still accept a client that presents no
      // certificate.
      ctx.set_verify_mode(ssl::verify_peer | ssl::verify_fail_if_no_peer_cert);
    }
  }
  asio::ip::address addr = asio::ip::make_address(options_.address);
  impl_->v6 = addr.is_v6();
  int fd = socket(impl_->v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  int one = 1;
  // Lets a fixed port be bound again while old connections linger in TIME_WAIT.
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  tcp::endpoint ep(addr, options_.port);
  if (bind(fd, ep.data(), static_cast<socklen_t>(ep.size())) != 0 || listen(fd, 64) != 0) {
    close(fd);
    throw std::runtime_error("test server: cannot listen on " + options_.address + ":" +
                             std::to_string(options_.port));
  }
  sockaddr_storage bound{};
  socklen_t len = sizeof bound;
  // With port 0 the kernel picks the port, so the real number has to be read back from the socket.
  getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &len);
  port_ = ntohs(impl_->v6 ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
  impl_->listen_fd = fd;
  // Started last, because the loop uses listen_fd and the other members set up above.
  accept_thread_ = std::jthread([this](std::stop_token) { AcceptLoop(stop_.get_token()); });
}

// The order matters. Joining the accept thread first means no connection can be added afterwards.
// Shutting the sockets then wakes threads blocked on them, while handlers waiting on the token are
// woken by the stop request.
TlsServer::~TlsServer() {
  stop_.request_stop();
  accept_thread_.join();
  std::vector<std::jthread> threads;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (int fd : open_fds_) shutdown(fd, SHUT_RDWR);
    // The threads are moved out and joined without mu_, since ServeOne locks it before it ends;
    // joining under the lock would deadlock.
    threads.swap(conn_threads_);
  }
  threads.clear();  // joins
  close(impl_->listen_fd);
}

std::string TlsServer::Url() const {
  std::string host = options_.address.find(':') == std::string::npos ? options_.address
                                                                     : "[" + options_.address + "]";
  return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

void TlsServer::AcceptLoop(std::stop_token stop) {
  while (!stop.stop_requested()) {
    pollfd p{impl_->listen_fd, POLLIN, 0};
    // The 50 ms timeout bounds how long a stop request can go unnoticed when nobody connects.
    if (poll(&p, 1, 50) <= 0) continue;
    int fd = accept4(impl_->listen_fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;
    ++connections_;
    // Held over both steps, so the descriptor and its thread are registered before ServeOne can
    // erase the descriptor.
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.insert(fd);
    conn_threads_.emplace_back([this, fd, stop](std::stop_token) { ServeOne(fd, stop); });
  }
}

void TlsServer::ServeOne(int fd, std::stop_token stop) {
  {
    // The context is never run; the sockets need one to exist, and all calls on them are blocking.
    asio::io_context ioc;
    tcp::socket sock(ioc);
    sock.assign(impl_->v6 ? tcp::v6() : tcp::v4(), fd);
    if (!options_.tls) {
      Exchange(sock, handler_, stop);
    } else {
      ssl::stream<tcp::socket> s(std::move(sock), impl_->ctx);
      boost::system::error_code ec;
      s.handshake(ssl::stream_base::server, ec);
      // A failed handshake skips the handler, though the connection has already been counted.
      if (!ec) Exchange(s, handler_, stop);
    }
    std::lock_guard<std::mutex> lock(mu_);
    open_fds_.erase(fd);
  }  // the socket closes here, after its fd left the set
}

}  // namespace tests::support::kube
