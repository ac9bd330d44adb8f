/*
 * Runs the tasks on one thread: Start launches Run, which inits them and then alternates Tick with
 * a sleep that a stop request cuts short. Add keeps the entries sorted by slot order, so a tick is
 * a plain walk through them. What a task throws is caught and logged around that one call, so the
 * tasks after it still run.
 */
#include "node/agent/counter/scheduler.h"

#include <algorithm>
#include <exception>
#include <new>

#include "node/agent/session/plain_log.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

namespace {

template <typename F>
void Guarded(const char* what, F&& f) {
  // bad_alloc has to come first: it derives from std::exception, whose handler would log the
  // library's own wording.
  try {
    f();
  } catch (const std::bad_alloc&) {
    session::LogLine("Error", what, "out of memory");
  } catch (const std::exception& e) {
    session::LogLine("Error", what, e.what());
  } catch (...) {
    session::LogLine("Error", what, "unknown exception");
  }
}

}  // namespace

Scheduler::Scheduler(Options options) : options_(std::move(options)) {}

Scheduler::~Scheduler() {
  if (task_.joinable()) {
    task_.request_stop();
    sleep_cv_.notify_all();
    task_.join();
  }
}

void Scheduler::Add(TaskSlot slot, std::unique_ptr<Task> task) {
  std::lock_guard lock(mu_);
  auto same = std::find_if(entries_.begin(), entries_.end(),
                           [&](const Entry& e) { return e.slot.order == slot.order; });
  if (same != entries_.end()) entries_.erase(same);
  auto at = std::find_if(entries_.begin(), entries_.end(),
                         [&](const Entry& e) { return e.slot.order > slot.order; });
  entries_.insert(at, Entry{slot, std::move(task), std::nullopt});
}

void Scheduler::InitAll() {
  std::vector<Entry*> by_init;
  {
    std::lock_guard lock(mu_);
    for (Entry& e : entries_) by_init.push_back(&e);
  }
  std::sort(by_init.begin(), by_init.end(),
            [](const Entry* a, const Entry* b) { return a->slot.init_order < b->slot.init_order; });
  for (Entry* e : by_init) Guarded("Task", [&] { e->task->init(); });
}

void Scheduler::RunEntry(Entry& e, int64_t now) {
  Guarded("Task", [&] {
    base::Status s = e.task->process(now);
    if (!s.ok()) session::LogLine("Error", "Task", s.error());
  });
}

void Scheduler::Tick() {
  const int64_t now = options_.now ? options_.now() : agentlib::dateutil::Now();
  const auto mono = options_.mono();
  std::lock_guard lock(mu_);
  for (Entry& e : entries_) {
    const auto period = std::chrono::milliseconds(int64_t{e.task->interval()} * 1000);
    // A start exactly one interval back is not yet due: at 5 s, 5000 ms is skipped and 5100 ms
    // runs.
    if (e.last_start.has_value() && mono - *e.last_start <= period) continue;
    // Set before the pass, so a failing one waits its period too and the pass's own duration
    // counts towards it.
    e.last_start = mono;
    RunEntry(e, now);
  }
}

void Scheduler::Run(std::stop_token stop) {
  InitAll();
  while (!stop.stop_requested()) {
    Tick();
    std::unique_lock lock(sleep_mu_);
    // The predicate stays false, so only the timeout or a stop request ends the wait.
    sleep_cv_.wait_for(lock, stop, options_.tick, [] { return false; });
  }
}

void Scheduler::Start() {
  task_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

std::vector<std::string> Scheduler::Names() const {
  std::lock_guard lock(mu_);
  std::vector<std::string> out;
  for (const Entry& e : entries_) out.emplace_back(e.slot.name);
  return out;
}

}  // namespace agent::counter
