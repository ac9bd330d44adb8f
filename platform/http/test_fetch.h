#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/http/server.h"

namespace platform::http::testing {

// A server on 127.0.0.1 with a free port, served on a thread of its own until destroyed.
// Const methods may be called concurrently; anything else needs external synchronization.
class TestServer {
 public:
  TestServer(ServerOptions options, Handler handler) {
    options.address = "127.0.0.1";
    options.port = "0";
    server_ = std::make_unique<Server>(std::move(options), std::move(handler));
    // A failed Listen leaves port() 0, so every request of the test fails visibly.
    if (server_->Listen().ok()) thread_ = std::thread([this] { (void)server_->Serve().ok(); });
  }
  ~TestServer() {
    server_->Stop();
    if (thread_.joinable()) thread_.join();
  }
  uint16_t port() const { return server_->port(); }

 private:
  std::unique_ptr<Server> server_;
  std::thread thread_;
};

// What a test sees of one answer; status 0 when the connection ended without one.
struct Answer {
  int status = 0;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;

  std::string Header(const std::string& name) const {
    for (const auto& [k, v] : headers) {
      if (boost::beast::iequals(k, name)) return v;
    }
    return "";
  }
};

// One blocking request to 127.0.0.1:port on a fresh connection; for tests only.
inline Answer Fetch(unsigned short port, const std::string& method, const std::string& target,
                    std::string body = "") {
  namespace asio = boost::asio;
  namespace bhttp = boost::beast::http;
  asio::io_context ioc;
  asio::ip::tcp::socket socket(ioc);
  boost::beast::error_code ec;
  socket.connect(asio::ip::tcp::endpoint(asio::ip::make_address("127.0.0.1"), port), ec);
  if (ec) return {};
  bhttp::request<bhttp::string_body> req(bhttp::string_to_verb(method), target, 11);
  if (req.method() == bhttp::verb::unknown) req.method_string(method);
  req.set(bhttp::field::host, "127.0.0.1");
  req.body() = std::move(body);
  req.prepare_payload();
  bhttp::write(socket, req, ec);
  if (ec) return {};
  boost::beast::flat_buffer buffer;
  bhttp::response_parser<bhttp::string_body> parser;
  parser.body_limit(64 * 1024 * 1024);
  parser.skip(method == "HEAD");
  bhttp::read(socket, buffer, parser, ec);
  if (ec) return {};
  Answer a;
  a.status = static_cast<int>(parser.get().result_int());
  a.body = parser.get().body();
  for (const auto& f : parser.get())
    a.headers.emplace_back(std::string(f.name_string()), std::string(f.value()));
  return a;
}

}  // namespace platform::http::testing
