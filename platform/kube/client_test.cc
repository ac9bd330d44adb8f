/*
 * Runs a real Client, and an Informer on top of it, against a fake API server with certificates
 * from a test PKI. The tests seed the server with objects or log lines, call through a client, and
 * compare results or error texts. Informers and followed logs deliver from other threads, so
 * Recorder and Lines collect what the handlers saw behind a mutex and offer waits with a time
 * limit. Tests of live streams wait until the server has the watch or log stream open before they
 * change its state, so that the change has to travel through that stream.
 */
#include "platform/kube/client.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "platform/kube/informer.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/tempdir/temp_dir.h"

namespace platform::kube {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::UnorderedElementsAre;
using tests::support::kube::FakeApiServer;
using tests::support::TempDir;
using tests::support::kube::TestPki;

class KubeClientTest : public ::testing::Test {
 protected:
  KubeClientTest() : api_(pki_) { api_.RequireToken("sa-token"); }

  // Makes a new client on each call, trusting the test CA through inline data. Another token can
  // be passed to see the server refuse it.
  std::unique_ptr<Client> Connect(const std::string& token = "sa-token") {
    Config c;
    c.host = api_.Url();
    c.ca_data = pki_.ca_pem();
    c.bearer_token = token;
    auto client = Client::Create(c);
    EXPECT_TRUE(client.ok()) << client.error().Text();
    return std::move(*client);
  }

  // Declared before api_, which is constructed from it.
  TestPki pki_;
  FakeApiServer api_;
};

TEST_F(KubeClientTest, GetsSecretsAndReportsStatusMessages) {
  api_.Put("secrets", FakeApiServer::MakeSecret("mon", "s1", {{"token", "abc"}, {"x", ""}}));
  auto client = Connect();
  auto secret = client->GetSecret("mon", "s1");
  ASSERT_TRUE(secret.ok()) << secret.error().Text();
  EXPECT_EQ(secret->metadata.name, "s1");
  EXPECT_EQ(secret->data.at("token"), "abc");
  // A key with an empty value must stay in the map; at() would throw if it were dropped.
  EXPECT_EQ(secret->data.at("x"), "");

  // The exact text shows that the Status object's message is passed on with nothing added around
  // it.
  EXPECT_EQ(client->GetSecret("mon", "nope").error().Text(), "secrets \"nope\" not found");
  // Connecting with a wrong token succeeds, because the token is first presented with the GET; the
  // refusal shows up there.
  EXPECT_EQ(Connect("wrong")->GetSecret("mon", "s1").error().Text(), "Unauthorized");
}

TEST_F(KubeClientTest, ListsPodsByLabelSelector) {
  api_.Put("pods", FakeApiServer::MakePod("kube-system", "sched-a",
                                          {{"component", "kube-scheduler"}}, "10.0.0.2"));
  api_.Put("pods", FakeApiServer::MakePod("kube-system", "sched-b",
                                          {{"component", "kube-scheduler"}}, "", "Pending"));
  // The next two pods must be filtered out, one by its label and the other by its namespace, which
  // leaves sched-a and sched-b.
  api_.Put("pods", FakeApiServer::MakePod("kube-system", "dns", {{"k8s-app", "dns"}}, "10.0.0.9"));
  api_.Put("pods", FakeApiServer::MakePod("other", "sched-x", {{"component", "kube-scheduler"}},
                                          "10.0.0.7"));
  auto pods = Connect()->ListPods("kube-system", "component=kube-scheduler");
  ASSERT_TRUE(pods.ok()) << pods.error().Text();
  ASSERT_EQ(pods->items.size(), 2u);
  EXPECT_EQ(pods->items[0].metadata.name, "sched-a");
  EXPECT_EQ(pods->items[0].status.pod_ip, "10.0.0.2");
  EXPECT_EQ(pods->items[0].spec.node_name, "node-1");
  EXPECT_EQ(pods->items[1].status.phase, "Pending");
  // A pending pod without an address is still listed, with an empty pod_ip instead of a parse
  // failure.
  EXPECT_EQ(pods->items[1].status.pod_ip, "");
  EXPECT_FALSE(pods->resource_version.empty());

  // A failed list must come back as an error and not as an empty list, which a caller would read
  // as "no pods".
  api_.FailPodLists(true);
  EXPECT_FALSE(Connect()->ListPods("kube-system", "component=kube-scheduler").ok());
}

TEST_F(KubeClientTest, RawGetAndTokenFile) {
  api_.SetMetrics("up 1\n");
  TempDir dir;
  Config c;
  c.host = api_.Url();
  c.ca_data = pki_.ca_pem();
  // No bearer token is set, so the first request has to read this file. It ends in a line end,
  // while the server expects the bare token.
  c.token_file = dir.Write("token", "sa-token\n");
  auto client = Client::Create(c);
  ASSERT_TRUE(client.ok());
  auto r = (*client)->GetRaw("/metrics");
  ASSERT_TRUE(r.ok()) << r.error().Text();
  EXPECT_EQ(r->status, 200u);
  EXPECT_EQ(r->body, "up 1\n");

  Config bad = c;
  bad.ca_file = dir.path() + "/missing.crt";
  // Inline CA data wins over a file, so it has to be cleared or the missing file would not be
  // looked at.
  bad.ca_data.clear();
  EXPECT_THAT(Client::Create(bad).error().Text(), HasSubstr("unable to load root certificates"));
  // No CA is given here, so the request can succeed only because the peer is not verified.
  Config insecure;
  insecure.host = api_.Url();
  insecure.insecure = true;
  insecure.bearer_token = "sa-token";
  EXPECT_TRUE((*Client::Create(insecure))->GetRaw("/metrics").ok());
}

// Records what the handlers of an informer saw, as "add ns/name", "update ...", "delete ...".
class Recorder {
 public:
  // The handlers keep `this`, so a Recorder has to outlive its informer; the tests declare it
  // first for that reason.
  InformerHandlers Handlers() {
    auto name = [](const nlohmann::json& o) {
      return o["metadata"].value("namespace", "") + "/" + o["metadata"].value("name", "");
    };
    return {
        [this, name](const nlohmann::json& o) { Add("add " + name(o)); },
        [this, name](const nlohmann::json&, const nlohmann::json& o) { Add("update " + name(o)); },
        [this, name](const nlohmann::json& o) { Add("delete " + name(o)); }};
  }
  // Empties the record, so the next WaitFor and comparison cover just the events after this call.
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> lock(mu_);
    return std::exchange(seen_, {});
  }
  // Polls up to 500 times, 10 ms apart, so it gives up after about 5 seconds. The lock is released
  // before each sleep so that Add can get in.
  bool WaitFor(size_t n) {
    for (int i = 0; i < 500; ++i) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        if (seen_.size() >= n) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
  }

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(s));
  }
  std::mutex mu_;
  std::vector<std::string> seen_;
};

