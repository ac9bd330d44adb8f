/*
 * Covers the namespace map, the routing of packs and the observer lists without a session. The two
 * sends are replaced by functions that append a text to a list, so a test compares the route, the
 * target and the code left in the pack's header as plain strings. The observer test checks the
 * call order in the same way and reads the captured log for the failure of one observer.
 */
#include "node/agent/counter/context.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/pack/tagged_pack.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::counter {
namespace {

constexpr int64_t kOwnPcode = 1234;
constexpr int64_t kOwnHash = 777;

// Records the sends instead of writing frames.
struct Sent {
  std::vector<std::string> what;
};

// The send functions keep a reference to sent, so it must outlive the returned context. Context
// cannot be copied, which is why it is built directly in the return statement.
Context MakeContext(Sent& sent) {
  return Context([] { return OwnProject{kOwnPcode, kOwnHash}; },
                 Sender{.SendHide =
                            [&sent](const common::pack::Pack& p) {
                              sent.what.push_back("hide " + std::to_string(p.GetPCODE()));
                              return true;
                            },
                        .SendOneway = [&sent](int64_t pcode, int64_t hash,
                                              const common::pack::Pack& p) {
                          // Records the target code, the key hash and then the pack's own code, so
                          // a pack sent with an unchanged header would show up as a different last
                          // number.
                          sent.what.push_back("oneway " + std::to_string(pcode) + " " +
                                              std::to_string(hash) + " " +
                                              std::to_string(p.GetPCODE()));
                          return true;
                        }});
}

TEST(NamespaceMap, ResolvesOnlyTwoNumberEntriesToAnotherProject) {
  NamespaceMap m([] { return OwnProject{kOwnPcode, kOwnHash}; });
  EXPECT_EQ(m.Resolve("a").pcode, kOwnPcode) << "no map yet";
  // "one" and "three" have the wrong count of numbers and must give the own code and hash. "own"
  // is well formed, so its hash 9 is used although its code is the agent's own.
  m.OnNamespaceProjectChange(std::make_shared<const NamespaceLookup>(NamespaceLookup{
      {"two", {55, 66}}, {"one", {55}}, {"three", {55, 66, 77}}, {"own", {kOwnPcode, 9}}}));
  struct Case {
    std::string ns;
    int64_t pcode, hash;
  } cases[] = {
      {"two", 55, 66},     {"one", kOwnPcode, kOwnHash},  {"three", kOwnPcode, kOwnHash},
      {"absent", kOwnPcode, kOwnHash}, {"own", kOwnPcode, 9},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ns);
    const OwnProject p = m.Resolve(c.ns);
    EXPECT_EQ(p.pcode, c.pcode);
    EXPECT_EQ(p.key_hash, c.hash);
  }
  // A newer map without the namespace falls back to the own project.
  m.OnNamespaceProjectChange(std::make_shared<const NamespaceLookup>());
  EXPECT_EQ(m.Resolve("two").pcode, kOwnPcode);
}

TEST(Context, RoutesByNamespaceAndSendsNodeCopiesOnlyToOtherProjects) {
  Sent sent;
  Context c = MakeContext(sent);
  c.namespaces().OnNamespaceProjectChange(std::make_shared<const NamespaceLookup>(
      NamespaceLookup{{"other", {55, 66}}, {"mine", {kOwnPcode, 9}}}));
  common::pack::TagCountPack p;
  p.SetPCODE(kOwnPcode);
  EXPECT_TRUE(c.SendByNamespace("mine", p));
  EXPECT_TRUE(c.SendByNamespace("other", p));
  // "mine" goes through the hidden send although its hash 9 differs from the own 777, since
  // routing compares codes only. For "other" the closing 55 shows the header was rewritten from
  // 1234 before the send.
  EXPECT_EQ(sent.what, (std::vector<std::string>{"hide 1234", "oneway 55 66 55"}));

  sent.what.clear();
  // The send to "other" left 55 in the pack, so the own code is put back before the next check.
  p.SetPCODE(kOwnPcode);
  EXPECT_FALSE(c.SendNodeCopy(p)) << "no node namespace yet";
  c.SetNodeNamespace("other");
  EXPECT_TRUE(c.SendNodeCopy(p));
  EXPECT_EQ(sent.what, (std::vector<std::string>{"oneway 55 66 55"}));
}

TEST(Observers, CallInRegistrationOrderPastAThrowingObserver) {
  // The date prefix is turned off so that the log line can be compared exactly.
  tests::support::CapturedLines log(tests::support::CaptureOptions{.date_prefix = false});
  Observers o;
  std::vector<std::string> calls;
  o.AddNSObserver([&](const std::string& ns) { calls.push_back("ns1 " + ns); });
  o.AddNSObserver([](const std::string&) { throw std::runtime_error("bad"); });
  o.AddNSObserver([&](const std::string& ns) { calls.push_back("ns3 " + ns); });
  o.AddContainerObserver([&](const std::string& id, const std::string& ns,
                             const std::string& pod, const std::string& name) {
    calls.push_back(id + " " + ns + " " + pod + " " + name);
  });
  o.NotifyNamespace("default");
  o.NotifyContainer("abc", "default", "web-1", "nginx");
  // "ns3" is present although the observer before it threw, and the container call reaches only
  // the container list.
  EXPECT_EQ(calls, (std::vector<std::string>{"ns1 default", "ns3 default",
                                             "abc default web-1 nginx"}));
  EXPECT_EQ(log.Lines(), std::vector<std::string>{"observer err: bad"});
}

}  // namespace
}  // namespace agent::counter
