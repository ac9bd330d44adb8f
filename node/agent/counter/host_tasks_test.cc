/*
 * Runs the agent-information, worker-node and Kubernetes-node tasks against a fixture host and
 * checks the frames that reach a loopback collector. Each test builds an Env, hands its Deps to a
 * task, calls process and then decodes the collected frames by position, so the order of sends is
 * part of what is tested. Texts wait in the text sender until a test calls Pass, which puts their
 * frames after the packs. Mapping the node namespace to a second project makes one-way copies
 * appear beside the own project's frames. The last test runs all three tasks under a scheduler
 * with a clock moved by hand.
 */
#include "node/agent/counter/host_tasks.h"

#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/pack/kube_node_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/param_pack.h"
#include "common/pack/sm_base_pack.h"
#include "common/pack/sm_disk_perf_pack.h"
#include "common/pack/sm_net_perf_pack.h"
#include "common/pack/text_pack.h"
#include "common/util/hash.h"
#include "node/agent/counter/scheduler.h"
#include "node/agent/counter/task_agent_info.h"
#include "node/agent/counter/task_kube_node.h"
#include "node/agent/counter/task_node.h"
#include "node/agent/osinfo/cpu_stat.h"
#include "node/agent/osinfo/fixture_test.h"
#include "node/agent/session/session_env_test.h"

namespace agent::counter {
namespace {

using common::pack::TextRec;
using common::util::hash::HashStr;
using session::testing::FakeCollector;
using session::testing::kOid;
using session::testing::kPcode;
using namespace std::chrono_literals;

// The project that MapNodeNamespace gives the node namespace to. It must differ from kPcode, or a
// one-way copy could not be told from the own pack.
constexpr int64_t kOther = 4321;
constexpr int64_t kOtherKey = 99;

// A fixture host, a real session to a loopback collector, the text sender over that session
// (flushed by hand) and the shared context routing over the session.
struct Env {
  // Declared first so that it is destroyed last: the text sender and the context below both send
  // through this session.
  session::testing::SessionEnv net;
  osinfo::testing::FixtureHost fx;
  std::unique_ptr<text::TextSender> texts;
  std::unique_ptr<Context> context;

