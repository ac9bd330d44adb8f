/*
 * Performs HTTP GETs with Asio coroutines, while the caller sees a blocking call. Get and Stream
 * fill an Exchange with the request, the deadline and callbacks, and Run drives it on an
 * io_context of its own in the calling thread. There Session looks up the host, connects and, for
 * https, does the handshake; Talk then sends the request and feeds the answer to the callbacks.
 * Failures travel back in Exchange::error. The one thing requests share is the TLS context, which
 * the setup methods change and which must therefore be complete before the first request.
 */
#include "platform/httpclient/client.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <array>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/ssl.hpp>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fstream>
#include <limits>
#include <sstream>

#include "platform/httpclient/tls.h"
#include "platform/httpclient/url.h"

// GCC 12 pairs Asio's sized operator delete of coroutine frames with the wrong allocation
// function and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace platform::httpclient {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using base::Error;
using base::Result;
using base::Status;
using Clock = std::chrono::steady_clock;

Result<std::string> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error("open " + path + ": " + std::strerror(errno));
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

struct BioDeleter {
  void operator()(BIO* b) const { BIO_free(b); }
};
struct X509Deleter {
  void operator()(X509* x) const { X509_free(x); }
};
struct PkeyDeleter {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
using BioPtr = std::unique_ptr<BIO, BioDeleter>;
using X509Ptr = std::unique_ptr<X509, X509Deleter>;

// The BIO reads the caller's bytes in place without a copy, so the text must outlive it.
BioPtr MemBio(std::string_view text) {
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())));
}

bool HasLineBreak(std::string_view s) { return s.find_first_of("\r\n") != std::string_view::npos; }

// One request in flight: what to send, where the answer goes, and how it ended.
struct Exchange {
  Url url;
  // Borrowed from the caller of Run, as is user_agent; both must live until Run returns.
  const Headers* headers = nullptr;
  const std::string* user_agent = nullptr;
  // An absolute time, so the lookup, the connect, the handshake and the wait for the head draw on
  // one budget instead of each getting its own.
  Clock::time_point deadline;
  std::optional<std::chrono::milliseconds> idle;  // per read once the head is in
  std::function<void(unsigned, std::string_view)> on_head;
  std::function<bool(std::string_view)> on_data;
  // Lets Get tell a request without an answer, which fails, from a body that broke off, which
  // still gives a Response.
  bool got_head = false;
  // Stays empty when the body ends normally and also when on_data asks to stop.
  std::optional<Error> error;
};

// Sends the request and reads the answer over a connected stream, plain or TLS. Errors go into
// ex.error instead of being thrown, and the head callback runs once before any data callback.
template <class Stream>
asio::awaitable<void> Talk(Stream& s, Exchange& ex) {
  boost::system::error_code ec;
  http::request<http::empty_body> req{http::verb::get, ex.url.target, 11};
  req.set(http::field::host, ex.url.HostHeader());
  if (!ex.user_agent->empty()) req.set(http::field::user_agent, *ex.user_agent);
  // set replaces a field of the same name, so a caller's Host or User-Agent wins over the ones
  // above, and of two equal names in the list only the last is sent.
  for (const auto& [name, value] : *ex.headers) req.set(name, value);
  co_await http::async_write(s, req, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    ex.error = Error("write request: " + ec.message());
    co_return;
  }
  beast::flat_buffer buf;
  http::response_parser<http::buffer_body> parser;
  // A head larger than 64 KiB ends the request with a read error.
  parser.header_limit(64 * 1024);
  // The callers bound what they keep (Boost 1.74 mishandles an absent limit).
  parser.body_limit(std::numeric_limits<std::uint64_t>::max());
  co_await http::async_read_header(s, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    ex.error = Error("read response: " + ec.message());
    co_return;
  }
  ex.got_head = true;
  ex.on_head(parser.get().result_int(), parser.get()[http::field::content_type]);
  std::array<char, 16384> chunk;
  while (!parser.is_done()) {
    // The parser writes into this buffer and lowers size to the room left, so both fields are set
    // afresh for each read. If 100 bytes arrive, size goes from 16384 to 16284 and n below is 100.
    parser.get().body().data = chunk.data();
    parser.get().body().size = chunk.size();
    // Replaces the overall deadline with one that starts again at each read. Without idle, the
    // deadline set in Session goes on to cover the body.
    if (ex.idle) beast::get_lowest_layer(s).expires_after(*ex.idle);
    co_await http::async_read_some(s, buf, parser, asio::redirect_error(asio::use_awaitable, ec));
    // Says only that the chunk is full; the next round offers an empty one.
    if (ec == http::error::need_buffer) ec = {};
    size_t n = chunk.size() - parser.get().body().size;
    // Data is handed over before ec is looked at, so bytes that came along with a failure are not
    // lost.
    if (n > 0 && !ex.on_data(std::string_view(chunk.data(), n))) co_return;
    if (ec) {
      ex.error = Error("read body: " + ec.message());
      co_return;
    }
  }
}

