/*
 * Runs PodInformer against a fake API server and compares the handler calls, recorded as short
 * texts, with the changes made on the server. The handlers run on the informer's thread, so
 * PodRecorder guards its list with a mutex and the tests block in Take until enough entries have
 * arrived. Each test first waits for the initial sync and an open watch, then changes pods, so
 * that later events come from the watch or a re-list and not from the first listing.
 */
#include "platform/kube/pod_informer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/kube/fake_api_server.h"

namespace platform::kube {
namespace {

using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;
using tests::support::kube::FakeApiServer;
using tests::support::kube::TestPki;

// What the handlers saw, as "add ns/name phase", "update ...", "delete ..." or "tombstone ...".
class PodRecorder {
 public:
  // The returned handlers hold a pointer to this recorder, so it must outlive the informer that
  // uses them.
  PodInformerHandlers Handlers() {
    auto text = [](const Pod& p) {
      return p.metadata.namespace_ + "/" + p.metadata.name + " " + p.status.phase;
    };
    return {[this, text](const Pod& p) { Add("add " + text(p)); },
            [this, text](const Pod& p) { Add("update " + text(p)); },
            [this, text](const Pod& p, bool tomb) {
              Add((tomb ? "tombstone " : "delete ") + text(p));
            }};
  }
  // Waits up to five seconds for n entries, then hands over everything seen and clears the list.
  // On a timeout the result is shorter than n, which makes the caller's expectation fail instead
  // of hanging the test.
  std::vector<std::string> Take(size_t n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, std::chrono::seconds(5), [&] { return seen_.size() >= n; });
    return std::exchange(seen_, {});
  }

 private:
  void Add(std::string s) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back(std::move(s));
    cv_.notify_all();
  }
  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<std::string> seen_;
};

class PodInformerTest : public ::testing::Test {
 protected:
  PodInformerTest() : api_(pki_) {
    Config c;
    c.host = api_.Url();
    c.ca_data = pki_.ca_pem();
    client_ = std::move(Client::Create(c).value());
  }
  void PutPod(const std::string& name, const std::string& phase = "Running") {
    api_.Put("pods", FakeApiServer::MakePod("app", name, {}, "10.1.0.1", phase));
  }

  // The order matters: api_ is constructed from pki_, and client_ is destroyed before the server
  // it talks to.
  TestPki pki_;
  FakeApiServer api_;
  std::unique_ptr<Client> client_;
  PodRecorder rec_;
};

TEST_F(PodInformerTest, ListsInPagesThenFollowsEventsAndBookmarks) {
  for (const char* name : {"a", "b", "c"}) PutPod(name);
  InformerOptions options;
  // Three pods at two per page need two list requests, which the count below confirms.
  options.page_size = 2;
  PodInformer informer(*client_, rec_.Handlers(), options);
  informer.Start();
  ASSERT_TRUE(informer.WaitForSync(std::chrono::seconds(5)));
  EXPECT_THAT(rec_.Take(3), ElementsAre("add app/a Running", "add app/b Running",
                                        "add app/c Running"));
  EXPECT_EQ(api_.Lists("pods"), 2) << "two pages";
  ASSERT_TRUE(api_.WaitForWatches(1, std::chrono::seconds(5)));

  api_.Bookmark("pods");
  PutPod("a", "Succeeded");
  // Neither the bookmark nor this endpoints object may reach the pod handlers; an extra entry
  // would break the exact match below.
  api_.Put("endpoints", FakeApiServer::MakeEndpoints("app", "a", {{"10.1.0.1", 80}}));
  api_.Delete("pods", "app", "b");
  // The delete entry still carries the phase Running, the pod's last state.
  EXPECT_THAT(rec_.Take(2), ElementsAre("update app/a Succeeded", "delete app/b Running"));
  std::vector<std::string> names;
  for (const Pod& p : informer.List()) names.push_back(p.metadata.name);
  EXPECT_THAT(names, ElementsAre("a", "c"));
}

TEST_F(PodInformerTest, GoneRelistsAndDeliversTombstonesForPodsMissedMeanwhile) {
  PutPod("keep");
  PutPod("gone");
  PodInformer informer(*client_, rec_.Handlers());
  informer.Start();
  ASSERT_TRUE(informer.WaitForSync(std::chrono::seconds(5)));
  EXPECT_EQ(rec_.Take(2).size(), 2u);
  ASSERT_TRUE(api_.WaitForWatches(1, std::chrono::seconds(5)));

  // Changes made while recording is off stand for events the watch missed, so they can surface
  // just through a re-list.
  api_.SetRecording(false);
  api_.Delete("pods", "app", "gone");
  PutPod("keep", "Failed");
  PutPod("new");
  api_.SetRecording(true);
  // Expiring the history makes the informer list again and compare with what it held: "keep" has
  // changed, "new" is unknown and "gone" is absent, which yields an update, an add and a
  // tombstone.
  api_.ExpireHistory();
  // The order of the three is left open.
  EXPECT_THAT(rec_.Take(3), UnorderedElementsAre("update app/keep Failed", "add app/new Running",
                                                 "tombstone app/gone Running"));
  EXPECT_EQ(informer.List().size(), 2u);
}

}  // namespace
}  // namespace platform::kube
