#pragma once

#include <benchmark/benchmark.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/local/stream_protocol.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <string>
#include <string_view>
#include <utility>

namespace bench {

struct Answer {
  unsigned status = 0;
  std::string body;
};

// One kept-alive HTTP/1.1 connection that a benchmark sends GET requests over, as a scraper or
// a stats poller would. Throws boost::system::system_error when the peer fails or closes.
// Writes require external synchronization.
template <typename Socket>
class KeepAliveGet {
 public:
  KeepAliveGet(Socket socket, std::string host)
      : socket_(std::move(socket)), host_(std::move(host)) {}
  KeepAliveGet(const KeepAliveGet&) = delete;
  KeepAliveGet& operator=(const KeepAliveGet&) = delete;

  Answer Get(std::string_view target) {
    namespace http = boost::beast::http;
    http::request<http::empty_body> req{http::verb::get, target, 11};
    req.set(http::field::host, host_);
    req.keep_alive(true);
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(64u << 20);
    http::read(socket_, buffer_, parser);
    auto res = parser.release();
    return {res.result_int(), std::move(res.body())};
  }

 private:
  Socket socket_;
  std::string host_;
  boost::beast::flat_buffer buffer_;
};

using TcpGet = KeepAliveGet<boost::asio::ip::tcp::socket>;
using UnixGet = KeepAliveGet<boost::asio::local::stream_protocol::socket>;

inline TcpGet ConnectTcp(boost::asio::io_context& ioc, const std::string& address, uint16_t port) {
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address(address), port});
  s.set_option(boost::asio::ip::tcp::no_delay(true));
  return TcpGet(std::move(s), address + ":" + std::to_string(port));
}

inline UnixGet ConnectUnix(boost::asio::io_context& ioc, const std::string& path) {
  boost::asio::local::stream_protocol::socket s(ioc);
  s.connect(boost::asio::local::stream_protocol::endpoint(path));
  return UnixGet(std::move(s), "localhost");
}

// Times GETs of `target` over one kept-alive connection that `connect(ioc)` opens per run; each
// answer must be 200, else the run ends with the error. Counts the last body's size.
template <typename Connect>
void TimeGets(benchmark::State& state, Connect connect, const std::string& target) {
  boost::asio::io_context ioc;
  try {
    auto conn = connect(ioc);
    size_t bytes = 0;
    for (auto _ : state) {
      const Answer a = conn.Get(target);
      if (a.status != 200) {
        state.SkipWithError(("status " + std::to_string(a.status) + ": " + a.body).c_str());
        return;
      }
      bytes = a.body.size();
    }
    state.counters["body_bytes"] = static_cast<double>(bytes);
  } catch (const std::exception& e) {
    state.SkipWithError(e.what());
  }
}

}  // namespace bench
