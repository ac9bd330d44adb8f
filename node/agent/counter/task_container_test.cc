/*
 * Runs the container task over a made-up /proc and cgroup tree, a scripted pod list and a clock
 * moved by hand, and checks the packs that reach the sender. Tests change the figures, the pods or
 * the clock in the shared fixture; Pass then advances the clock, rewrites the tree and runs the
 * task once. Packs are recorded after a round trip through their bytes, or go to a session when
 * one is set. Rates need two samples of a container, so a baseline pass comes before the pass
 * whose pack is checked.
 */
#include "node/agent/counter/task_container.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "common/pack/pack_io.h"
#include "common/value/scalar_values.h"
#include "common/value/value.h"
#include "node/agent/counter/container_stats.h"
#include "node/agent/session/session_env_test.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/podfs/pod_tree.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::counter {
namespace {

using common::pack::TagCountPack;
using std::chrono::milliseconds;
using tests::support::podfs::ContainerFigures;

constexpr int64_t kPcode = 1234;
constexpr int64_t kKeyHash = 99;
constexpr int32_t kOid = 77;
const std::string kMiB = "1048576";

// One call of the sender. For a SendHide pack pcode and key_hash stay 0, because that call names
// no project; the pack's own PCODE still tells which one it belongs to.
struct SentPack {
  bool oneway = false;
  int64_t pcode = 0, key_hash = 0;
  std::unique_ptr<TagCountPack> pack;  // read back from its bytes
};

// Serializes the pack and parses it again, so the checks see what survives the wire format, value
// kinds included. The sender gets just a reference, and this copy is what lets a test look at the
// pack after process has returned. A pack of another type would come back as null.
std::unique_ptr<TagCountPack> Reread(const common::pack::Pack& p) {
  const common::io::Bytes bytes = common::pack::ToBytesPack(p);
  std::unique_ptr<common::pack::Pack> back = common::pack::ToPack(bytes);
  return std::unique_ptr<TagCountPack>(dynamic_cast<TagCountPack*>(back.release()));
}

struct TaskTest : ::testing::Test {
  tests::support::TempDir dir;
  std::vector<SentPack> sent;
  // When set, packs go to this session instead of `sent`.
  session::Session* session = nullptr;
  // Both functions look at `session` on each call, so a test can switch from recording to a
  // session after the fixture is built.
  Context context{[] { return OwnProject{kPcode, kKeyHash}; },
                  Sender{.SendHide =
                             [this](const common::pack::Pack& p) {
                               if (session != nullptr) return session->SendHide(p);
                               sent.push_back({false, 0, 0, Reread(p)});
                               return true;
                             },
                         .SendOneway = [this](int64_t pc, int64_t kh, const common::pack::Pack& p) {
                           if (session != nullptr) return session->SendOneway(pc, kh, p);
                           sent.push_back({true, pc, kh, Reread(p)});
                           return true;
                         }}};
  // The caches ask for `mono` through the fixture when they need the time, so one change of it
  // moves the clock for the caches, the samples and the task together.
  cache::ContainerCache perf{[this] { return mono; }};
  cache::ContainerCache micro{[this] { return mono; }};
  std::chrono::steady_clock::time_point mono = std::chrono::steady_clock::time_point() +
                                               std::chrono::hours(1);
  std::vector<PodView> pods;
  // The counters in here are running totals: a test adds to them between passes, and the task
  // works out the difference.
  ContainerFigures f;
  // Declared last and so destroyed first, while the context, the caches and the clock it refers to
  // still exist.
  std::unique_ptr<TaskContainer> task;

