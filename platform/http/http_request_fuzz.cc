// Raw request bytes sent to a real server on loopback, with small limits so that the header,
// field and body limits are all reached: whatever arrives, the server answers or closes, and
// keeps serving.

#include <sys/socket.h>
#include <sys/time.h>

#include <boost/asio.hpp>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "platform/http/server.h"

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using namespace platform::http;

// The server runs for the whole process, on a thread of its own.
uint16_t Port() {
  static const uint16_t port = [] {
    ServerOptions options;
    options.address = "127.0.0.1";
    options.header_limit = 2048;
    options.field_limit = 16;
    options.body_limit = 4096;
    options.header_timeout = std::chrono::milliseconds(500);
    options.write_timeout = std::chrono::milliseconds(500);
    options.worker_threads = 2;
    Lane slow;
    slow.match = [](const Request& req) { return req.path == "/slow"; };
    slow.max_waiting = 1;
    options.lanes.push_back(slow);
    Lane quick;
    quick.match = [](const Request& req) { return req.path == "/quick"; };
    quick.on_io_thread = true;
    options.lanes.push_back(quick);
    auto* server = new Server(options, [](Request& req, Response& res) {
      if (req.path == "/throw") throw std::runtime_error("handler failed");
      Fail(res, 200, req.method + " " + req.path + " " + std::to_string(req.body.size()));
    });
    if (!server->Listen().ok()) std::abort();
    std::thread([server] { (void)server->Serve().ok(); }).detach();
    return server->port();
  }();
  return port;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  boost::system::error_code ec;
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), Port()), ec);
  if (ec) std::abort();  // the server stopped accepting
  timeval limit{5, 0};
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(socket.native_handle(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  asio::write(socket, asio::buffer(data, size), ec);
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char buf[4096];
  for (;;) {
    socket.read_some(asio::buffer(buf), ec);
    if (ec == asio::error::would_block || ec == asio::error::try_again) std::abort();  // hung
    if (ec) break;
  }
  return 0;
}
