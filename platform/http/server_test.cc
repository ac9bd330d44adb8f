/*
 * Drives a running server through loopback sockets and checks what a client receives: routed
 * answers, limits, timeouts, refusals and listen errors. Most tests start a `Running` server on a
 * free port and talk to it through `Fetch`, one well-formed request per connection; where the
 * exact bytes or the fate of the connection matter, they use `SendRaw` or a socket of their own.
 * Tests that need a busy server park a handler on a shared future and release it through a
 * promise. That release must come before the waiting client's result is collected, and what a
 * handler captures by reference must be declared before the server.
 */
#include "platform/http/server.h"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/http/test_fetch.h"

namespace platform::http {
namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = boost::beast::http;
using tcp = asio::ip::tcp;
using namespace std::chrono_literals;
using testing::Answer;
using testing::Fetch;
using Running = testing::TestServer;

// Only for tests that make a `Server` directly: `Running` overwrites both the address and the port
// of the options it is given.
ServerOptions At(std::string address, std::string port) {
  ServerOptions o;
  o.address = std::move(address);
  o.port = std::move(port);
  return o;
}

// The body is the route's name, then " key=value" for each variable in the order `req.vars`
// iterates. "/container/abc" under the name "inspect" thus gives "inspect containerid=abc", which
// shows both which route won and what it captured. `Fail` with status 200 serves here as a
// plain-text writer.
Handler Echo(std::string name) {
  return [name](Request& req, Response& res) {
    std::string text = name;
    for (const auto& [k, v] : req.vars) text += " " + k + "=" + v;
    Fail(res, 200, text);
  };
}

TEST(Router, RouteTableOverLoopback) {
  Router router;
  router.Handle("/health", [](Request&, Response& res) { Json(res, "{\"OK\": 1}"); });
  router.Handle("/container", Echo("all"));
  router.Handle("/container/{containerid}", Echo("inspect"));
  router.Handle("/container/{containerid}/stats", Echo("stats"));
  // Both keys must be present for the route to match, though a value may be empty: "?stdout=1"
  // gives 404, while "?stdout&tail=" matches with two empty values.
  router.Handle("/container/{containerid}/logs", Echo("logs")).Queries({"stdout", "tail"});
  router.Handle("/only-get", Echo("get")).Methods({"GET"});
  router.HandlePrefix("/debug/pprof/", Echo("prefix"));
  // The handler holds a reference to `router`, so the server is declared after it: locals are
  // destroyed in reverse order, and the server stops before the routes go away.
  Running server({}, [&router](Request& req, Response& res) { router.Serve(req, res); });

  // A path that is not in clean form gets a 301 to the clean one with its query kept, and escapes
  // count: "/container/%2e%2e/etc" is "/container/../etc", hence "/etc". An escaped slash does not
  // pass as part of an id, so "a%2Fb" ends in 404. In "tail=5;stdout=x&tail=9" the semicolon
  // separates pairs as "&" does, and the first `tail` wins.
  struct Case {
    const char* method;
    const char* target;
    int status;
    const char* body;
    const char* location;
  } cases[] = {
      {"GET", "/health", 200, "{\"OK\": 1}", ""},
      {"DELETE", "/health", 200, "{\"OK\": 1}", ""},
      {"GET", "/container", 200, "all", ""},
      {"GET", "/container/", 404, "404 page not found\n", ""},
      {"GET", "/container/abc", 200, "inspect containerid=abc", ""},
      {"POST", "/container/abc/stats", 200, "stats containerid=abc", ""},
      {"GET", "/container//stats", 301, "", "/container/stats"},
      {"GET", "/container/./a/stats?x=1", 301, "", "/container/a/stats?x=1"},
      {"GET", "/container/%2e%2e/etc", 301, "", "/etc"},
      {"GET", "/container/a%2Fb/stats", 404, "404 page not found\n", ""},
      {"GET", "/container/a%20b/stats", 200, "stats containerid=a b", ""},
      {"GET", "/container/abc/logs?stdout=1", 404, "404 page not found\n", ""},
      {"GET", "/container/abc/logs?stdout&tail=", 200, "logs containerid=abc stdout= tail=", ""},
      {"GET", "/container/abc/logs?tail=5;stdout=x&tail=9", 200,
       "logs containerid=abc stdout=x tail=5", ""},
      {"GET", "/only-get", 200, "get", ""},
      {"PUT", "/only-get", 405, "", ""},
      {"GET", "/debug/pprof/", 200, "prefix", ""},
      {"GET", "/debug/pprof/heap?debug=1", 200, "prefix", ""},
      {"GET", "/nothing", 404, "404 page not found\n", ""},
      {"GET", "/a%zz", 400, "400 Bad Request", ""},
      {"GET", "http://host/container/x", 200, "inspect containerid=x", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    const Answer a = Fetch(server.port(), c.method, c.target);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.body);
    // `Header` returns "" for a missing field, so the rows with an empty `location` also check
    // that no redirect target is sent.
    EXPECT_EQ(a.Header("Location"), c.location);
  }
  const Answer health = Fetch(server.port(), "GET", "/health");
  EXPECT_EQ(health.Header("Content-Type"), "application/json");
  EXPECT_EQ(Fetch(server.port(), "GET", "/container").Header("Content-Type"),
            "text/plain; charset=utf-8");
  // For HEAD, `Fetch` tells its parser to expect no body; otherwise a Content-Length in the answer
  // would make it wait for bytes that do not come.
  const Answer head = Fetch(server.port(), "HEAD", "/health");
  EXPECT_EQ(head.status, 200);
  EXPECT_EQ(head.body, "");
}

TEST(Server, KeepsConnectionAliveAcrossRequests) {
  Running server({}, [](Request& req, Response& res) { Fail(res, 200, req.path); });
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // Two pipelined requests on one connection.
  const std::string both = "GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  asio::write(socket, asio::buffer(both));
  // Shared by both reads: the first may take in bytes of the second answer, and these stay in the
  // buffer for the next read. A buffer made inside the loop would lose them.
  beast::flat_buffer buffer;
  for (const char* want : {"/a", "/b"}) {
    bhttp::response<bhttp::string_body> res;
    bhttp::read(socket, buffer, res);
    EXPECT_EQ(res.body(), want);
  }
}

TEST(Server, DropsConnectionWhoseHeaderIsLate) {
  ServerOptions options;
  options.header_timeout = 200ms;
  Running server(options, [](Request&, Response& res) { Fail(res, 200, "late"); });
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  // Stops in the middle of a field, so the header never completes and only the timeout can end the
  // wait.
  asio::write(socket, asio::buffer(std::string("GET /x HTTP/1.1\r\nHost:")));
  const auto start = std::chrono::steady_clock::now();
  char byte;
  beast::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  // Either way of closing counts, since TCP may report a reset instead of an orderly end when the
  // peer closes.
  EXPECT_TRUE(ec == asio::error::eof || ec == asio::error::connection_reset) << ec.message();
  // Far above the 200 ms set here, to allow for a slow machine, yet far below the default of 30 s,
  // so an ignored option would fail.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(Server, LimitsTheBody) {
  ServerOptions options;
  options.body_limit = 1024 * 1024;
  Running server(options, [](Request& req, Response& res) {
    Fail(res, 200, std::to_string(req.body.size()));
  });
  // The limit is inclusive: 1024 * 1024 = 1048576 bytes still reach the handler, and one byte more
  // is answered 413.
  const Answer at_limit = Fetch(server.port(), "POST", "/b", std::string(1024 * 1024, 'x'));
  EXPECT_EQ(at_limit.status, 200);
  EXPECT_EQ(at_limit.body, "1048576");
  EXPECT_EQ(Fetch(server.port(), "POST", "/b", std::string(1024 * 1024 + 1, 'x')).status, 413);
}

TEST(Server, AnswersWhileManyConnectionsIdleAndAHandlerBlocks) {
  rlimit lim{};
  getrlimit(RLIMIT_NOFILE, &lim);
  // Raising the soft limit up to the hard one needs no privilege. The result is not checked; the
  // limit is read again instead, so the count below rests on what is really in force. The change
  // lasts for the rest of the process.
  lim.rlim_cur = lim.rlim_max;
  setrlimit(RLIMIT_NOFILE, &lim);
  getrlimit(RLIMIT_NOFILE, &lim);
  // Client and server share this process, so each connection takes two descriptors, and 64 are
  // left for everything else. A limit of 1024 gives (1024 - 64) / 2 = 480 connections; from 2064
  // upwards it is the full 1000.
  const size_t idle_count = std::min<size_t>(1000, (lim.rlim_cur - 64) / 2);

  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  ServerOptions options;
  // One worker can be held by "/slow" while the other answers "/health".
  options.worker_threads = 2;
  // Connections spread over event loops of their own, each running while it has none.
  options.io_threads = 3;
  Running server(options, [released](Request& req, Response& res) {
    if (req.path == "/slow") released.wait();
    Fail(res, 200, "ok");
  });
  asio::io_context ioc;
  std::vector<tcp::socket> idle;
  for (size_t i = 0; i < idle_count; ++i) {
    idle.emplace_back(ioc);
    idle.back().connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  }
  // Half-sent headers hold nothing but their sockets.
  for (size_t i = 0; i < idle_count; i += 2)
    asio::write(idle[i], asio::buffer(std::string("GET / HTTP/1.1\r\n")));
  // Runs on a thread of its own because `Fetch` blocks until the answer comes. The future's
  // destructor waits for that thread too, so leaving the test before `release.set_value()` would
  // hang; the checks in between are therefore EXPECT, not ASSERT.
  auto slow = std::async(std::launch::async, [&] { return Fetch(server.port(), "GET", "/slow"); });

  // Each `Fetch` opens a new connection, so the repeats let several connections be served while
  // the idle ones stay open.
  for (int i = 0; i < 6; ++i) {
    const auto start = std::chrono::steady_clock::now();
    const Answer health = Fetch(server.port(), "GET", "/health");
    EXPECT_EQ(health.status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }
  // Must precede `slow.get()`, which waits for an answer the handler gives only after the release.
  release.set_value();
  EXPECT_EQ(slow.get().body, "ok");
}

// The status line of the answer to raw request bytes, and whether the server then closed.
struct RawAnswer {
  int status = 0;
  bool closed = false;
};

// Sends the bytes exactly as given, malformed or incomplete, which `Fetch` cannot do. Without a
// readable answer the result keeps its defaults, status 0 and `closed` false, so a row that
// expects a refusal fails on both.
RawAnswer SendRaw(uint16_t port, const std::string& bytes) {
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
  beast::error_code ec;
  // A write error is not examined and the read below replaces it: the server may refuse and close
  // before it has taken all the bytes, and its answer can still be there to read.
  asio::write(socket, asio::buffer(bytes), ec);
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res, ec);
  RawAnswer a;
  if (ec) return a;
  a.status = static_cast<int>(res.result_int());
  // Whatever follows the answer once the client is done sending: the end of the stream when the
  // server closed, another answer when it read on.
  socket.shutdown(tcp::socket::shutdown_send, ec);
  char byte;
  socket.read_some(asio::buffer(&byte, 1), ec);
  a.closed = ec == asio::error::eof || ec == asio::error::connection_reset;
  return a;
}

std::string FieldLines(size_t count, const std::string& line) {
  std::string out;
  for (size_t i = 0; i < count; ++i) out += line;
  return out;
}

TEST(Server, LimitsTheHeaderByBytesAndFields) {
  Running server(ServerOptions(), [](Request& req, Response& res) { Fail(res, 200, req.body); });
  // The Host field counts too: 99 added lines make 100 fields and pass, 100 make 101 and are
  // refused. A value of 64 KiB fills the byte limit alone, so the request line and field names
  // push it over; 60 KiB leaves 4096 bytes for them.
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"32,000 short fields (261 KB)",
       "GET /a HTTP/1.1\r\nHost: x\r\n" + FieldLines(32000, "X-A: b\r\n") + "\r\n", 431},
      {"one field past 64 KiB",
       "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(64 * 1024, 'v') + "\r\n\r\n", 431},
      {"101 fields", "GET /a HTTP/1.1\r\nHost: x\r\n" + FieldLines(100, "X-A: b\r\n") + "\r\n",
       431},
      {"100 fields", "GET /a HTTP/1.1\r\nHost: x\r\n" + FieldLines(99, "X-A: b\r\n") + "\r\n",
       200},
      {"one field of 60 KiB",
       "GET /a HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(60 * 1024, 'v') + "\r\n\r\n", 200},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer a = SendRaw(server.port(), c.request);
    EXPECT_EQ(a.status, c.status);
    // Only a refusal has to end the connection; after a 200 it may be kept alive.
    if (c.status != 200) {
      EXPECT_TRUE(a.closed);
    }
  }
}

TEST(Server, RefusesAmbiguousFramingAndClosesTheConnection) {
  Running server(ServerOptions(), [](Request& req, Response& res) { Fail(res, 200, req.body); });
  // Read as chunked, this is an empty body followed by a complete second request. A server that
  // refused the first request but kept reading could answer "/second", so these rows require the
  // close as well as the status.
  const std::string smuggled = "0\r\n\r\nGET /second HTTP/1.1\r\nHost: x\r\n\r\n";
  // A coding the server does not know gives 501; known codings in a combination it does not
  // accept, or a length beside chunked, give 400.
  struct Case {
    const char* name;
    std::string request;
    int status;
  } cases[] = {
      {"chunked twice", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, chunked\r\n\r\n" + smuggled, 400},
      {"chunked in two fields",
       "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled,
       400},
      {"gzip alone", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip\r\n\r\n" + smuggled, 400},
      {"chunked then gzip", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked, gzip\r\n\r\n" + smuggled, 400},
      {"gzip then chunked", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: gzip, chunked\r\n\r\n" + smuggled, 400},
      {"unknown coding", "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: foo, chunked\r\n\r\n" + smuggled, 501},
      {"transfer coding in HTTP/1.0", "POST /a HTTP/1.0\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled, 400},
      {"length beside chunked",
       "POST /a HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" + smuggled, 400},
      {"HTTP/1.1 without Host", "GET /a HTTP/1.1\r\n\r\n", 400},
      {"two Host fields", "GET /a HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n", 400},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const RawAnswer a = SendRaw(server.port(), c.request);
    EXPECT_EQ(a.status, c.status);
    EXPECT_TRUE(a.closed);
  }
  // The accepted counterparts: the coding's name is matched without regard to case, and HTTP/1.0
  // needs no Host field.
  EXPECT_EQ(SendRaw(server.port(),
                    "POST /a HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: Chunked\r\n\r\n"
                    "3\r\nabc\r\n0\r\n\r\n").status,
            200);
  EXPECT_EQ(SendRaw(server.port(), "GET /a HTTP/1.0\r\n\r\n").status, 200);
}

TEST(Server, AnswersBytesThatCannotBeginARequestAtOnce) {
  ServerOptions options;
  // Longer than the 1 s allowed for each refusal below, so a prompt 400 cannot come from the
  // timeout, and long enough that the 200 ms pause later does not cost the connection.
  options.header_timeout = 3s;
  Running server(options, [](Request& req, Response& res) { Fail(res, 200, req.method); });
  // A TLS 1.2 ClientHello's record and handshake headers, then the start of its random.
  const std::string hello("\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03\x9b\x1e\x50\x2d", 15);
  // None of these contains the blank line that ends a header, so an answer can come only from
  // judging the first bytes as they arrive.
  struct Case {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"TLS hello", hello},
      {"space first", " GET /a HTTP/1.1"},
      {"empty line first", "\r\nGET /a"},
      {"NUL in the method", std::string("GE\0T /a", 8)},
      {"slash in the method", "GET/a HTTP/1.1"},
      {"tab after the method", "GET\t/a"},
      {"high byte in the method", "G\xc3\xa9T /a"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto start = std::chrono::steady_clock::now();
    const RawAnswer a = SendRaw(server.port(), c.bytes);
    EXPECT_EQ(a.status, 400);
    EXPECT_TRUE(a.closed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  }

  // A method that is a token so far is waited for, however it is split.
  asio::io_context ioc;
  tcp::socket socket(ioc);
  socket.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), server.port()));
  asio::write(socket, asio::buffer(std::string("M-SEA")));
  std::this_thread::sleep_for(200ms);
  // A non-blocking read tells waiting apart from the other outcomes: `would_block` means neither
  // an answer nor a close has come, whereas a blocking read would hang here.
  socket.non_blocking(true);
  char byte;
  beast::error_code ec;
  socket.read_some(asio::buffer(&byte, 1), ec);
  EXPECT_EQ(ec, asio::error::would_block) << ec.message();
  // Back to blocking, since the write and read below have to wait for the server.
  socket.non_blocking(false);
  asio::write(socket, asio::buffer(std::string("RCH /a HTTP/1.1\r\nHost: x\r\n\r\n")));
  beast::flat_buffer buffer;
  bhttp::response<bhttp::string_body> res;
  bhttp::read(socket, buffer, res);
  EXPECT_EQ(res.result_int(), 200u);
  EXPECT_EQ(res.body(), "M-SEARCH");
}

TEST(Server, IoThreadLaneAnswersWhileEveryWorkerAndItsQueueAreTaken) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> slow_started{0};
  ServerOptions options;
  options.worker_threads = 1;
  // Nothing may wait, but a request that finds the worker free still runs: "/slow" is accepted and
  // "/other", arriving while it is held, gets 503.
  options.max_queued = 0;
  Lane quick;
  quick.match = [](const Request& req) { return req.path == "/quick"; };
  quick.on_io_thread = true;
  options.lanes.push_back(quick);
  Running server(options, [&](Request& req, Response& res) {
    if (req.path == "/slow") {
      // Counted before the wait, so once the test sees a nonzero value the only worker is known to
      // be taken. Without this, "/other" could arrive first and be served.
      slow_started.fetch_add(1);
      released.wait();
    }
    Fail(res, 200, req.path);
  });
  auto slow = std::async(std::launch::async, [&] { return Fetch(server.port(), "GET", "/slow"); });
  while (slow_started.load() == 0) std::this_thread::yield();
  EXPECT_EQ(Fetch(server.port(), "GET", "/other").status, 503);
  const auto start = std::chrono::steady_clock::now();
  const Answer quick_answer = Fetch(server.port(), "GET", "/quick");
  EXPECT_EQ(quick_answer.status, 200);
  EXPECT_EQ(quick_answer.body, "/quick");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  EXPECT_EQ(Fetch(server.port(), "HEAD", "/quick").body, "");
  release.set_value();
  EXPECT_EQ(slow.get().status, 200);
}

TEST(Server, LaneKeepsSlowRequestsOffTheSharedWorkers) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> slow_started{0};
  ServerOptions options;
  // With a single shared worker, a "/slow" that missed its lane would hold it, and "/health" below
  // would not be answered in time.
  options.worker_threads = 1;
  Lane lane;
  lane.match = [](const Request& req) { return req.path == "/slow"; };
  // With the default of one thread, the lane takes one request and has no room for a second.
  lane.max_waiting = 0;
  options.lanes.push_back(lane);
  Running server(options, [&](Request& req, Response& res) {
    if (req.path == "/slow") {
      slow_started.fetch_add(1);
      released.wait();
    }
    Fail(res, 200, "ok");
  });
  auto slow = std::async(std::launch::async, [&] { return Fetch(server.port(), "GET", "/slow"); });
  while (slow_started.load() == 0) std::this_thread::yield();
  // The lane's one thread is taken and none may wait: refused at once, while the shared worker
  // still answers.
  EXPECT_EQ(Fetch(server.port(), "GET", "/slow").status, 503);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Fetch(server.port(), "GET", "/health").status, 200);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  release.set_value();
  EXPECT_EQ(slow.get().status, 200);
}

TEST(Server, ThrowingHandlerEndsOnlyItsConnection) {
  Running server({}, [](Request& req, Response& res) {
    if (req.path == "/throw") throw std::runtime_error("boom");
    Fail(res, 200, "fine");
  });
  // Status 0 is what `Fetch` returns when the connection ends without an answer. The next request
  // uses a new connection and shows that the server still runs.
  EXPECT_EQ(Fetch(server.port(), "GET", "/throw").status, 0);
  EXPECT_EQ(Fetch(server.port(), "GET", "/ok").body, "fine");
}

TEST(Server, ListenFailuresAreErrors) {
  Server first(At("127.0.0.1", "0"), [](Request&, Response&) {});
  // Listening without serving is enough to hold the port. ASSERT, because `port()` requires that
  // `Listen()` succeeded.
  ASSERT_TRUE(first.Listen().ok());
  const std::string port = std::to_string(first.port());
  Server second(At("127.0.0.1", port), [](Request&, Response&) {});
  // `Serve()` calls `Listen()` itself and returns its failure at once, so no other thread is
  // needed.
  auto taken = second.Serve();
  ASSERT_FALSE(taken.ok());
  EXPECT_EQ(taken.error().Message(),
            "listen tcp 127.0.0.1:" + port + ": bind: address already in use");
  // The port has the letter "o" in place of a digit, so it fails as an unknown port before any
  // bind.
  Server bad(At("", "68o1"), [](Request&, Response&) {});
  auto not_number = bad.Serve();
  ASSERT_FALSE(not_number.ok());
  EXPECT_EQ(not_number.error().Message(), "listen tcp: lookup tcp/68o1: unknown port");
  Server stopped(At("127.0.0.1", "0"), [](Request&, Response&) {});
  // A stop that comes before `Serve()` is remembered: `Serve()` returns Ok instead of blocking the
  // test forever.
  stopped.Stop();
  EXPECT_TRUE(stopped.Serve().ok());
}

}  // namespace
}  // namespace platform::http