  void SetUp() override {
    // 8388608 kB is 8 GiB, the value totalMemory() is checked against.
    tests::support::podfs::WriteFile(dir.path(), "proc/meminfo", "MemTotal: 8388608 kB\n");
    // The expected working set is usage less inactive file pages: 600 MiB - 100 MiB = 500 MiB, or
    // 48.828125 % of the 1 GiB limit set below.
    f.usage = 600ll << 20;
    f.inactive_file = 100ll << 20;
    tests::support::podfs::WriteContainer(dir.path(), 12, "c12", f);
    PodView pod;
    pod.name = "pod-a";
    pod.namespace_ = "ns-a";
    pod.owner_names = {"rs-a"};
    // The tree has a process for c12 alone. c99 is listed as running but matches none, so it gives
    // a log line and no pack.
    for (const char* id : {"c12", "c99"}) {
      ContainerStatusView s;
      // Going through std::string compares the characters; two plain char pointers would compare
      // addresses.
      s.name = id == std::string("c12") ? "app" : "idle";
      s.container_id = std::string("containerd://") + id;
      s.state = ContainerStatusView::State::kRunning;
      pod.statuses.push_back(s);
    }
    ContainerSpecView spec;
    spec.name = "app";
    spec.image = "nginx:1";
    // Half a core of the 4 processors given to the task is a quota of 12.5 %. No requests are set,
    // and the checks of the per-request figures depend on that.
    spec.cpu_limit_milli = 500;
    spec.memory_limit = 1ll << 30;
    pod.specs = {spec};
    pods = {pod};
    // The callback returns `pods` as it stands at the call, so assigning to `pods` changes what a
    // later pass finds.
    auto discovery = std::make_unique<Discovery>(
        context, [this](const std::string&) { return base::Result<std::vector<PodView>>(pods); },
        Discovery::Options{.root = dir.path(),
                           .self_pid = [] { return 7; },
                           .node_name = [] { return std::string("node-1"); },
                           .wall_now = std::chrono::system_clock::now,
                           .identity = [] { return NodeIdentity{kOid, "node-1"}; }});
    task = std::make_unique<TaskContainer>(
        context, std::move(discovery),
        TaskContainer::Options{.root = dir.path(),
                               .numcpu = [] { return 4; },
                               .oid = [] { return kOid; },
                               .now = [] { return int64_t{1'700'000'000'000}; },
                               .sample = [this](const std::string& prefix, const std::string& id,
                                                const std::string& name, int64_t restarts,
                                                int32_t pid) {
                                 base::Result<ContainerStat> s =
                                     getContainerStats(prefix, id, name, restarts, pid);
                                 // Puts the sample on the test clock. Otherwise the elapsed time
                                 // would be the short real time between two calls and no rate
                                 // could be checked against a fixed number.
                                 if (s.ok()) s->ReadMono = mono;
                                 return s;
                               },
                               .mono = [this] { return mono; },
                               .perf = &perf,
                               .micro = &micro});
    task->init();
  }