TEST_F(KubeClientTest, InformerFollowsWatchEvents) {
  api_.Put("endpoints",
           FakeApiServer::MakeEndpoints("default", "kubernetes", {{"10.0.0.1", 6443}}));
  auto client = Connect();
  Recorder rec;
  Informer informer(*client, "/api/v1/endpoints", rec.Handlers());
  informer.Start();
  ASSERT_TRUE(informer.WaitForSync(std::chrono::seconds(5)));
  EXPECT_THAT(rec.Take(), ElementsAre("add default/kubernetes"));
  // Without this wait the changes below could come before the watch is open, and the test would
  // not show that they arrive as events.
  ASSERT_TRUE(api_.WaitForWatches(1, std::chrono::seconds(5)));

  // The same namespace and name as the seeded object, so this has to be reported as an update and
  // not as an add.
  api_.Put("endpoints",
           FakeApiServer::MakeEndpoints("default", "kubernetes", {{"10.0.0.2", 6443}}));
  api_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "web", {{"10.1.0.1", 443}}));
  api_.Delete("endpoints", "app", "web");
  ASSERT_TRUE(rec.WaitFor(3));
  // The order is part of the check: events must reach the handlers in the order the server made
  // them.
  EXPECT_THAT(rec.Take(),
              ElementsAre("update default/kubernetes", "add app/web", "delete app/web"));
}

