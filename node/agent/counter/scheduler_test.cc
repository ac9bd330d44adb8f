/*
 * Drives the scheduler with fake tasks that write their calls into a journal. All tests but the
 * last move the clocks by hand, call Tick themselves and take the journal to see which tasks ran
 * and in what order, so due times are exact. The last one starts the real thread and waits on the
 * journal's condition variable until enough calls have come in.
 */
#include "node/agent/counter/scheduler.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/support/logcapture/captured_lines.h"

namespace agent::counter {
namespace {

using std::chrono::milliseconds;
using std::chrono::steady_clock;

// Records every call into one shared journal.
struct Journal {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> calls;
  std::vector<int64_t> times;

  // A negative `now` marks a call without a time, such as init.
  void Note(const std::string& what, int64_t now = -1) {
    std::lock_guard lock(mu);
    calls.push_back(what);
    if (now >= 0) times.push_back(now);
    cv.notify_all();
  }
};

class FakeTask : public Task {
 public:
  enum class Fail { kNone, kError, kThrow, kBadAlloc };
  FakeTask(std::string name, int32_t interval, Journal& j, Fail fail = Fail::kNone)
      : name_(std::move(name)), interval_(interval), j_(j), fail_(fail) {}

  void init() override { j_.Note("init " + name_); }
  int32_t interval() const override { return interval_; }
  base::Status process(int64_t now) override {
    // Noted before the failure is played, so a failing pass shows up in the journal as well.
    j_.Note(name_, now);
    switch (fail_) {
      case Fail::kError: return base::Error("boom");
      case Fail::kThrow: throw std::runtime_error("thrown");
      case Fail::kBadAlloc: throw std::bad_alloc();
      case Fail::kNone: break;
    }
    return base::Ok();
  }

 private:
  std::string name_;
  int32_t interval_;
  Journal& j_;
  Fail fail_;
};

// A scheduler on hand-moved clocks.
struct Rig {
  steady_clock::time_point mono = steady_clock::time_point() + std::chrono::hours(1);
  int64_t agent = 1'700'000'000'000;
  // Declared before `s`, because the tasks that `s` owns refer to it and must go first.
  Journal j;
  // Both clocks read the fields through `this` at each tick, so changing a field is enough to move
  // time.
  Scheduler s{Scheduler::Options{.mono = [this] { return mono; }, .now = [this] { return agent; }}};

  void AddTable(FakeTask::Fail container_fail = FakeTask::Fail::kNone) {
    // Added out of order on purpose: the slot decides the place.
    s.Add(kKubeNodeSlot, std::make_unique<FakeTask>("kubeNode", 10, j));
    s.Add(kWorkerNodeSlot, std::make_unique<FakeTask>("workerNode", 5, j));
    s.Add(kContainerSlot, std::make_unique<FakeTask>("container", 5, j, container_fail));
    s.Add(kAgentInfoSlot, std::make_unique<FakeTask>("agentInfo", 86400, j));
  }
  void Advance(int64_t ms) {
    mono += milliseconds(ms);
    agent += ms;
  }
  std::vector<std::string> Take() {
    std::lock_guard lock(j.mu);
    auto out = std::move(j.calls);
    j.calls.clear();
    return out;
  }
};

TEST(Scheduler, InitsInInitOrderAndFirstTickRunsAllInTableOrder) {
  Rig r;
  r.AddTable();
  EXPECT_EQ(r.s.Names(),
            (std::vector<std::string>{"agentInfo", "container", "workerNode", "kubeNode"}));
  r.s.InitAll();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"init container", "init agentInfo",
                                                "init kubeNode", "init workerNode"}));
  r.s.Tick();
  EXPECT_EQ(r.Take(),
            (std::vector<std::string>{"agentInfo", "container", "workerNode", "kubeNode"}));
  // Every task of one tick gets the same agent time.
  EXPECT_EQ(r.j.times, std::vector<int64_t>(4, r.agent));
}

