/*
 * Sends HTTP requests to the Docker daemon over its Unix socket and hands back status and body.
 * Get and Post both end in Call, which opens a new socket, chains connect, write and read as
 * asynchronous steps and runs them under a single time limit. ContainerInspect and ContainerStats
 * go through GetBody, which also turns a status outside 2xx into an error by way of DaemonError.
 */
#include "platform/docker/client.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/format/strconv.h"

namespace platform::docker {
namespace {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using base::Error;
using base::Result;
using Socket = asio::local::stream_protocol::socket;

// State of one request, gathered so the handlers can share a single reference. If `error` is empty
// and `done` is still false, the time ran out before the chain finished.
struct Exchange {
  Socket socket;
  http::request<http::string_body> request;
  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  std::optional<Error> error;
  bool connected = false;
  bool done = false;

  explicit Exchange(asio::io_context& ioc) : socket(ioc) {}

  void Fail(const char* step, const boost::system::error_code& ec) {
    error = Error(std::string(step) + ": " + ec.message());
  }
};

}  // namespace

base::Error DaemonError(const Response& r) {
  // The last argument makes the parser return a discarded value instead of throwing, so a
  // plain-text body with status 500 ends as "Error response from daemon: status 500".
  nlohmann::json j = nlohmann::json::parse(r.body, nullptr, false);
  if (j.is_object() && j.contains("message") && j["message"].is_string()) {
    return Error("Error response from daemon: " + j["message"].get<std::string>());
  }
  return Error("Error response from daemon: status " + std::to_string(r.status));
}

Result<Response> Client::Get(std::string_view path) const {
  return Call(http::verb::get, path, "");
}

Result<Response> Client::Post(std::string_view path, std::string body) const {
  return Call(http::verb::post, path, std::move(body));
}

Result<Response> Client::Call(boost::beast::http::verb method, std::string_view path,
                              std::string body) const {
  // Declared before the exchange so that it is destroyed after it, because the socket needs its
  // context alive. Handlers still pending at a timeout are never invoked, since nothing runs the
  // context again.
  asio::io_context ioc;
  Exchange ex(ioc);
  ex.request = {method, "/v" + options_.api_version + std::string(path), 11};
  ex.request.set(http::field::host, "docker");
  ex.request.set(http::field::user_agent, "Docker-Client");
  if (method == http::verb::post) {
    ex.request.set(http::field::content_type, "application/json");
    ex.request.body() = std::move(body);
    // Derives Content-Length from the body, so it has to follow the assignment above.
    ex.request.prepare_payload();
  }
  ex.parser.body_limit(options_.max_body_bytes);
  ex.socket.async_connect(
      asio::local::stream_protocol::endpoint(options_.socket_path),
      [&ex](const boost::system::error_code& ec) {
        // A failed step queues nothing further, so the context runs out of work and run_for
        // returns before the limit.
        if (ec) return ex.Fail("connect", ec);
        ex.connected = true;
        http::async_write(ex.socket, ex.request,
                          [&ex](const boost::system::error_code& ec, size_t) {
                            if (ec) return ex.Fail("write", ec);
                            http::async_read(ex.socket, ex.buffer, ex.parser,
                                             [&ex](const boost::system::error_code& ec, size_t) {
                                               if (ec) return ex.Fail("read", ec);
                                               ex.done = true;
                                             });
                          });
      });
  ioc.run_for(options_.time_limit);
  if (ex.error && !ex.connected) {
    return Error("Cannot connect to the Docker daemon at unix://" + options_.socket_path,
                 *ex.error);
  }
  if (ex.error) return *ex.error;
  if (!ex.done) return Error("context deadline exceeded");
  Response r;
  r.status = ex.parser.get().result_int();
  r.body = std::move(ex.parser.get().body());
  return r;
}

Result<std::string> Client::ContainerInspect(std::string_view id) const {
  return GetBody(id, "/json");
}

Result<std::string> Client::ContainerStats(std::string_view id) const {
  return GetBody(id, "/stats?stream=false");
}

Result<std::string> Client::GetBody(std::string_view id, std::string_view what) const {
  if (id.empty()) return Error("invalid container name or ID: value is empty");
  Result<Response> r = Get("/containers/" + format::PercentEncode(id) + std::string(what));
  if (!r.ok()) return r.error();
  // Integer division keeps the hundreds: 204 gives 2 and passes, 304 gives 3 and becomes an error.
  if (r->status / 100 != 2) return DaemonError(*r);
  return std::move(r->body);
}

}  // namespace platform::docker