  // Sets up the readings of a first pass. The checks are EXPECT because a constructor cannot use
  // ASSERT, which returns from the function.
  Env() {
    EXPECT_TRUE(net.session.InitSecureSession());
    text::TextSender::Options o;
    o.now = [] { return int64_t{1000}; };
    o.pcode = [] { return kPcode; };
    o.oid = [] { return kOid; };
    texts = std::make_unique<text::TextSender>(net.session, std::move(o));
    // The send functions capture `this`, so an Env must stay at the address where it was built.
    context = std::make_unique<Context>(
        [] { return OwnProject{kPcode, 5}; },
        Sender{.SendHide = [this](const common::pack::Pack& p) { return net.session.SendHide(p); },
               .SendOneway = [this](int64_t pc, int64_t k, const common::pack::Pack& p) {
                 return net.session.SendOneway(pc, k, p);
               }});
    // The same name that MapNodeNamespace maps; until that is called, the tests expect no one-way
    // frames.
    context->SetNodeNamespace("kube-system");
    // The processor line adds up to 100 ticks, 80 of them idle, which keeps the shares after a
    // second reading easy to work out.
    fx.Write("proc/stat", "cpu 10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0\nctxt 5\nprocesses 3\n");
    fx.Write("proc/meminfo", "MemTotal: 1000 kB\nMemFree: 100 kB\nMemAvailable: 400 kB\n");
    fx.Write("proc/vmstat", "pgfault 10\n");
    // The lines h1 and h2 take the place of the two heading lines of the real file. The first
    // number after "eth0:" is the received bytes.
    fx.Write("proc/net/dev", "h1\nh2\neth0: 1 1 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
    fx.Write("sys/class/net/eth0/addr_assign_type", "0\n");
    fx.interfaces["eth0"] = osinfo::Interface{"02:00:00:00:00:01", {0x0A000002}};
    fx.Write("proc/self/mountinfo", "22 1 8:1 / / rw,relatime - ext4 /dev/sda1 rw\n");
    // 100 blocks of 4096 bytes give the 409600 bytes of total space that the disk checks expect.
    fx.statfs["/"] = osinfo::StatFs{.bsize = 4096, .blocks = 100, .bfree = 50, .bavail = 40};
  }

  // The result points into this Env, so the Env must outlive every task built from it; the tests
  // declare it first.
  HostTaskDeps Deps() {
    HostTaskDeps d;
    d.context = context.get();
    d.host = fx.host.get();
    d.texts = texts.get();
    d.oid = [] { return kOid; };
    d.oname = [] { return std::string("node-1"); };
    d.onode = [] { return std::string("worker-3"); };
    d.now = [] { return int64_t{1734567890123}; };
    d.my_addr = [] { return int32_t{0x0A000002}; };
    d.self_container_id = [] { return std::string("abc123"); };
    d.numcpu = [] { return 4; };
    // 8 GiB does not fit in 32 bits, so a narrowed field would show. It also differs from the 1000
    // kB in the fixture's meminfo, which tells the two sources apart.
    d.total_memory = [] { return int64_t{8589934592}; };
    return d;
  }

  // Takes effect for the passes that follow, so a test can compare sends before and after the
  // change within one Env.
  void MapNodeNamespace() {
    context->namespaces().OnNamespaceProjectChange(std::make_shared<const NamespaceLookup>(
        NamespaceLookup{{"kube-system", {kOther, kOtherKey}}}));
  }

  // Here n is the running total since the Env was built, not the number of new frames: a test that
  // has seen 6 asks for 7 to get one more. The wait is needed as frames arrive over a real
  // connection, and the size check then catches surplus ones.
  std::vector<FakeCollector::Frame> Frames(size_t n) {
    EXPECT_TRUE(net.collector.WaitForFrames(n, 5s));
    auto frames = net.collector.Frames();
    EXPECT_EQ(frames.size(), n);
    return frames;
  }
};

// The first two bytes of a frame body hold the pack type.
int16_t TypeOf(const FakeCollector::Frame& f) {
  common::io::DataInputX in(f.body);
  return in.ReadShort();
}

// Skips the two type bytes and reads the rest as a P. The type is not compared with P, so the
// caller must know it from TypeOf or from the frame's position.
template <typename P>
std::unique_ptr<P> As(const FakeCollector::Frame& f) {
  auto p = std::make_unique<P>();
  common::io::DataInputX in(std::span<const uint8_t>(f.body).subspan(2));
  p->Read(in);
  return p;
}

// Takes the project from the eight header bytes after the first two. Used on one-way frames, those
// with code 0x0A.
int64_t OnewayPcode(const FakeCollector::Frame& f) {
  common::io::DataInputX in(std::span<const uint8_t>(f.header).subspan(2, 8));
  return in.ReadLong();
}

// A body that is not a text pack gives an empty list, so a wrong frame shows up as a failed
// comparison and not as a crash.
std::vector<TextRec> TextsOf(const FakeCollector::Frame& f) {
  auto p = common::pack::ToPack(f.body);
  auto* t = dynamic_cast<common::pack::TextPack*>(p.get());
  return t == nullptr ? std::vector<TextRec>{} : t->Records();
}

// Rates need two readings, so the first pass lays the base and the value checks look at frames 3
// to 5, sent by the second.
TEST(TaskNode, ThreePacksToTheOwnProjectWithTheirTexts) {
  Env env;
  TaskNode task(env.Deps());
  ASSERT_TRUE(task.process(1000).ok());
  // Moves the fixture clock in step with the pass times, 1000 and 6000; these 5 s are what the
  // traffic rate is divided by.
  env.fx.Advance(5000);
  env.fx.Write("proc/net/dev", "h1\nh2\neth0: 1001 2 0 0 0 0 0 0 1 1 0 0 0 0 0 0\n");
  // Against the first reading this adds 10 user, 10 system and 80 idle ticks. The ctxt and
  // processes lines are gone, and the pass is still expected to succeed.
  env.fx.Write("proc/stat", "cpu 20 0 20 160 0 0 0 0\ncpu0 20 0 20 160 0 0 0 0\n");
  ASSERT_TRUE(task.process(6000).ok());
  auto frames = env.Frames(6);
  const int16_t want[] = {common::pack::kSMBasePack, common::pack::kSMDiskPerfPack,
                          common::pack::kSMNetPerfPack};
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    // Frames for the own project carry code 0x01; one-way frames carry 0x0A.
    EXPECT_EQ(frames[i].Code1(), 0x01);
    EXPECT_EQ(TypeOf(frames[i]), want[i % 3]);
  }
  auto base = As<common::pack::SMBasePack>(frames[3]);
  EXPECT_EQ(base->GetPCODE(), kPcode);
  EXPECT_EQ(base->GetOID(), kOid);
  // The pack time is the argument given to process, while the epoch time checked below comes from
  // the fixture clock, cut to whole seconds.
  EXPECT_EQ(base->GetTime(), 6000);
  EXPECT_EQ(base->OS, 9);
  EXPECT_EQ(base->IP, 0x0A000002);
  EXPECT_EQ(base->CpuCore.size(), 1u);
  EXPECT_FLOAT_EQ(base->memory->Percent(), 40);
  EXPECT_EQ(base->EpochTime, env.fx.now_ns / 1'000'000'000);
  EXPECT_FLOAT_EQ(env.context->gmem(), 40);
  EXPECT_FLOAT_EQ(base->cpu->Percent(), 20);  // 80 of 100 ticks idle
  EXPECT_FLOAT_EQ(env.context->gcpu(), 20);

  auto disk = As<common::pack::SMDiskPerfPack>(frames[4]);
  ASSERT_EQ(disk->Disk().size(), 1u);
  EXPECT_EQ(disk->Disk()[0].DeviceID, HashStr("/dev/sda1"));
  EXPECT_EQ(disk->Disk()[0].MountOption, HashStr("rw,relatime"));
  EXPECT_EQ(disk->Disk()[0].TotalSpace, 409600);

  auto net = As<common::pack::SMNetPerfPack>(frames[5]);
  ASSERT_EQ(net->Net.size(), 1u);
  EXPECT_EQ(net->Net[0].Desc, HashStr("eth0"));
  EXPECT_DOUBLE_EQ(net->Net[0].TrafficIn, 1600);  // 1000 bytes over 5 s in bits

  // Both passes have queued their texts by now, and this sends them together as one frame, the
  // seventh.
  env.texts->Pass();
  auto all = env.Frames(7);
  EXPECT_EQ(all[6].Code1(), 0x01);
  const std::vector<TextRec> texts = TextsOf(all[6]);
  const std::vector<TextRec> mount = {{21, HashStr("/dev/sda1"), "/dev/sda1"},
                                      {23, HashStr("ext4"), "ext4"},
                                      {22, HashStr("/"), "/"},
                                      {33, HashStr("rw,relatime"), "rw,relatime"}};
  // Each pass queues the mount texts again, so they are expected twice. The interface name comes
  // once, since the first pass has no earlier reading to report eth0 against.
  std::vector<TextRec> expected = mount;
  expected.insert(expected.end(), mount.begin(), mount.end());
  expected.push_back({24, HashStr("eth0"), "eth0"});
  EXPECT_EQ(texts, expected);
  EXPECT_TRUE(env.texts->Projects().empty());
}

// A single pass sends all three own packs first and then the three copies in the same order, so
// frame i + 3 is the copy of frame i.
TEST(TaskNode, OnewayCopiesAndTextsWhenTheNodeNamespaceBelongsToAnotherProject) {
  Env env;
  env.MapNodeNamespace();
  TaskNode task(env.Deps());
  ASSERT_TRUE(task.process(1000).ok());
  auto frames = env.Frames(6);
  for (size_t i = 0; i < 6; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Code1(), i < 3 ? 0x01 : 0x0A);
  }
  // The other project must stand both in the frame header and in the pack itself.
  EXPECT_EQ(OnewayPcode(frames[3]), kOther);
  EXPECT_EQ(As<common::pack::SMBasePack>(frames[3])->GetPCODE(), kOther);
  EXPECT_EQ(As<common::pack::SMDiskPerfPack>(frames[4])->GetPCODE(), kOther);
  EXPECT_EQ(As<common::pack::SMNetPerfPack>(frames[5])->GetPCODE(), kOther);
  // Making the copy must not change the project of the own pack.
  EXPECT_EQ(As<common::pack::SMBasePack>(frames[0])->GetPCODE(), kPcode);

