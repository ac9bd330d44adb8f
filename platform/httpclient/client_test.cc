/*
 * These tests run the client against real TLS servers started in the process, with certificates
 * from a test authority held by the fixture. Echo builds a server that answers with what it was
 * sent, and Trusting builds a client that accepts that authority. Tests that need a server to
 * stall, break off or stream pass a handler of their own. Apart from the URL parser cases, they
 * check both the results and how requests fail: in the handshake, at a limit, before connecting or
 * on a stop.
 */
#include "platform/httpclient/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/httpclient/url.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/kube/tls_server.h"

namespace platform::httpclient {
namespace {

using ::testing::HasSubstr;
using tests::support::kube::ServerConn;
using tests::support::kube::ServerRequest;
using tests::support::kube::TestPki;
using tests::support::kube::TlsServer;
using tests::support::kube::TlsServerOptions;

TEST(ParseUrl, SplitsHostPortAndTarget) {
  struct Case {
    const char* url;
    bool ok;
    bool tls;
    const char* host;
    uint16_t port;
    const char* target;
  };
  // A missing port becomes 443 for https and 80 for http, and a target always starts with a slash,
  // so "?x=1" becomes "/?x=1". In the bare IPv6 form the last colon starts the port. Refused are
  // text right after the port, port 0, an empty host, another scheme and an unclosed bracket.
  const Case cases[] = {
      {"https://127.0.0.1:2379/metrics", true, true, "127.0.0.1", 2379, "/metrics"},
      {"https://::1:2379/metrics", true, true, "::1", 2379, "/metrics"},
      {"https://[fd00::5]:6443", true, true, "fd00::5", 6443, "/"},
      {"http://example.test?x=1", true, false, "example.test", 80, "/?x=1"},
      {"https://10.0.0.1", true, true, "10.0.0.1", 443, "/"},
      {"https://127.0.0.1:2379metrics", false, true, "", 0, ""},
      {"https://127.0.0.1:0/", false, true, "", 0, ""},
      {"https://:443/", false, true, "", 0, ""},
      {"ftp://host/", false, true, "", 0, ""},
      {"https://[::1/", false, true, "", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    base::Result<Url> u = ParseUrl(c.url);
    ASSERT_EQ(u.ok(), c.ok);
    // For refused URLs the remaining columns are only fillers.
    if (!c.ok) continue;
    EXPECT_EQ(u->tls, c.tls);
    EXPECT_EQ(u->host, c.host);
    EXPECT_EQ(u->port, c.port);
    EXPECT_EQ(u->target, c.target);
  }
  // The host is stored without brackets, so they have to be put back where a port follows.
  EXPECT_EQ(ParseUrl("https://::1:2379/")->HostHeader(), "[::1]:2379");
}

class ClientTest : public ::testing::Test {
 protected:
  // A server answering every request with its Authorization header and target.
  std::unique_ptr<TlsServer> Echo(TlsServerOptions options) {
    // Tests that bring no key pair get one valid for the address the server is reached at.
    if (options.key_pair.cert_pem.empty()) options.key_pair = pki_.Issue("srv", {"127.0.0.1"});
    return std::make_unique<TlsServer>(options, [](const ServerRequest& req, ServerConn& conn) {
      conn.Respond(200, "text/plain", req.Header("authorization") + " " + req.target);
    });
  }
  std::unique_ptr<Client> Trusting(Options options = {}) {
    // Adds only the test authority, without the system roots, so a server certificate from
    // elsewhere is refused.
    auto c = std::make_unique<Client>(options);
    EXPECT_TRUE(c->AddCaPem(pki_.ca_pem()).ok());
    return c;
  }

  TestPki pki_;
};

TEST_F(ClientTest, GetsThroughVerifiedTlsWithHeaders) {
  auto server = Echo({});
  auto client = Trusting();
  auto r = client->Get(server->Url() + "/metrics?x=1", {{"Authorization", "Bearer abc"}});
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->content_type, "text/plain");
  EXPECT_EQ(r->body, "Bearer abc /metrics?x=1");
  EXPECT_FALSE(r->body_error.has_value());
}

TEST_F(ClientTest, VerificationRefusesUntrustedOrMisnamedServers) {
  TlsServerOptions other_ca;
  // The name matches here but the issuer is unknown; the misnamed server below is the reverse,
  // with a known issuer and the wrong address.
  other_ca.key_pair = TestPki::SelfSigned("stranger", {"127.0.0.1"});
  auto stranger = Echo(other_ca);
  auto client = Trusting();
  auto r = client->Get(stranger->Url());
  ASSERT_FALSE(r.ok());
  EXPECT_THAT(r.error().Text(), HasSubstr("tls handshake"));

  TlsServerOptions misnamed;
  misnamed.key_pair = pki_.Issue("srv", {"127.0.0.2"});
  auto wrong_host = Echo(misnamed);
  EXPECT_FALSE(client->Get(wrong_host->Url()).ok());

  // The same stranger is accepted once verification is off, which shows that the refusal above
  // came from the check and not from the server.
  Options lax;
  lax.verify_peer = false;
  Client insecure(lax);
  auto ok = insecure.Get(stranger->Url());
  ASSERT_TRUE(ok.ok()) << ok.error().Text();
  EXPECT_EQ(ok->status, 200u);
}

TEST_F(ClientTest, EmptyCaPoolTrustsNothing) {
  auto server = Echo({});
  Client client(Options{});
  // Text without a certificate is no error but adds nothing, so the verified request after it must
  // fail. An unreadable file, in contrast, is reported.
  EXPECT_TRUE(client.AddCaPem("no certificate here\n").ok());
  EXPECT_FALSE(client.Get(server->Url()).ok());
  EXPECT_FALSE(client.AddCaFile("/nonexistent/ca.crt").ok());
}

TEST_F(ClientTest, MutualTlsNeedsTheKeyPair) {
  TlsServerOptions options;
  options.client_ca_pem = pki_.ca_pem();
  auto server = Echo(options);
  auto anonymous = Trusting();
  // Only the overall failure is checked. Under TLS 1.3 the client can finish its side of the
  // handshake before the server rejects the missing certificate, so the error may appear only at
  // the write or the read.
  EXPECT_FALSE(anonymous->Get(server->Url()).ok());

  auto client = Trusting();
  tests::support::kube::KeyPair kp = pki_.Issue("probe", {});
  ASSERT_TRUE(client->UseKeyPairPem(kp.cert_pem, kp.key_pem).ok());
  auto r = client->Get(server->Url());
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200u);

