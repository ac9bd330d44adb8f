/*
 * Runs one command in a container over a TLS WebSocket and turns the way it ended into a Status.
 * StreamExec prepares TLS and the token, then drives the Session coroutine to its end on the
 * calling thread; Session connects, upgrades and reads messages, which OnMessage sorts by their
 * leading channel byte. The steps share one Exchange: a step that fails sets its error, and the
 * following steps are skipped. Only after the event loop has returned is the Exchange judged, and
 * the server's final Status counts only if nothing failed before it.
 */
#include "platform/kube/exec.h"

#include <openssl/ssl.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/ssl.hpp>
#include <boost/beast/websocket.hpp>
#include <boost/beast/websocket/ssl.hpp>
#include <exception>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/httpclient/tls.h"
#include "platform/httpclient/url.h"
#include "platform/kube/text.h"

// GCC 12 pairs Asio's sized operator delete of coroutine frames with the wrong allocation
// function and warns falsely.
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"

namespace platform::kube {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace ssl = asio::ssl;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;
using base::Error;
using base::Result;
using base::Status;
using nlohmann::json;

constexpr char kProtocol[] = "v4.channel.k8s.io";
constexpr size_t kMaxStatusBytes = 1u << 20;
constexpr unsigned char kStatusChannel = 3;

std::string EscapeQueryValue(std::string_view value) {
  std::string out;
  for (char c : value) {
    // A blank becomes "+" here, and a real plus sign is escaped by EscapeQuery, so the two stay
    // distinct: "a b/c" gives "a+b%2Fc".
    if (c == ' ') {
      out += '+';
    } else {
      out += EscapeQuery(std::string_view(&c, 1));
    }
  }
  return out;
}

Result<std::string> DataOrFile(const std::string& data, const std::string& file) {
  // Inline data wins without the file being touched. With neither given the result is an empty
  // success, which SetUpTls takes as "not configured".
  if (!data.empty() || file.empty()) return data;
  return ReadSmallFile(file);
}

// The TLS settings of `config`: its CA (or none checked when insecure) and client key pair.
Status SetUpTls(ssl::context& ctx, const Config& config) {
  SSL_CTX_set_min_proto_version(ctx.native_handle(), TLS1_2_VERSION);
  ctx.set_verify_mode(config.insecure ? ssl::verify_none : ssl::verify_peer);
  // An insecure configuration does not load its CA at all, so an unreadable CA file cannot fail
  // it.
  if (!config.insecure) {
    Result<std::string> ca = DataOrFile(config.ca_data, config.ca_file);
    if (!ca.ok()) return Error("unable to load root certificates", ca.error());
    if (ca->empty()) {
      if (SSL_CTX_set_default_verify_paths(ctx.native_handle()) != 1) {
        return Error(httpclient::SslErrors());
      }
    } else if (httpclient::AddCaCertificates(ctx.native_handle(), *ca) == 0) {
      return Error("unable to load root certificates", Error("no CA certificate could be loaded"));
    }
  }
  Result<std::string> cert = DataOrFile(config.cert_data, config.cert_file);
  Result<std::string> key = DataOrFile(config.key_data, config.key_file);
  if (!cert.ok()) return cert.error();
  if (!key.ok()) return key.error();
  // Only when both are empty is there no client certificate. One without the other goes on and
  // fails below on the empty half.
  if (cert->empty() && key->empty()) return base::Ok();
  boost::system::error_code ec;
  ctx.use_certificate_chain(asio::buffer(*cert), ec);
  // The key comes after the certificate so that OpenSSL can compare the two and refuse a key that
  // does not belong to it.
  if (!ec) ctx.use_private_key(asio::buffer(*key), ssl::context::pem, ec);
  if (ec) return Error("unable to load the client certificate: " + ec.message());
  return base::Ok();
}

// The error the channel-3 Status stands for, or none for success. A member of the wrong type
// (a number where a text belongs) is a protocol error too, never an exception.
std::optional<Error> StatusToErrorUnchecked(const std::string& text);

std::optional<Error> StatusToError(const std::string& text) {
  try {
    return StatusToErrorUnchecked(text);
  } catch (const json::exception&) {
    return Error("error stream protocol error: the Status has a member of the wrong type");
  }
}

std::optional<Error> StatusToErrorUnchecked(const std::string& text) {
  // No Status text counts as success. This covers a normal close without one and a sink that ended
  // the reading early.
  if (text.empty()) return std::nullopt;
  // Without exceptions, bad syntax yields a discarded value, which is not an object, so the next
  // test catches it along with arrays and plain values.
  json status = json::parse(text, nullptr, false);
  if (!status.is_object()) return Error("error stream protocol error: the Status is not JSON");
  const std::string state = status.value("status", "");
  if (state == "Success") return std::nullopt;
  if (state != "Failure") return Error("error stream protocol error: unknown error");
  if (status.value("reason", "") == "NonZeroExitCode") {
    // The defaults let absent details or causes end up as an empty list, which leads to the "no
    // ExitCode cause" error below.
    const json causes = status.value("details", json::object()).value("causes", json::array());
    for (const json& c : causes) {
      if (!c.is_object() || c.value("reason", "") != "ExitCode") continue;
      const std::string code = c.value("message", "");
      // The order matters: std::stoi runs only on one to three digits, so it cannot throw an
      // exception that StatusToError does not catch. "255" passes, "256" and "x" are refused.
      if (code.empty() || code.size() > 3 || code.find_first_not_of("0123456789") != code.npos ||
          std::stoi(code) > 255) {
        return Error("error stream protocol error: invalid exit code value \"" + code + "\"");
      }
      return Error("command terminated with exit code " + code);
    }
    return Error("error stream protocol error: no ExitCode cause given");
  }
  return Error(status.value("message", "command failed"));
}

// One exec exchange and how it ended.
struct Exchange {
  httpclient::Url url;
  std::string token;
  ExecLimits limits;
  // Borrowed from the caller of StreamExec, which blocks until the session is over.
  const ExecSink* sink = nullptr;
  size_t output_bytes = 0;
  std::string status;
  // Set by any message on the status channel, even one without text; a connection lost after that
  // is not an error.
  bool got_status = false;
  bool timed_out = false;
  std::optional<Error> error;
};

using Ws = websocket::stream<beast::ssl_stream<beast::tcp_stream>>;

asio::awaitable<void> Connect(Ws& ws, Exchange& ex) {
  auto exec = co_await asio::this_coro::executor;
  boost::system::error_code ec;
  std::vector<tcp::endpoint> endpoints;
  // A literal address skips the lookup. Failure here is no error, it only means that the host is a
  // name to resolve.
  asio::ip::address addr = asio::ip::make_address(ex.url.host, ec);
  const bool is_ip = !ec;
  if (is_ip) {
    endpoints.emplace_back(addr, ex.url.port);
  } else {
    tcp::resolver resolver(exec);
    auto found = co_await resolver.async_resolve(ex.url.host, std::to_string(ex.url.port),
                                                 asio::redirect_error(asio::use_awaitable, ec));
    if (ec) {
      ex.error = Error("lookup " + ex.url.host + ": " + ec.message());
      co_return;
    }
    for (const auto& e : found) endpoints.push_back(e.endpoint());
  }
  // The endpoints are tried in turn until one accepts, so a name with several addresses survives a
  // dead one.
  co_await beast::get_lowest_layer(ws).async_connect(endpoints,
                                                     asio::redirect_error(asio::use_awaitable, ec));
  if (ec) {
    ex.error = Error("dial tcp " + ex.url.HostHeader() + ": " + ec.message());
    co_return;
  }
  // The host has to be set on the TLS object before the handshake, which is where it is used.
  if (Status s = httpclient::SetPeerHost(ws.next_layer().native_handle(), ex.url.host); !s.ok()) {
    ex.error = s.error();
    co_return;
  }
  co_await ws.next_layer().async_handshake(ssl::stream_base::client,
                                           asio::redirect_error(asio::use_awaitable, ec));
  if (ec) ex.error = Error("tls handshake with " + ex.url.HostHeader() + ": " + ec.message());
}

asio::awaitable<void> Upgrade(Ws& ws, Exchange& ex) {
  const std::string token = ex.token;
  ws.set_option(websocket::stream_base::decorator([token](websocket::request_type& req) {
    req.set(http::field::sec_websocket_protocol, kProtocol);
    if (!token.empty()) req.set(http::field::authorization, "Bearer " + token);
  }));
  websocket::stream_base::timeout t{};
  t.handshake_timeout = ex.limits.time_limit;
  // A command may stay silent for long, so idleness does not end the connection; the deadline in
  // Session bounds the whole exchange instead.
  t.idle_timeout = websocket::stream_base::none();
  t.keep_alive_pings = false;
  ws.set_option(t);
  // A message may hold output up to the cap or a full Status, plus the channel byte. For a cap of
  // 1100 that is 1100 + 1048576 + 1 = 1049677 bytes. This only bounds the buffer; the exact output
  // cap is kept by OnMessage.
  ws.read_message_max(ex.limits.max_output_bytes + kMaxStatusBytes + 1);
  websocket::response_type res;
  boost::system::error_code ec;
  co_await ws.async_handshake(res, ex.url.HostHeader(), ex.url.target,
                              asio::redirect_error(asio::use_awaitable, ec));
  // The server answered with plain HTTP instead of switching protocols. The API explains itself in
  // the "message" of a JSON body; without one only the status number is reported.
  if (ec == websocket::error::upgrade_declined) {
    json body = json::parse(res.body(), nullptr, false);
    ex.error = body.is_object() && body.contains("message") && body["message"].is_string()
                   ? Error(body["message"].get<std::string>())
                   : Error("exec refused with status " + std::to_string(res.result_int()));
  } else if (ec) {
    ex.error = Error("exec upgrade: " + ec.message());
  } else if (res[http::field::sec_websocket_protocol] != kProtocol) {
    // Without this protocol the first byte of a message need not be a channel number, and
    // OnMessage would misread the stream.
    ex.error = Error(std::string("exec: the server did not agree to ") + kProtocol);
  }
}

// Handles one message; false ends the reading.
bool OnMessage(std::string_view m, Exchange& ex) {
  if (m.empty()) return true;
  const auto channel = static_cast<unsigned char>(m[0]);
  m.remove_prefix(1);
  if (channel == kStatusChannel) {
    ex.got_status = true;
    // The Status may come in several messages. What exceeds kMaxStatusBytes is dropped, and the
    // inner min keeps the unsigned subtraction from wrapping.
    ex.status.append(m.substr(0, kMaxStatusBytes - std::min(kMaxStatusBytes, ex.status.size())));
    return true;
  }
  if (channel != 1 && channel != 2) return true;
  // Both channels count together, and before delivery, so the message that crosses the cap never
  // reaches the sink. With a cap of 1099, 600 bytes pass and 500 more make 1100, which fails; a
  // total equal to the cap is allowed.
  ex.output_bytes += m.size();
  if (ex.output_bytes > ex.limits.max_output_bytes) {
    ex.error = Error("command output exceeds " + std::to_string(ex.limits.max_output_bytes) +
                     " bytes");
    return false;
  }
  return (*ex.sink)(channel, m);
}

asio::awaitable<void> Session(Exchange& ex, ssl::context& ctx) {
  auto exec = co_await asio::this_coro::executor;
  Ws ws(exec, ctx);
  asio::steady_timer deadline(exec, ex.limits.time_limit);
  // A cancelled wait arrives here with an error and must do nothing. On a real expiry, closing the
  // socket makes the operation pending on it fail, which brings the waiting coroutine back.
  deadline.async_wait([&](boost::system::error_code ec) {
    if (ec) return;
    ex.timed_out = true;
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  });
  co_await Connect(ws, ex);
  if (!ex.error) co_await Upgrade(ws, ex);
  beast::flat_buffer buf;
  while (!ex.error) {
    boost::system::error_code ec;
    co_await ws.async_read(buf, asio::redirect_error(asio::use_awaitable, ec));
    if (ec == websocket::error::closed) break;
    if (ec == websocket::error::message_too_big) {
      // There is no break here: the error set now skips the handling below and ends the loop at
      // its condition.
      ex.error = Error("command output exceeds " + std::to_string(ex.limits.max_output_bytes) +
                       " bytes");
    } else if (ec) {
      // A peer that drops the connection after the Status has said all there is.
      if (!ex.got_status) ex.error = Error("exec stream: " + ec.message());
      break;
    }
    if (!ex.error) {
      auto data = buf.data();
      if (!OnMessage(std::string_view(static_cast<const char*>(data.data()), data.size()), ex)) {
        break;
      }
    }
    // async_read appends to the buffer, so without this the next message would follow the old one
    // and be read under the old channel byte.
    buf.consume(buf.size());
  }
  // A pending wait counts as work for the io_context; cancelling it lets run return now and not at
  // the time limit.
  deadline.cancel();
  // Still open after a sink that stopped or output beyond the cap. The socket is cut without a
  // closing handshake, so there is no waiting for the server.
  if (ws.is_open()) {
    boost::system::error_code ignored;
    beast::get_lowest_layer(ws).socket().close(ignored);
  }
}

}  // namespace

