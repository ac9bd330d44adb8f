/*
 * Checks the router over real loopback sockets, with raw HTTP/1.1 text on one side and the whole
 * answer as a string on the other. The fixture turns conf_ into handlers, router, request logger
 * and a server running on its own thread. Flags must therefore be set in conf_ before Serve() is
 * called, since the router is built from them at that point. The last test needs no fixture and
 * calls Route directly, in the two cases where it returns by itself.
 */
#include "master/controlplane/router/router.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>
#include <thread>

#include "tests/support/logcapture/captured_lines.h"

namespace controlplane::router {
namespace {

using ::testing::HasSubstr;
using ::testing::StartsWith;

// Sends one raw request and returns the whole answer.
std::string Exchange(uint16_t port, const std::string& request) {
  boost::asio::io_context ioc;
  boost::asio::ip::tcp::socket s(ioc);
  s.connect({boost::asio::ip::make_address("127.0.0.1"), port});
  boost::asio::write(s, boost::asio::buffer(request));
  std::string out;
  boost::system::error_code ec;
  // This read goes on until the peer closes, so the normal end is an end-of-file error; the error
  // code overload keeps that from throwing. It depends on the request carrying "Connection:
  // close", as Get sends it.
  boost::asio::read(s, boost::asio::dynamic_buffer(out), ec);
  return out;
}

std::string Get(uint16_t port, const std::string& method, const std::string& target) {
  return Exchange(port,
                  method + " " + target + " HTTP/1.1\r\nHost: probe\r\nConnection: close\r\n\r\n");
}

// Members are destroyed in reverse order: thread_ joins first, then the server, the router and the
// handlers go, so nothing is freed while a request may still use it.
class RouterTest : public ::testing::Test {
 protected:
  void Serve() {
    handlers_ = std::make_unique<Handlers>(conf_, log_.writer(), nullptr, nullptr, nullptr);
    router_ = NewRouter(conf_, *handlers_);
    platform::http::ServerOptions options;
    options.address = "127.0.0.1";
    server_ = std::make_unique<platform::http::Server>(options,
                                                       httpHandler(conf_, *router_, log_.writer()));
    // Listening before the thread starts makes port() valid for the test, and a client may connect
    // even if Serve has not begun to accept.
    ASSERT_TRUE(server_->Listen().ok());
    thread_ = std::jthread([this] { (void)server_->Serve(); });
  }
  void TearDown() override {
    // The join in thread_'s destructor would wait forever if Serve were not told to return here.
    if (server_) server_->Stop();
  }

  config::Configure conf_;
  tests::support::CapturedLines log_{tests::support::kOwnUndatedWriter};
  std::unique_ptr<Handlers> handlers_;
  std::unique_ptr<platform::http::Router> router_;
  std::unique_ptr<platform::http::Server> server_;
  std::jthread thread_;
};

TEST_F(RouterTest, OnlyTheEnabledGroupsAnswer) {
  conf_.CollectEtcdMonitoringEnabled = true;
  Serve();
  for (const char* path :
       {"/etcd-server-has-leader", "/etcd-server-leader-changes-seen-total",
        "/etcd-server-proposals-committed-total", "/etcd-server-proposals-applied-total"}) {
    // The query string takes no part in matching the exact path.
    std::string answer = Get(server_->port(), "GET", std::string(path) + "?x=1");
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 200")) << path;
    EXPECT_THAT(answer, HasSubstr("Content-Type: text/plain; charset=utf-8")) << path;
    // The handlers were given null sources, and the body after the blank line is then an empty
    // JSON array.
    EXPECT_THAT(answer, HasSubstr("\r\n\r\n[]\n")) << path;
  }
  // Paths outside the etcd group are unknown to this router, even one that begins with "/etcd-".
  for (const char* path : {"/kube-scheduler", "/go-threads", "/etcd-request-duration-seconds"}) {
    EXPECT_THAT(Get(server_->port(), "GET", path), StartsWith("HTTP/1.1 404")) << path;
  }
}

TEST_F(RouterTest, RouterAnswersMethodsAndUncleanPaths) {
  conf_.CollectKubeApiserverMonitoringEnabled = true;
  conf_.CollectKubeSchedulerMonitoringEnabled = true;
  conf_.Debug = true;
  Serve();
  // HEAD is not treated as a GET here; it is refused just as POST is, with an empty body.
  for (const char* method : {"POST", "HEAD"}) {
    std::string answer = Get(server_->port(), method, "/go-threads");
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 405")) << method;
    EXPECT_THAT(answer, HasSubstr("Content-Length: 0\r\n")) << method;
  }
  // Both spellings clean to "/go-threads", and the client is redirected there instead of being
  // served directly.
  for (const char* path : {"//go-threads", "/./go-threads"}) {
    std::string answer = Get(server_->port(), "GET", path);
    EXPECT_THAT(answer, StartsWith("HTTP/1.1 301")) << path;
    EXPECT_THAT(answer, HasSubstr("Location: /go-threads\r\n")) << path;
  }
  // A trailing slash makes a different path, which is neither redirected nor matched.
  EXPECT_THAT(Get(server_->port(), "GET", "/kube-scheduler/"), StartsWith("HTTP/1.1 404"));
  EXPECT_THAT(Get(server_->port(), "GET", "/kube-scheduler"), HasSubstr("\r\n\r\n[]\n"));
  EXPECT_THAT(log_.Lines(), ::testing::Contains("-   -   GET   /kube-scheduler"));
}

TEST(Route, ReturnsAtOnceWithNothingEnabledAndFailsOnATakenPort) {
  config::Configure conf;
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  Handlers handlers(conf, log.writer(), nullptr, nullptr, nullptr);
  EXPECT_TRUE(Route(conf, handlers, log.writer()).ok());

  // A listening socket is enough to occupy the port, so holder is never served.
  platform::http::Server holder({}, [](platform::http::Request&, platform::http::Response&) {});
  ASSERT_TRUE(holder.Listen().ok());
  conf.CollectEtcdMonitoringEnabled = true;
  conf.Port = std::to_string(holder.port());
  // Route blocks while it serves, so this call returns only because the listen fails.
  EXPECT_FALSE(Route(conf, handlers, log.writer()).ok());
  ASSERT_FALSE(log.Lines().empty());
  EXPECT_THAT(log.Lines().back(), StartsWith("http server error "));
}

}  // namespace
}  // namespace controlplane::router