// Takes the exchange from host name to finished answer. Each failing step records its error with
// the name of the step and returns, so later steps can rely on the earlier ones.
asio::awaitable<void> Session(Exchange& ex, ssl::context& ctx) {
  auto exec = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  // A literal address needs no lookup; the parse error just means that the host is a name.
  asio::ip::address addr = asio::ip::make_address(ex.url.host, ec);
  bool is_ip = !ec;
  if (is_ip) {
    endpoints.emplace_back(addr, ex.url.port);
  } else {
    tcp::resolver resolver(exec);
    asio::steady_timer timer(exec, ex.deadline);
    // The lookup has no time limit of its own, so a timer cancels it at the deadline. When the
    // timer itself is cancelled below, e is set and the resolver is left alone.
    timer.async_wait([&resolver](boost::system::error_code e) {
      if (!e) resolver.cancel();
    });
    auto found = co_await resolver.async_resolve(ex.url.host, std::to_string(ex.url.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    timer.cancel();
    if (ec) {
      ex.error = Error("lookup " + ex.url.host + ": " + ec.message());
      co_return;
    }
    for (const auto& e : found) endpoints.push_back(e.endpoint());
  }
  beast::tcp_stream tcp_stream(exec);
  // Stays in force for later operations on this stream, also after it moves into the TLS stream,
  // until Talk sets an idle limit.
  tcp_stream.expires_at(ex.deadline);
  co_await tcp_stream.async_connect(endpoints, asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    ex.error = Error("dial tcp " + ex.url.HostHeader() + ": " + ec.message());
    co_return;
  }
  if (!ex.url.tls) {
    co_await Talk(tcp_stream, ex);
    co_return;
  }
  beast::ssl_stream<beast::tcp_stream> tls(std::move(tcp_stream), ctx);
  SSL* ssl_handle = tls.native_handle();
  // Has to come before the handshake, since that is when the server certificate is checked.
  if (Status s = SetPeerHost(ssl_handle, ex.url.host); !s.ok()) {
    ex.error = s.error();
    co_return;
  }
  co_await tls.async_handshake(ssl::stream_base::client,
                               asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    std::string why = ec.message();
    // The handshake error alone does not tell why a certificate was refused; the verify result
    // adds the reason.
    long verify = SSL_get_verify_result(ssl_handle);
    if (verify != X509_V_OK) why += " (" + std::string(X509_verify_cert_error_string(verify)) + ")";
    ex.error = Error("tls handshake with " + ex.url.HostHeader() + ": " + why);
    co_return;
  }
  co_await Talk(tls, ex);
}

}  // namespace

// The header only declares this type, which keeps Asio and OpenSSL out of the files that include
// it.
struct Client::Tls {
  ssl::context ctx{ssl::context::tls_client};
};

Client::Client(Options options) : options_(std::move(options)), tls_(std::make_unique<Tls>()) {
  SSL_CTX* ctx = tls_->ctx.native_handle();
  SSL_CTX_set_min_proto_version(ctx, options_.min_tls13 ? TLS1_3_VERSION : TLS1_2_VERSION);
  tls_->ctx.set_verify_mode(options_.verify_peer ? ssl::verify_peer : ssl::verify_none);
}

// Defined here because destroying the unique_ptr needs the complete Tls type.
Client::~Client() = default;

// Both files are read before the context is touched, so an unreadable one changes nothing.
Status Client::UseKeyPairFiles(const std::string& cert_path, const std::string& key_path) {
  Result<std::string> cert = ReadFile(cert_path);
  if (!cert.ok()) return cert.error();
  Result<std::string> key = ReadFile(key_path);
  if (!key.ok()) return key.error();
  return UseKeyPairPem(*cert, *key);
}

// The first certificate in the text is taken as the client's own and the rest as its chain, in the
// order given. Everything is parsed, and the key compared with the certificate, before the context
// is changed.
Status Client::UseKeyPairPem(std::string_view cert_pem, std::string_view key_pem) {
  ERR_clear_error();
  BioPtr cert_bio = MemBio(cert_pem);
  X509Ptr leaf(PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr));
  if (!leaf) return Error("tls: failed to find any PEM certificate in the certificate input");
  std::vector<X509Ptr> chain;
  while (X509* extra = PEM_read_bio_X509(cert_bio.get(), nullptr, nullptr, nullptr)) {
    chain.emplace_back(extra);
  }
  // The loop above ends with a failed read, which leaves an entry in OpenSSL's error queue; it
  // must not turn up in a later error report.
  ERR_clear_error();
  BioPtr key_bio = MemBio(key_pem);
  std::unique_ptr<EVP_PKEY, PkeyDeleter> key(
      PEM_read_bio_PrivateKey(key_bio.get(), nullptr, nullptr, nullptr));
  if (!key) return Error("tls: failed to find any PEM private key in the key input");
  if (X509_check_private_key(leaf.get(), key.get()) != 1) {
    ERR_clear_error();
    return Error("tls: private key does not match public key");
  }
  SSL_CTX* ctx = tls_->ctx.native_handle();
  if (SSL_CTX_use_certificate(ctx, leaf.get()) != 1 ||
      SSL_CTX_use_PrivateKey(ctx, key.get()) != 1) {
    return Error("tls: " + SslErrors());
  }
  for (X509Ptr& c : chain) {
    // add1 takes a reference of its own, so the X509Ptr still frees the one it holds.
    if (SSL_CTX_add1_chain_cert(ctx, c.get()) != 1) return Error("tls: " + SslErrors());
  }
  return base::Ok();
}