  tests::support::kube::KeyPair other = pki_.Issue("other", {});
  Client mismatched(Options{});
  // Each half is valid by itself; the certificate of one pair with the key of another must be
  // caught by the comparison.
  EXPECT_THAT(mismatched.UseKeyPairPem(kp.cert_pem, other.key_pem).error().Text(),
              HasSubstr("does not match"));
  // Neither file exists, and the message names the certificate because it is read first.
  EXPECT_THAT(mismatched.UseKeyPairFiles("/nonexistent/c.crt", "/nonexistent/c.key").error().Text(),
              HasSubstr("/nonexistent/c.crt"));
}

TEST_F(ClientTest, MinimumTls13RefusesTls12Servers) {
  TlsServerOptions old_tls;
  old_tls.tls12_only = true;
  auto tls12 = Echo(old_tls);
  TlsServerOptions new_tls;
  new_tls.tls13_only = true;
  auto tls13 = Echo(new_tls);
  Options options;
  options.min_tls13 = true;
  // With verification off, the protocol version is the only thing left that can make the first
  // request fail and the second succeed.
  options.verify_peer = false;
  Client client(options);
  EXPECT_FALSE(client.Get(tls12->Url()).ok());
  EXPECT_TRUE(client.Get(tls13->Url()).ok());
}

TEST_F(ClientTest, TimeLimitEndsAStalledRequest) {
  TlsServerOptions options;
  options.key_pair = pki_.Issue("srv", {"127.0.0.1"});
  TlsServer stall(options, [](const ServerRequest&, ServerConn& conn) {
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    // The predicate is always false, so the handler sends nothing and leaves only when the server
    // is stopped.
    cv.wait(lock, conn.stop_token(), [] { return false; });
  });
  Options limited;
  limited.time_limit = std::chrono::milliseconds(300);
  auto client = Trusting(limited);
  auto start = std::chrono::steady_clock::now();
  auto r = client->Get(stall.Url());
  EXPECT_FALSE(r.ok());
  // The limit is 300 ms; the wide margin keeps a slow machine from failing the test while still
  // catching a request that hangs.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(3));
}

TEST_F(ClientTest, BodyIsBoundedAndBrokenBodiesKeepWhatArrived) {
  TlsServerOptions options;
  options.key_pair = pki_.Issue("srv", {"127.0.0.1"});
  TlsServer server(options, [](const ServerRequest& req, ServerConn& conn) {
    if (req.path == "/big") return conn.Respond(200, "text/plain", std::string(100, 'x'));
    conn.StartStream(200, "text/plain");
    conn.Send("first part");
    // returns without the last chunk: the body breaks off
  });
  Options small;
  small.max_body_bytes = 10;
  auto client = Trusting(small);
  auto big = client->Get(server.Url() + "/big");
  // The head arrived, so Get succeeds although the body is cut: 10 of the 100 bytes are kept and
  // the error is in body_error.
  ASSERT_TRUE(big.ok());
  EXPECT_EQ(big->body, std::string(10, 'x'));
  ASSERT_TRUE(big->body_error.has_value());
  EXPECT_THAT(big->body_error->Text(), HasSubstr("exceeds 10 bytes"));
  EXPECT_TRUE(big->over_limit);

  // The default bound is far above this body, so the error can come only from the missing end of
  // the stream, and over_limit stays false.
  auto roomy = Trusting();
  auto broken = roomy->Get(server.Url() + "/broken");
  ASSERT_TRUE(broken.ok());
  EXPECT_EQ(broken->body, "first part");
  EXPECT_TRUE(broken->body_error.has_value());
  EXPECT_FALSE(broken->over_limit);
}

TEST_F(ClientTest, RefusesHeadersWithLineBreaks) {
  auto server = Echo({});
  auto client = Trusting();
  // Sent as it stands, this value would put a second header line into the request.
  auto r = client->Get(server->Url(), {{"Authorization", "Bearer a\r\nX-Evil: 1"}});
  ASSERT_FALSE(r.ok());
  // No connection shows that the header was refused before the client dialled.
  EXPECT_EQ(server->connections(), 0);
}

TEST_F(ClientTest, StreamDeliversDataUntilStopped) {
  TlsServerOptions options;
  options.key_pair = pki_.Issue("srv", {"127.0.0.1"});
  TlsServer server(options, [](const ServerRequest&, ServerConn& conn) {
    conn.StartStream(200, "application/json");
    conn.Send("one\n");
    conn.Send("two\n");
    std::mutex mu;
    std::condition_variable_any cv;
    std::unique_lock<std::mutex> lock(mu);
    // Keeps the connection open after the two lines, so the stream cannot end by itself.
    cv.wait(lock, conn.stop_token(), [] { return false; });
  });
  auto client = Trusting();
  std::stop_source stop;
  std::string got;
  unsigned status = 0;
  // Declared after the variables it uses, so it is joined before they are destroyed.
  std::jthread stopper([&](std::stop_token) {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    stop.request_stop();
  });
  base::Status s = client->Stream(
      server.Url() + "/watch", {}, std::chrono::seconds(30), [&](unsigned st) { status = st; },
      [&](std::string_view d) {
        // Chunks need not match the server's sends, so the pieces are joined and compared as a
        // whole.
        got += d;
        return true;
      },
      stop.get_token());
  // A requested stop is reported as an error, even though the data before it was delivered.
  EXPECT_FALSE(s.ok());
  EXPECT_EQ(status, 200u);
  EXPECT_EQ(got, "one\ntwo\n");
}

}  // namespace
}  // namespace platform::httpclient