std::string PodExecUrl(std::string_view base, std::string_view ns, std::string_view pod,
                       std::string_view container, const std::vector<std::string>& command,
                       bool tty) {
  std::string url = std::string(base) + "/api/v1/namespaces/" + EscapeQuery(ns) + "/pods/" +
                    EscapeQuery(pod) + "/exec?container=" + EscapeQueryValue(container) +
                    "&stdin=0&stdout=1&stderr=1&tty=" + (tty ? "1" : "0");
  // One parameter per argument, in order; escaping keeps an argument such as "a&b=c" whole, as
  // "a%26b%3Dc".
  for (const std::string& arg : command) url += "&command=" + EscapeQueryValue(arg);
  return url;
}

Status StreamExec(const Config& config, std::string_view url, const ExecLimits& limits,
                  const ExecSink& sink) {
  Result<httpclient::Url> parsed = httpclient::ParseUrl(url);
  if (!parsed.ok()) return parsed.error();
  // The stream type used here speaks only TLS, and the token travels in a request header. Nothing
  // has been opened yet at this point.
  if (!parsed->tls) return Error("exec needs an https address");
  ssl::context ctx(ssl::context::tls_client);
  if (Status s = SetUpTls(ctx, config); !s.ok()) return s;
  Exchange ex;
  ex.url = std::move(*parsed);
  // The file is read again for each call, which picks up a rotated token; bearer_token is the
  // fallback. The host in config is not used, since url decides where to connect.
  ex.token = config.token_file.empty() ? config.bearer_token
                                        : ReadToken(config.token_file, config.bearer_token);
  ex.limits = limits;
  ex.sink = &sink;
  // One thread runs everything, so the deadline handler and the coroutine never touch the Exchange
  // at the same time and it needs no lock.
  asio::io_context ioc(1);
  std::exception_ptr failure;
  // Session holds references to ex and ctx, which stay alive because run blocks in this function.
  // An exception from the coroutine, including one thrown by the sink, arrives in failure.
  asio::co_spawn(ioc, Session(ex, ctx), [&failure](std::exception_ptr e) { failure = e; });
  ioc.run();
  if (failure) {
    try {
      std::rethrow_exception(failure);
    } catch (const std::exception& e) {
      return Error(std::string("exec failed: ") + e.what());
    }
  }
  // Checked before ex.error: the deadline closes the socket, and the read that fails from it
  // leaves an error which would hide the real cause.
  if (ex.timed_out) {
    return Error("command did not end within " + std::to_string(limits.time_limit.count()) + " ms");
  }
  if (ex.error) return *ex.error;
  if (std::optional<Error> e = StatusToError(ex.status)) return *e;
  return base::Ok();
}

Result<ExecOutput> Exec(const Config& config, std::string_view url, const ExecLimits& limits) {
  ExecOutput out;
  Status s = StreamExec(config, url, limits, [&out](int channel, std::string_view data) {
    (channel == 1 ? out.out : out.err).append(data);
    return true;
  });
  if (!s.ok()) return s.error();
  return out;
}

}  // namespace platform::kube