TEST_F(KubeClientTest, InformerRelistsAndReconcilesAfterGone) {
  api_.Put("endpoints",
           FakeApiServer::MakeEndpoints("default", "kubernetes", {{"10.0.0.1", 6443}}));
  api_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "old", {{"10.1.0.1", 443}}));
  auto client = Connect();
  Recorder rec;
  std::atomic<int> errors{0};
  InformerOptions options;
  options.retry_delay = std::chrono::milliseconds(50);
  options.on_error = [&errors](const base::Error&) { ++errors; };
  // Set before Start so that it hits the informer's first watch, right after the first list.
  api_.FailNextWatchWithGone();
  Informer informer(*client, "/api/v1/endpoints", rec.Handlers(), options);
  informer.Start();
  ASSERT_TRUE(informer.WaitForSync(std::chrono::seconds(5)));
  ASSERT_TRUE(api_.WaitForWatches(1, std::chrono::seconds(5)));
  EXPECT_EQ(api_.Lists("endpoints"), 2) << "an HTTP 410 on the watch makes a new list";
  // Two lists were made, yet each object is reported once: the second list finds both already
  // known and unchanged. Their order does not matter here.
  EXPECT_THAT(rec.Take(), UnorderedElementsAre("add default/kubernetes", "add app/old"));

  // These changes are made with recording off, so the informer has to find them by comparing its
  // third list with what it holds. "delete app/old" in particular can come only from an object's
  // absence in that list.
  api_.SetRecording(false);
  api_.Delete("endpoints", "app", "old");
  api_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "new", {{"10.1.0.2", 443}}));
  api_.Put("endpoints",
           FakeApiServer::MakeEndpoints("default", "kubernetes", {{"10.0.0.3", 6443}}));
  api_.SetRecording(true);
  api_.ExpireHistory();
  ASSERT_TRUE(rec.WaitFor(3));
  EXPECT_THAT(rec.Take(),
              UnorderedElementsAre("update default/kubernetes", "add app/new", "delete app/old"));
  // An expired version is a regular reason to list again, so it must not reach on_error.
  EXPECT_EQ(errors.load(), 0);
  EXPECT_EQ(api_.Lists("endpoints"), 3);
}

TEST_F(KubeClientTest, InformerRetriesAnUnreachableServer) {
  Config c;
  // Nothing is expected to listen on this port, so each list fails to connect. `insecure` merely
  // spares the test a CA.
  c.host = "https://127.0.0.1:1";
  c.insecure = true;
  auto client = Client::Create(c);
  ASSERT_TRUE(client.ok());
  std::atomic<int> errors{0};
  InformerOptions options;
  options.retry_delay = std::chrono::milliseconds(20);
  options.on_error = [&errors](const base::Error&) { ++errors; };
  Informer informer(**client, "/api/v1/endpoints", {}, options);
  informer.Start();
  // With a retry delay of 20 ms, 200 ms leave room for about ten tries. Asking for two errors
  // proves a retry and leaves slack for slow machines.
  EXPECT_FALSE(informer.WaitForSync(std::chrono::milliseconds(200)));
  EXPECT_GE(errors.load(), 2);
}

TEST_F(KubeClientTest, ListsNodesAndPodsOfANode) {
  api_.Put("nodes", FakeApiServer::MakeNode("node-1", {{"zone", "a"}}, "10.0.0.5"));
  api_.Put("nodes", FakeApiServer::MakeNode("node-2", {{"zone", "b"}}));
  nlohmann::json elsewhere = FakeApiServer::MakePod("app", "web-2", {}, "10.1.0.3");
  // MakePod puts pods on node-1 by default, so this one is moved to give the field selector
  // something to tell apart.
  elsewhere["spec"]["nodeName"] = "node-2";
  api_.Put("pods", FakeApiServer::MakePod("app", "web-1", {}, "10.1.0.2"));
  api_.Put("pods", elsewhere);
  auto client = Connect();
  auto nodes = client->ListNodes("zone=a");
  ASSERT_TRUE(nodes.ok()) << nodes.error().Text();
  ASSERT_EQ(nodes->items.size(), 1u);
  EXPECT_EQ(nodes->items[0].addresses[0].address, "10.0.0.5");
  // With an empty label selector the query has to begin directly with fieldSelector.
  EXPECT_EQ(client->ListNodes("", "metadata.name=node-2")->items.size(), 1u);

  // The empty namespace asks for pods of the whole cluster, leaving the node as the only filter.
  auto pods = client->ListPods("", "", "spec.nodeName=node-2");
  ASSERT_TRUE(pods.ok()) << pods.error().Text();
  ASSERT_EQ(pods->items.size(), 1u);
  EXPECT_EQ(pods->items[0].metadata.name, "web-2");
  // The fake server refuses this field selector, and the refusal must surface as an error.
  EXPECT_FALSE(client->ListPods("", "", "status.phase=Running").ok());
}