  // One pass, `ms` after the previous one, with the figures as they are then.
  void Pass(int64_t ms) {
    // The clock moves and the tree is rewritten before the task runs, so the sample pairs the new
    // figures with the new time. The ASSERT leaves this helper alone: after a failed pass the
    // calling test is marked as failed but carries on.
    mono += milliseconds(ms);
    tests::support::podfs::WriteContainer(dir.path(), 12, "c12", f);
    ASSERT_TRUE(task->process(0).ok());
  }
  // The second sample of the worked figures: 400 host ticks, 40 of them the container's.
  void MoveFigures() {
    // 40 of 400 ticks is 10 %, split into 7.5 for 30 user ticks and 2.5 for 10 system ticks. Over
    // 5 s the 5000 received bytes make 1000 a second and the 10000 read bytes 2000.
    f.host_ticks += 400;
    f.user += 30;
    f.system += 10;
    f.rx_bytes += 5000;
    f.read_bytes += 10000;
  }
  // For a container not sampled before, the first pass sets the baseline and the second gives the
  // one pack. For one that already has a sample, both passes give a pack.
  void TwoPasses() {
    Pass(0);
    MoveFigures();
    Pass(5000);
  }
};

// Returns -1 when the field is missing or is not a float. No expected figure is negative, so
// either case fails the check instead of passing as 0.
float F(const TagCountPack& p, const std::string& k) {
  const auto v = std::dynamic_pointer_cast<common::value::FloatValue>(p.Get(k));
  return v == nullptr ? -1 : v->Val();
}

TEST_F(TaskTest, SecondSampleGivesThePackOfTheWorkedFigures) {
  Pass(0);
  EXPECT_TRUE(sent.empty()) << "the first sample gives no pack";
  EXPECT_EQ(task->totalMemory(), 8ll << 30);
  MoveFigures();
  Pass(5000);
  // An ASSERT, because sent[0] below must exist.
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_FALSE(sent[0].oneway);
  const TagCountPack& p = *sent[0].pack;
  EXPECT_EQ(p.GetPCODE(), kPcode);
  EXPECT_EQ(p.GetOID(), kOid);
  // The time comes from the `now` option, not from the 0 that Pass hands to process.
  EXPECT_EQ(p.GetTime(), 1'700'000'000'000);
  EXPECT_EQ(p.GetCategory(), "container");
  EXPECT_EQ(p.Tags().KeyArray(),
            (std::vector<std::string>{"containerId", "name", "agentOid", "agentPcode", "command",
                                      "containerKey", "created", "image", "imageHash", "imageId",
                                      "namespace", "namespaceHash", "onode", "onodeName",
                                      "podHash", "podName", "replicaSetHash", "replicaSetName",
                                      "quorix_project"}));
  EXPECT_EQ(p.Tags().Get("agentPcode")->GetValueType(), common::value::kLongValue);
  EXPECT_EQ(p.Tags().Get("containerKey")->GetValueType(), common::value::kDecimalValue);
  EXPECT_EQ(p.GetTag("replicaSetName"), "rs-a");
  EXPECT_EQ(p.GetTag("quorix_project"), "ns-a");
  // Field names in order with their kinds: F float, L long, D decimal, T text.
  const std::pair<const char*, char> fields[] = {
      {"cpu_user", 'F'}, {"cpu_user_millis", 'F'}, {"cpu_sys", 'F'}, {"cpu_sys_millis", 'F'},
      {"cpu_total", 'F'}, {"cpu_total_millis", 'F'}, {"mem_usage", 'L'}, {"mem_totalrss", 'L'},
      {"blkio_rbps", 'F'}, {"blkio_riops", 'F'}, {"blkio_wbps", 'F'}, {"blkio_wiops", 'F'},
      {"cpu_per_quota", 'F'}, {"cpu_per_request", 'F'}, {"mem_percent", 'F'},
      {"cpu_quota", 'D'}, {"cpu_quota_percent", 'F'}, {"mem_limit", 'D'}, {"cpu_request", 'D'},
      {"mem_request", 'D'}, {"cpu_throttledperiods", 'L'}, {"cpu_throttledtime", 'L'},
      {"mem_failcnt", 'D'}, {"mem_maxusage", 'L'}, {"mem_per_request", 'F'},
      {"mem_totalcache", 'L'}, {"mem_totalpgfault", 'L'}, {"mem_totalrss_percent", 'F'},
      {"mem_totalunevictable", 'L'}, {"mem_workingset", 'L'}, {"mem_inactivefile", 'L'},
      {"network_rbps", 'F'}, {"network_rdropped", 'L'}, {"network_rerror", 'L'},
      {"network_riops", 'F'}, {"network_wbps", 'F'}, {"network_wdropped", 'L'},
      {"network_werror", 'L'}, {"network_wiops", 'F'}, {"node_cpu", 'F'}, {"node_mem", 'F'},
      {"restart_count", 'D'}, {"state", 'D'}, {"status", 'T'}, {"ready", 'D'},
  };
  const std::vector<std::string> keys = p.Data().KeyArray();
  // Has to stop the test on a mismatch, since the loop uses the position in `keys` to index
  // `fields`.
  ASSERT_EQ(keys.size(), std::size(fields));
  for (size_t i = 0; i < keys.size(); ++i) {
    SCOPED_TRACE(keys[i]);
    EXPECT_EQ(keys[i], fields[i].first);
    const uint8_t type = p.Get(keys[i])->GetValueType();
    const uint8_t want = fields[i].second == 'F'   ? common::value::kFloatValue
                         : fields[i].second == 'L' ? common::value::kLongValue
                         : fields[i].second == 'D' ? common::value::kDecimalValue
                                                   : common::value::kTextValue;
    EXPECT_EQ(type, want);
  }
  EXPECT_FLOAT_EQ(F(p, "cpu_total"), 10);
  EXPECT_FLOAT_EQ(F(p, "cpu_user"), 7.5);
  EXPECT_FLOAT_EQ(F(p, "cpu_sys"), 2.5);
  // 10 % of 4 processors is 0.4 of a core, which is 400 millis.
  EXPECT_FLOAT_EQ(F(p, "cpu_total_millis"), 400);
  EXPECT_FLOAT_EQ(F(p, "cpu_quota_percent"), 12.5);
  // 400 millis used of the 500 allowed, or 10 / 12.5, is 80 %.
  EXPECT_FLOAT_EQ(F(p, "cpu_per_quota"), 80);
  EXPECT_FLOAT_EQ(F(p, "cpu_per_request"), 10) << "no request: the total itself";
  EXPECT_EQ(p.GetLong("mem_workingset"), 524288000);
  EXPECT_FLOAT_EQ(F(p, "mem_percent"), 48.828125);
  EXPECT_FLOAT_EQ(F(p, "mem_totalrss_percent"), 48.828125);
  EXPECT_FLOAT_EQ(F(p, "mem_per_request"), 0) << "no request gives 0, not infinity";
  EXPECT_FLOAT_EQ(F(p, "network_rbps"), 1000);
  EXPECT_FLOAT_EQ(F(p, "blkio_rbps"), 2000);
  EXPECT_EQ(p.GetLong("state"), kStateRunning);
  // The cached data map is the pack's.
  const auto cached = perf.Get("c12");
  ASSERT_NE(cached, nullptr);
  EXPECT_EQ(cached->KeyArray(), keys);
}

// With ns-a mapped to project 555 and key hash 666, the single pack goes out one way and none goes
// to the own project.
TEST_F(TaskTest, NamespaceOfAnotherProjectGoesOneWayOnly) {
  context.namespaces().OnNamespaceProjectChange(
      std::make_shared<const NamespaceLookup>(NamespaceLookup{{"ns-a", {555, 666}}}));
  TwoPasses();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].oneway);
  EXPECT_EQ(sent[0].pcode, 555);
  EXPECT_EQ(sent[0].key_hash, 666);
  EXPECT_EQ(sent[0].pack->GetPCODE(), 555);
  // The pack's PCODE becomes that of the receiving project, while this tag still names the agent's
  // own. The cache is filled for such a container too.
  EXPECT_EQ(sent[0].pack->Tags().Get("agentPcode")->ToString(), "1234");
  EXPECT_NE(perf.Get("c12"), nullptr);
}

