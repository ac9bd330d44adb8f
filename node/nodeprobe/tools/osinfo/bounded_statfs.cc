#include "node/nodeprobe/tools/osinfo/bounded_statfs.h"

#include <sys/statfs.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace nodeprobe::osinfo {

using Clock = std::chrono::steady_clock;

struct BoundedStatfs::Shared {
  StatfsCall call;
  std::mutex mu;
  std::set<std::string> stuck;  // guarded by mu: paths whose abandoned call has not returned
};

namespace {

// One Run: the paths, their outcomes and the position of the helper thread that works on them.
struct Batch {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::string> paths;
  std::vector<StatfsOutcome> out;  // guarded by mu
  std::vector<bool> skip;          // guarded by mu: stuck before this run
  size_t next = 0;                 // guarded by mu: the path being asked, or the next one
  Clock::time_point started;       // guarded by mu: when `next` was started
  uint64_t generation = 0;         // guarded by mu: a helper of another generation was given up
};

StatfsOutcome Outcome(base::Result<FsStats> r) {
  StatfsOutcome o;
  if (r.ok()) {
    o.kind = StatfsOutcome::Kind::kOk;
    o.stats = *r;
  } else {
    o.kind = StatfsOutcome::Kind::kFailed;
    o.error = r.error();
  }
  return o;
}

// The helper: asks the paths from `next` on until the batch ends or gives it up.
void Work(std::shared_ptr<Batch> batch, std::shared_ptr<BoundedStatfs::Shared> shared,
          uint64_t generation) {
  std::unique_lock lock(batch->mu);
  while (batch->generation == generation && batch->next < batch->paths.size()) {
    const size_t i = batch->next;
    if (batch->skip[i]) {
      ++batch->next;
      continue;
    }
    batch->started = Clock::now();
    const std::string path = batch->paths[i];
    lock.unlock();
    StatfsOutcome o = Outcome(shared->call(path));
    lock.lock();
    if (batch->generation != generation) {
      std::lock_guard stuck_lock(shared->mu);
      shared->stuck.erase(path);
      return;
    }
    batch->out[i] = std::move(o);
    ++batch->next;
  }
  batch->cv.notify_all();
}

void StartHelper(const std::shared_ptr<Batch>& batch,
                 const std::shared_ptr<BoundedStatfs::Shared>& shared, uint64_t generation) {
  // Detached: a helper stuck in the kernel cannot be joined, and owns what it touches.
  std::thread(Work, batch, shared, generation).detach();
}

}  // namespace

base::Result<FsStats> Statfs(const std::string& path) {
  struct statfs st {};
  if (::statfs(path.c_str(), &st) != 0) {
    return base::Error("statfs " + path + ": " + std::strerror(errno));
  }
  return FsStats{static_cast<int64_t>(st.f_bsize), st.f_blocks, st.f_bfree, st.f_bavail,
                 st.f_files, st.f_ffree};
}

BoundedStatfs::BoundedStatfs(StatfsCall call) : shared_(std::make_shared<Shared>()) {
  shared_->call = std::move(call);
}

std::vector<StatfsOutcome> BoundedStatfs::Run(const std::vector<std::string>& paths,
                                              std::chrono::milliseconds limit) const {
  auto batch = std::make_shared<Batch>();
  batch->paths = paths;
  batch->out.resize(paths.size());
  batch->skip.resize(paths.size());
  {
    std::lock_guard lock(shared_->mu);
    for (size_t i = 0; i < paths.size(); ++i) batch->skip[i] = shared_->stuck.contains(paths[i]);
  }
  if (paths.empty()) return {};
  std::unique_lock lock(batch->mu);
  batch->started = Clock::now();
  StartHelper(batch, shared_, batch->generation);
  while (batch->next < paths.size()) {
    const size_t at = batch->next;
    const Clock::time_point deadline = batch->started + limit;
    // The helper wakes the caller only at its end; at each deadline the caller looks whether
    // the path it waited on is still being asked.
    if (batch->cv.wait_until(lock, deadline, [&] { return batch->next != at; })) continue;
    {
      std::lock_guard stuck_lock(shared_->mu);
      shared_->stuck.insert(paths[at]);
    }
    ++batch->generation;
    ++batch->next;
    batch->started = Clock::now();
    if (batch->next < paths.size()) StartHelper(batch, shared_, batch->generation);
  }
  return std::move(batch->out);
}

}  // namespace nodeprobe::osinfo