TEST_F(KubeClientTest, GetsPodLogsWithOptions) {
  // Four lines and 19 bytes in all; the expected values below are cut from these.
  api_.SetPodLog("app", "web-1", "main", "one\ntwo\nthree\nfour\n");
  api_.SetPodLog("app", "web-1", "side", "s\n");
  auto client = Connect();
  auto tail = [](int64_t n) {
    PodLogOptions o;
    o.tail_lines = n;
    return o;
  };
  PodLogOptions limit;
  // Six bytes are "one", its line end and "tw", so a byte limit may end inside a line.
  limit.limit_bytes = 6;
  PodLogOptions since_later;
  // A negative age puts the start in the future. The empty log that results is a success, not an
  // error.
  since_later.since_seconds = -5;
  PodLogOptions small;
  // Unlike limit_bytes this is not sent: the server answers with all 19 bytes and the client gives
  // up.
  small.max_body_bytes = 5;
  struct Case {
    const char* name;
    PodLogOptions options;
    std::string want;
  } cases[] = {
      {"whole", {}, "one\ntwo\nthree\nfour\n"},
      {"tail", tail(2), "three\nfour\n"},
      {"tail beyond", tail(10), "one\ntwo\nthree\nfour\n"},
      {"limit", limit, "one\ntw"},
      {"since later", since_later, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto log = client->GetPodLog("app", "web-1", "main", c.options);
    ASSERT_TRUE(log.ok()) << log.error().Text();
    EXPECT_EQ(*log, c.want);
  }
  PodLogOptions since;
  // Index 2 is the line "three", counted from zero. The start time is inclusive, so that line
  // itself is returned along with "four".
  since.since_time = api_.PodLogTime("app", "web-1", "main", 2);
  since.timestamps = true;
  EXPECT_EQ(*client->GetPodLog("app", "web-1", "main", since),
            since.since_time + " three\n" + api_.PodLogTime("app", "web-1", "main", 3) + " four\n");

  EXPECT_THAT(client->GetPodLog("app", "web-1", "main", tail(-1)).error().Text(),
              HasSubstr("tailLines: Invalid value: -1"));
  // An empty container name is left out of the query, and with two containers in the pod the
  // server cannot choose.
  EXPECT_THAT(client->GetPodLog("app", "web-1", "").error().Text(),
              HasSubstr("a container name must be specified"));
  EXPECT_EQ(client->GetPodLog("app", "nope", "main").error().Text(), "pods \"nope\" not found");
  // This text comes from the client's own check, made before a request is sent.
  EXPECT_EQ(client->GetPodLog("app", "..", "main").error().Text(), "invalid pod name \"..\"");
  EXPECT_THAT(client->GetPodLog("app", "web-1", "main", small).error().Text(),
              HasSubstr("exceeds 5 bytes"));
  // Names are escaped: a slash cannot reach another path.
  EXPECT_EQ(client->GetPodLog("app", "web-1/log", "main").error().Text(),
            "the server could not find the requested resource");
}

// Collects the lines a followed log hands over.
struct Lines {
  std::mutex mu;
  std::vector<std::string> seen;
  std::condition_variable cv;
  // Stores a copy, since the view points into the splitter's buffer, which is reused for the next
  // line. The line "stop" returns false and so ends the stream from the handler.
  bool Add(std::string_view line) {
    std::lock_guard<std::mutex> lock(mu);
    seen.emplace_back(line);
    cv.notify_all();
    return line != "stop";
  }
  // Counts all lines since the object was made, as nothing clears them, and returns false after 5
  // seconds.
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(5), [&] { return seen.size() >= n; });
  }
};