Status Client::AddCaFile(const std::string& path) {
  Result<std::string> pem = ReadFile(path);
  if (!pem.ok()) return pem.error();
  return AddCaPem(*pem);
}

Status Client::AddCaPem(std::string_view pem) {
  AddCaCertificates(tls_->ctx.native_handle(), pem);
  return base::Ok();
}

Status Client::UseSystemRoots() {
  if (SSL_CTX_set_default_verify_paths(tls_->ctx.native_handle()) != 1) {
    return Error("tls: " + SslErrors());
  }
  return base::Ok();
}

namespace {

// Runs one exchange to its end on a private io_context.
void Run(Exchange& ex, ssl::context& ctx, std::stop_token stop) {
  // Checked before any connection is opened. A line break would end the field early and let the
  // rest of the value pass as another header line.
  for (const auto& [name, value] : *ex.headers) {
    if (HasLineBreak(name) || HasLineBreak(value) || name.empty()) {
      ex.error = Error("invalid header field \"" + name + "\"");
      return;
    }
  }
  asio::io_context ioc(1);
  std::exception_ptr failure;
  // An exception that leaves the coroutine is kept here and turned into ex.error once run has
  // returned.
  asio::co_spawn(ioc, Session(ex, ctx), [&failure](std::exception_ptr e) { failure = e; });
  {
    // Runs on the thread that requests the stop, or right here if that has already happened, in
    // which case run returns at once. The inner scope removes the callback before ioc is
    // destroyed.
    std::stop_callback on_stop(stop, [&ioc] { ioc.stop(); });
    ioc.run();
  }
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      ex.error = Error(std::string("request failed: ") + e.what());
    }
  } else if (stop.stop_requested() && !ex.error) {
    // Stopping the io_context abandons the coroutine without an error of its own, so one is
    // supplied.
    ex.error = Error("request stopped");
  }
}

}  // namespace

Result<Response> Client::Get(std::string_view url, const Headers& headers) const {
  Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return parsed.error();
  Response r;
  Exchange ex;
  ex.url = std::move(*parsed);
  ex.headers = &headers;
  ex.user_agent = &options_.user_agent;
  ex.deadline = Clock::now() + options_.time_limit;
  ex.on_head = [&r](unsigned status, std::string_view type) {
    r.status = status;
    r.content_type = std::string(type);
  };
  size_t max = options_.max_body_bytes;
  ex.on_data = [&r, max](std::string_view data) {
    // Growth stops at the bound: a doubling past it would hold twice what the bound allows
    // (reserve doubles too, so the exact buffer is made afresh).
    size_t want = r.body.size() + std::min(data.size(), max - r.body.size());
    // For a bound of 64 MiB and a full 40 MiB buffer, doubling would ask for 80 MiB; this moves
    // the body into a buffer reserved for 64 MiB. From then on the capacity covers the bound and
    // the branch is not taken again.
    if (want > r.body.capacity() && r.body.capacity() > max / 2) {
      std::string exact;
      exact.reserve(max);
      exact.append(r.body);
      r.body.swap(exact);
    }
    // The body never grows past max, so the subtraction cannot wrap. With max 10 and 6 bytes held,
    // a chunk of 7 exceeds the 4 left: 4 are kept and the read ends. A body of exactly max bytes
    // passes.
    if (data.size() > max - r.body.size()) {
      r.body.append(data.substr(0, max - r.body.size()));
      r.body_error = Error("response body exceeds " + std::to_string(max) + " bytes");
      r.over_limit = true;
      return false;
    }
    r.body.append(data);
    return true;
  };
  Run(ex, tls_->ctx, {});
  if (!ex.got_head) return ex.error.value_or(Error("no response"));
  // Once the head is in, a failure does not discard the response; an error already set by the size
  // bound is kept.
  if (ex.error && !r.body_error) r.body_error = ex.error;
  return r;
}

Status Client::Stream(std::string_view url, const Headers& headers,
                      std::chrono::milliseconds idle_limit,
                      const std::function<void(unsigned status)>& on_head,
                      const std::function<bool(std::string_view data)>& on_data,
                      std::stop_token stop) const {
  Result<Url> parsed = ParseUrl(url);
  if (!parsed.ok()) return parsed.error();
  Exchange ex;
  ex.url = std::move(*parsed);
  ex.headers = &headers;
  ex.user_agent = &options_.user_agent;
  ex.deadline = Clock::now() + options_.time_limit;
  ex.idle = idle_limit;
  // Capturing the caller's function by reference works because Run returns only when the exchange
  // is over.
  ex.on_head = [&on_head](unsigned status, std::string_view) { on_head(status); };
  ex.on_data = on_data;
  Run(ex, tls_->ctx, stop);
  if (ex.error) return *ex.error;
  return base::Ok();
}

}  // namespace platform::httpclient