// A request in the micro cache under the container's id adds four tags. Its okind counts only as a
// decimal value: the same 7 stored as a long gives 0 in both the header and the tag, while the
// names are still added.
TEST_F(TaskTest, RegistrationRequestAddsKindAndNames) {
  struct Case {
    common::value::ValuePtr okind;
    int32_t want;
  } cases[] = {{common::value::NewDecimalValue(7), 7}, {common::value::NewLongValue(7), 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    auto req = common::value::NewMapValue();
    req->Put("okind", c.okind);
    req->PutString("okind_name", "java");
    req->PutString("oname", "shop");
    // Too large for 32 bits, so a narrowed microOid would fail the check below.
    req->PutLong("oid", 5'000'000'000);
    micro.Put("c12", req);
    sent.clear();
    TwoPasses();
    ASSERT_FALSE(sent.empty());
    // In the second case the container already has a sample, so both passes send a pack; the last
    // one is checked.
    const TagCountPack& p = *sent.back().pack;
    EXPECT_EQ(p.GetOKIND(), c.want);
    const std::vector<std::string> keys = p.Tags().KeyArray();
    // The 19 tags of a plain container and the four from the request, which come at the end.
    ASSERT_EQ(keys.size(), 23u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 4, keys.end()),
              (std::vector<std::string>{"okind", "okindName", "oname", "microOid"}));
    EXPECT_EQ(p.Tags().GetLong("okind"), c.want);
    EXPECT_EQ(p.GetTag("okindName"), "java");
    EXPECT_EQ(p.Tags().GetLong("microOid"), 5'000'000'000);
  }
}

TEST_F(TaskTest, FailedSampleKeepsThePreviousOneAndUnmatchedContainersLogOnce) {
  tests::support::CapturedLines log(tests::support::CaptureOptions{.date_prefix = false});
  Pass(0);
  const std::string failcnt = dir.path() + "/proc/12/root/sys/fs/cgroup/memory/memory.failcnt";
  // Without this file the sample fails. The task is then run directly, because Pass would write
  // the tree again. A failed sample is logged and gives no pack, but process still returns ok.
  std::filesystem::remove(failcnt);
  f.rx_bytes += 10000;
  mono += milliseconds(5000);
  ASSERT_TRUE(task->process(0).ok());
  EXPECT_TRUE(sent.empty());
  // Writes the missing file again. The new sample is set against the one from 10 s ago, so the
  // 10000 bytes make 1000 a second; a baseline moved by the failed pass would have cut the
  // interval to 5 s.
  Pass(5000);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(F(*sent[0].pack, "network_rbps"), 1000) << "10000 bytes over 10 s";
  EXPECT_EQ(log.Lines(),
            (std::vector<std::string>{
                "container not matched to a process: ns-a pod-a idle c99",
                "container task err: open " + failcnt + ": no such file or directory"}));
}

TEST_F(TaskTest, ContainersWithoutAnIdAreLoggedOnceEach) {
  tests::support::CapturedLines log(tests::support::CaptureOptions{.date_prefix = false});
  // Image pulls that keep failing: the statuses have no container id yet.
  ContainerStatusView pulling;
  pulling.state = ContainerStatusView::State::kWaiting;
  pulling.reason = "ImagePullBackOff";
  pulling.name = "web";
  pods[0].statuses.push_back(pulling);
  PodView other;
  other.name = "pod-b";
  other.namespace_ = "ns-a";
  for (const char* name : {"web", "sidecar"}) {
    pulling.name = name;
    other.statuses.push_back(pulling);
  }
  pods.push_back(other);
  // Four passes still give one line for each container. Both pods have a "web" without an id, so
  // neither the empty id nor the name alone could tell them apart. The space at the end of those
  // lines is where the id would stand.
  for (int i = 0; i < 4; ++i) Pass(5000);
  EXPECT_EQ(log.Lines(), (std::vector<std::string>{
                             "container not matched to a process: ns-a pod-a idle c99",
                             "container not matched to a process: ns-a pod-a web ",
                             "container not matched to a process: ns-a pod-b web ",
                             "container not matched to a process: ns-a pod-b sidecar ",
                         }));
}

TEST_F(TaskTest, ZeroElapsedTimeAndZeroHostTicksGiveZeroRates) {
  Pass(0);
  f.rx_bytes += 5000;
  // The clock stands still and the host ticks do not move, so both divisors are 0. The 5000 new
  // bytes must then show as a rate of 0, not infinity.
  Pass(0);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_FLOAT_EQ(F(*sent[0].pack, "network_rbps"), 0);
  EXPECT_FLOAT_EQ(F(*sent[0].pack, "cpu_total"), 0);
  EXPECT_FLOAT_EQ(F(*sent[0].pack, "cpu_per_quota"), 0);
}

TEST_F(TaskTest, ContainersUnlistedForTenMinutesAreForgotten) {
  TwoPasses();
  ASSERT_EQ(sent.size(), 1u);
  const std::vector<PodView> listed = pods;
  pods.clear();
  // One millisecond past the ten minutes since c12 was last listed. The empty list means this pass
  // does not renew it, and its cache entry goes as well.
  Pass(10 * 60 * 1000 + 1);
  EXPECT_EQ(perf.Get("c12"), nullptr);
  pods = listed;
  // Gives a sample but no pack, as for a new container. Had the old sample been kept, a second
  // pack would appear here.
  Pass(5000);
  EXPECT_EQ(sent.size(), 1u) << "a forgotten container starts again from its first sample";
  Pass(5000);
  EXPECT_EQ(sent.size(), 2u);
}

TEST_F(TaskTest, CollectorReceivesOwnAndOneWayContainerFrames) {
  session::testing::SessionEnv env;
  ASSERT_TRUE(env.session.InitSecureSession());
  // `env` ends with the test body, before the fixture does, so no pass may run after that.
  session = &env.session;
  TwoPasses();
  // Changed between passes: the pack already sent went to the own project, and the one from the
  // next pass goes one way to 555.
  context.namespaces().OnNamespaceProjectChange(
      std::make_shared<const NamespaceLookup>(NamespaceLookup{{"ns-a", {555, 666}}}));
  Pass(5000);
  ASSERT_TRUE(env.collector.WaitForFrames(2, std::chrono::seconds(5)));
  const std::vector<tests::support::collector::FakeCollector::Frame> frames =
      env.collector.Frames();
  ASSERT_EQ(frames.size(), 2u);
  EXPECT_EQ(frames[0].Code1(), 0x01) << "data frame";
  EXPECT_EQ(frames[1].Code1(), 0x0A) << "one-way frame";
  for (size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE(i);
    // `back` owns the parsed pack and `p` merely points into it, so `back` has to live for the
    // whole turn of the loop.
    std::unique_ptr<common::pack::Pack> back = common::pack::ToPack(frames[i].body);
    auto* p = dynamic_cast<TagCountPack*>(back.get());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p->GetCategory(), "container");
    EXPECT_EQ(p->GetPCODE(), i == 0 ? kPcode : 555);
    EXPECT_EQ(p->GetTag("containerId"), "c12");
    EXPECT_EQ(p->Data().Size(), 45u);
    EXPECT_EQ(p->Get("mem_usage")->GetValueType(), common::value::kLongValue);
    EXPECT_EQ(p->GetLong("mem_usage"), 600ll << 20);
  }
  // Checked for the first frame alone: the figures did not move before the third pass, so the
  // second frame has no processor use to show. The parsed pack is a temporary that lasts until F
  // has read its value.
  EXPECT_FLOAT_EQ(F(*dynamic_cast<TagCountPack*>(common::pack::ToPack(frames[0].body).get()),
                    "cpu_total"),
                  10);
}

}  // namespace
}  // namespace agent::counter