  env.texts->Pass();
  // Six packs, then the own project's texts as frame 6 and the other project's as frame 7.
  auto all = env.Frames(8);
  EXPECT_EQ(all[7].Code1(), 0x0A);
  // Only the mount options (and interface names, none reported on a first pass) go one way.
  EXPECT_EQ(TextsOf(all[7]),
            (std::vector<TextRec>{{33, HashStr("rw,relatime"), "rw,relatime"}}));
}

// A failed processor reading makes process return an error, yet the remaining packs must still go
// out and the memory share must still be updated.
TEST(TaskNode, MissingProcStatSkipsOnlyTheProcessorPack) {
  Env env;
  env.MapNodeNamespace();
  env.fx.Remove("proc/stat");
  // Starting values unlike any reading, so the checks at the end can tell a kept figure (12) from
  // a replaced one (34 becomes 40).
  env.context->SetNodeFigures(12, 34);
  TaskNode task(env.Deps());
  EXPECT_FALSE(task.process(1000).ok());
  // The processor's retries, then the disk reading's one (the fixture has no /proc/diskstats).
  EXPECT_EQ(env.fx.sleeps, osinfo::kCpuRetries + 1);
  // The disk and interface packs go out, to the own project and one way.
  auto frames = env.Frames(4);
  // Frames only records a wrong count and carries on; this stops the test before the indexing
  // below.
  ASSERT_EQ(frames.size(), 4u);
  const int16_t want[] = {common::pack::kSMDiskPerfPack, common::pack::kSMNetPerfPack};
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(frames[i].Code1(), i < 2 ? 0x01 : 0x0A);
    EXPECT_EQ(TypeOf(frames[i]), want[i % 2]);
  }
  auto disk = As<common::pack::SMDiskPerfPack>(frames[0]);
  ASSERT_EQ(disk->Disk().size(), 1u);
  EXPECT_EQ(disk->Disk()[0].TotalSpace, 409600);
  EXPECT_EQ(As<common::pack::SMNetPerfPack>(frames[3])->GetPCODE(), kOther);
  // The processor share keeps its last value; the memory share is current.
  EXPECT_FLOAT_EQ(env.context->gcpu(), 12);
  EXPECT_FLOAT_EQ(env.context->gmem(), 40);
}

// The first pass runs before the namespace is mapped and sends one frame; the second runs after it
// and sends two, the own pack and its copy.
TEST(TaskKubeNode, LongHeaderAndOnewayCopy) {
  Env env;
  TaskKubeNode task(env.Deps());
  task.init();
  ASSERT_TRUE(task.process(2000).ok());
  env.MapNodeNamespace();
  ASSERT_TRUE(task.process(3000).ok());
  auto frames = env.Frames(3);
  EXPECT_EQ(frames[0].Code1(), 0x01);
  EXPECT_EQ(frames[1].Code1(), 0x01);
  EXPECT_EQ(frames[2].Code1(), 0x0A);
  EXPECT_EQ(OnewayPcode(frames[2]), kOther);
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(i);
    ASSERT_EQ(TypeOf(frames[i]), common::pack::kKubeNodePack);
    // Byte 2 is the first one after the pack type.
    EXPECT_EQ(frames[i].body[2], 9);  // the long header
    auto p = As<common::pack::KubeNodePack>(frames[i]);
    EXPECT_EQ(p->GetPCODE(), i == 2 ? kOther : kPcode);
    EXPECT_EQ(p->GetONODE(), HashStr("worker-3"));
    EXPECT_EQ(p->HostIp, 0x0A000002);
    EXPECT_EQ(p->SysCores, 4);
    EXPECT_EQ(p->SysMem, 8589934592);
    EXPECT_EQ(p->ContainerKey, HashStr("abc123"));
    EXPECT_EQ(p->Starttime, 0);
    EXPECT_EQ(p->ListenPort, 0);
  }
}