TEST_F(KubeClientTest, FollowsPodLogsAcrossABreak) {
  api_.SetPodLog("app", "web-1", "main", "old\n");
  auto client = Connect();
  Lines lines;
  PodLogOptions options;
  // Short enough that the long line below is cut to "a line f", spaces included.
  options.max_line_bytes = 8;
  // Written by the follower thread and read after it is joined, so it needs no lock.
  std::optional<base::Result<LogStreamEnd>> end;
  std::jthread follower([&] {
    end = client->StreamPodLog("app", "web-1", "main", options,
                               [&](std::string_view l) { return lines.Add(l); });
  });
  ASSERT_TRUE(api_.WaitForLogStreams(1, std::chrono::seconds(5)));
  api_.PausePodLogs(true);
  api_.AppendPodLog("app", "web-1", "main", "a line far longer than eight");
  api_.AppendPodLog("app", "web-1", "main", "next");
  api_.PausePodLogs(false);
  // The three are "old", the cut line and "next"; with them delivered, the break can hit just the
  // line that follows.
  ASSERT_TRUE(lines.WaitFor(3));
  api_.BreakPodLogStreams(3);
  api_.AppendPodLog("app", "web-1", "main", "broken line");
  follower.join();
  ASSERT_TRUE(end.has_value());
  EXPECT_FALSE(end->ok()) << "a stream that breaks off is a failure";
  // Nothing of "broken line" may appear, because an unfinished line is dropped when the stream
  // fails.
  EXPECT_THAT(lines.seen, ElementsAre("old", "a line f", "next"));

  // Index 3 is "broken line", so the resumed stream begins with the line that was lost.
  options.since_time = api_.PodLogTime("app", "web-1", "main", 3);
  // The server keeps this stream open, so the limit has to end it; the result is kTimeLimit and
  // not an error.
  options.time_limit = std::chrono::milliseconds(300);
  auto resumed = client->StreamPodLog("app", "web-1", "main", options,
                                      [&](std::string_view l) { return lines.Add(l); });
  ASSERT_TRUE(resumed.ok()) << resumed.error().Text();
  EXPECT_EQ(*resumed, LogStreamEnd::kTimeLimit);
  EXPECT_EQ(lines.seen.back(), "broken l");
}

TEST_F(KubeClientTest, PodLogStreamEndsByServerHandlerOrStopToken) {
  api_.SetPodLog("app", "web-1", "main", "");
  auto client = Connect();
  Lines lines;
  // Used by all three rounds. Each follower lives in its own block, whose end joins the thread
  // before the result is read.
  std::optional<base::Result<LogStreamEnd>> end;
  {
    std::jthread follower([&] {
      end = client->StreamPodLog("app", "web-1", "main", {},
                                 [&](std::string_view l) { return lines.Add(l); });
    });
    ASSERT_TRUE(api_.WaitForLogStreams(1, std::chrono::seconds(5)));
    api_.AppendPodLog("app", "web-1", "main", "x");
    // Makes sure the line has been delivered before the server ends the stream, so the close is a
    // regular one on a stream in use.
    ASSERT_TRUE(lines.WaitFor(1));
    api_.EndPodLogStreams();
  }
  EXPECT_EQ(**end, LogStreamEnd::kClosed);
  {
    std::jthread follower([&] {
      end = client->StreamPodLog("app", "web-1", "main", {},
                                 [&](std::string_view l) { return lines.Add(l); });
    });
    ASSERT_TRUE(api_.WaitForLogStreams(1, std::chrono::seconds(5)));
    // The handler refuses this line, and the stream must end although the server keeps it open.
    api_.AppendPodLog("app", "web-1", "main", "stop");
  }
  EXPECT_EQ(**end, LogStreamEnd::kStopped);
  std::stop_source stop;
  {
    std::jthread follower([&] {
      end = client->StreamPodLog(
          "app", "web-1", "main", {}, [](std::string_view) { return true; }, stop.get_token());
    });
    ASSERT_TRUE(api_.WaitForLogStreams(1, std::chrono::seconds(5)));
    stop.request_stop();
  }
  EXPECT_EQ(**end, LogStreamEnd::kStopped);
}

}  // namespace
}  // namespace platform::kube
