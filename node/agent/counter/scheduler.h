#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "node/agent/counter/task.h"

namespace agent::counter {

// A place in the scheduler's fixed table: the task's name, its place in the run order and its
// place in the order of the init calls.
struct TaskSlot {
  const char* name;
  int order;
  int init_order;
};

inline constexpr TaskSlot kAgentInfoSlot{"agentInfo", 1, 2};
inline constexpr TaskSlot kContainerSlot{"container", 2, 1};
inline constexpr TaskSlot kWorkerNodeSlot{"workerNode", 3, 4};
inline constexpr TaskSlot kKubeNodeSlot{"kubeNode", 4, 3};

// Runs the measuring tasks at their periods on one task: every tick takes the agent clock once
// and runs, in table order, each task that has never run or whose last start lies strictly
// more than its interval behind. Periods are measured on a monotonic clock, so a jump of the
// agent clock never pauses or hurries a task; `process` still gets the agent clock. A failed
// or throwing pass is logged ("Error Task <text>") and not repeated before its next period.
// Thread-safe.
class Scheduler {
 public:
  struct Options {
    std::chrono::milliseconds tick{100};
    std::function<std::chrono::steady_clock::time_point()> mono = std::chrono::steady_clock::now;
    // The agent clock (Unix milliseconds plus the collector offset).
    std::function<int64_t()> now;
  };

  explicit Scheduler(Options options);
  // Stops the task, if started, and waits for it.
  ~Scheduler();
  Scheduler(const Scheduler&) = delete;
  Scheduler& operator=(const Scheduler&) = delete;

  // A slot taken twice keeps the later task. Tasks added after Start are not init'ed.
  void Add(TaskSlot slot, std::unique_ptr<Task> task);

  // Calls every task's init in init order.
  void InitAll();
  // One tick at the clocks' current readings.
  void Tick();
  // Starts the task: InitAll, then a tick every Options::tick until the scheduler goes.
  // REQUIRES: called at most once.
  void Start();

  // The names in run order.
  std::vector<std::string> Names() const;

 private:
  struct Entry {
    TaskSlot slot;
    std::unique_ptr<Task> task;
    std::optional<std::chrono::steady_clock::time_point> last_start;
  };

  void Run(std::stop_token stop);
  void RunEntry(Entry& e, int64_t now);

  const Options options_;
  mutable std::mutex mu_;        // guards entries_ against Names while ticks run
  std::vector<Entry> entries_;   // in run order
  std::mutex sleep_mu_;
  std::condition_variable_any sleep_cv_;
  std::jthread task_;
};

}  // namespace agent::counter