// Covers two ways a pack leaves the task, a process call and a namespace notification, first
// without and then with another project owning the node namespace.
TEST(TaskAgentInfo, OwnPackNamesAndOnewayCopies) {
  Env env;
  TaskAgentInfo task(env.Deps());
  task.init();
  ASSERT_TRUE(task.process(0).ok());
  // The observer sends nothing while the node namespace is the own project's.
  env.context->observers().NotifyNamespace("kube-system");
  env.texts->Pass();
  auto frames = env.Frames(2);
  ASSERT_EQ(TypeOf(frames[0]), common::pack::kParamPack);
  auto pack = common::pack::ToPack(frames[0].body);
  auto* info = dynamic_cast<common::pack::ParamPack*>(pack.get());
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(info->GetId(), 2);
  EXPECT_EQ(info->GetPCODE(), kPcode);
  EXPECT_EQ(info->GetOID(), kOid);
  // The time comes from the clock in Deps: process was called with 0.
  EXPECT_EQ(info->GetTime(), 1734567890123);
  std::vector<std::string> keys;
  // Collected in the order the pack gives them, so the comparison fixes the order of the keys as
  // well as their names.
  for (auto k = info->Keys(); k->HasMoreElements();) keys.push_back(k->NextString());
  EXPECT_EQ(keys, (std::vector<std::string>{"quorix.version", "quorix.build", "quorix.home",
                                            "quorix.name", "quorix.ip", "quorix.pid", "java.start",
                                            "os.arch", "os.name", "os.cpucore", "os.memory",
                                            "os.release", "sms.starttime"}));
  // The address 0x0A000002 written out byte by byte, highest first.
  EXPECT_EQ(info->GetString("quorix.ip"), "10.0.0.2");
  EXPECT_EQ(info->GetString("os.cpucore"), "4");
  EXPECT_EQ(info->GetString("os.memory"), "8589934592");
  EXPECT_EQ(info->GetString("os.release"), "unknown distribution");
  EXPECT_EQ(info->GetLong("java.start"), 1734567890123);
  // The node name text is filed under the object id itself, while the other two are filed under
  // the hash of their text.
  EXPECT_EQ(TextsOf(frames[1]), (std::vector<TextRec>{{63, HashStr("worker-3"), "worker-3"},
                                                      {13, kOid, "node-1"},
                                                      {60, HashStr("abc123"), "abc123"}}));

  env.MapNodeNamespace();
  ASSERT_TRUE(task.process(0).ok());  // own pack, then the copy for the other project
  env.context->observers().NotifyNamespace("kube-system");
  env.texts->Pass();
  // Two frames from before, two from process, one from the observer and two text frames make 7.
  auto all = env.Frames(7);
  EXPECT_EQ(all[2].Code1(), 0x01);
  EXPECT_EQ(all[3].Code1(), 0x0A);
  EXPECT_EQ(all[4].Code1(), 0x0A);  // the observer's pack
  EXPECT_EQ(OnewayPcode(all[4]), kOther);
  EXPECT_EQ(common::pack::ToPack(all[4].body)->GetPCODE(), kOther);
  EXPECT_EQ(TextsOf(all[5]).size(), 3u);  // own names of the second run
  EXPECT_EQ(all[6].Code1(), 0x0A);        // the observer's names, one way
  EXPECT_EQ(TextsOf(all[6]).size(), 3u);
}