// All tasks start at 0. At 5000 ms the 5 s tasks are exactly at their limit and wait; at 5100 they
// run. At 10100 they are again just 5000 behind, while kubeNode with its 10 s is 10100 behind and
// runs alone. At 10200 the pair is due once more.
TEST(Scheduler, RunsOnlyWhenStrictlyMoreThanTheIntervalHasPassed) {
  Rig r;
  r.AddTable();
  r.s.Tick();
  r.Take();
  r.Advance(5000);
  r.s.Tick();
  EXPECT_TRUE(r.Take().empty());
  r.Advance(100);
  r.s.Tick();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"container", "workerNode"}));
  r.Advance(5000);
  r.s.Tick();
  EXPECT_EQ(r.Take(), std::vector<std::string>{"kubeNode"});
  r.Advance(100);
  r.s.Tick();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"container", "workerNode"}));
}

TEST(Scheduler, FailedPassIsLoggedOnceAndWaitsItsFullInterval) {
  struct Case {
    FakeTask::Fail fail;
    std::string line;
  } cases[] = {
      {FakeTask::Fail::kError, "Error Task boom"},
      {FakeTask::Fail::kThrow, "Error Task thrown"},
      {FakeTask::Fail::kBadAlloc, "Error Task out of memory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    tests::support::CapturedLines log(tests::support::CaptureOptions{.date_prefix = false});
    Rig r;
    r.AddTable(c.fail);
    r.s.Tick();
    // The failure does not stop the tasks after it.
    EXPECT_EQ(r.Take(),
              (std::vector<std::string>{"agentInfo", "container", "workerNode", "kubeNode"}));
    EXPECT_EQ(log.Lines(), std::vector<std::string>{c.line});
    r.Advance(100);
    r.s.Tick();
    EXPECT_TRUE(r.Take().empty());
    r.Advance(5000);
    r.s.Tick();
    EXPECT_EQ(r.Take(), (std::vector<std::string>{"container", "workerNode"}));
    // The second line belongs to the second pass; the tick after 100 ms added none.
    EXPECT_EQ(log.Lines().size(), 2u);
  }
}

TEST(Scheduler, AgentClockJumpsNeitherPauseNorHurryTheTasks) {
  Rig r;
  r.AddTable();
  r.s.Tick();
  r.Take();
  // The collector offset moves the agent clock an hour back, then a day ahead.
  r.agent -= 3'600'000;
  // Advance moves the agent clock too, which now stands 3,594,900 ms before the first tick while
  // the monotonic one is 5100 ms past it.
  r.Advance(5100);
  r.s.Tick();
  EXPECT_EQ(r.Take(), (std::vector<std::string>{"container", "workerNode"}));
  r.agent += 86'400'000;
  // By agent time the 5 s and 10 s tasks would be due now; by monotonic time container is 100 ms
  // and kubeNode 5200 ms past its last start.
  r.Advance(100);
  r.s.Tick();
  EXPECT_TRUE(r.Take().empty());
}

TEST(Scheduler, StartedTaskInitsThenTicksUntilDestroyed) {
  Journal j;
  {
    // With a null `now`, Tick falls back to dateutil::Now.
    Scheduler s(Scheduler::Options{.tick = milliseconds(1), .now = nullptr});
    // Interval 0 makes the task due as soon as the monotonic clock has moved at all.
    s.Add(kContainerSlot, std::make_unique<FakeTask>("container", 0, j));
    s.Start();
    // Declared after `s`, so the mutex is released before the destructor joins a thread that may
    // be waiting for it in Note.
    std::unique_lock lock(j.mu);
    ASSERT_TRUE(j.cv.wait_for(lock, std::chrono::seconds(10), [&] { return j.calls.size() >= 3; }));
    EXPECT_EQ(j.calls[0], "init container");
    EXPECT_EQ(j.calls[1], "container");
  }
}

}  // namespace
}  // namespace agent::counter