// Shows that a period must be exceeded, not just reached: nothing is sent at 5000 ms, while the
// worker-node packs come at 5001 and again 5001 ms later, at 10002.
TEST(HostTasks, PacksArriveOnTheSchedulerPeriods) {
  Env env;
  std::chrono::steady_clock::time_point mono{};
  // Holds `mono` by reference, so the loop below makes periods pass by assigning to it, without
  // sleeping.
  Scheduler scheduler(Scheduler::Options{.mono = [&] { return mono; }, .now = [] { return 1; }});
  scheduler.Add(kAgentInfoSlot, std::make_unique<TaskAgentInfo>(env.Deps()));
  scheduler.Add(kWorkerNodeSlot, std::make_unique<TaskNode>(env.Deps()));
  scheduler.Add(kKubeNodeSlot, std::make_unique<TaskKubeNode>(env.Deps()));
  scheduler.InitAll();
  using common::pack::kKubeNodePack, common::pack::kParamPack, common::pack::kSMBasePack,
      common::pack::kSMDiskPerfPack, common::pack::kSMNetPerfPack;
  struct Step {
    std::chrono::milliseconds at;
    std::vector<int16_t> types;
  } steps[] = {
      {0ms, {kParamPack, kSMBasePack, kSMDiskPerfPack, kSMNetPerfPack, kKubeNodePack}},
      {5000ms, {}},
      {5001ms, {kSMBasePack, kSMDiskPerfPack, kSMNetPerfPack}},
      {10002ms, {kSMBasePack, kSMDiskPerfPack, kSMNetPerfPack, kKubeNodePack}},
  };
  // Frames counts from the start, so this marks where a step's own frames begin. It goes 5, 5, 8,
  // 12 over the four steps.
  size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.at.count());
    mono = std::chrono::steady_clock::time_point{} + step.at;
    scheduler.Tick();
    auto frames = env.Frames(seen + step.types.size());
    std::vector<int16_t> types;
    for (size_t i = seen; i < frames.size(); ++i) types.push_back(TypeOf(frames[i]));
    EXPECT_EQ(types, step.types);
    seen = frames.size();
  }
}

}  // namespace
}  // namespace agent::counter
