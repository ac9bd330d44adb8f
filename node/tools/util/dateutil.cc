/*
 * Supplies the current time and a shared UTC helper to free functions that wrap it. Time comes
 * from the system clock until the synchronized clock starts; from then on a detached thread stores
 * it in an atomic that readers load. Starting happens at most once per process and is never
 * undone.
 */
#include "node/tools/util/dateutil.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>

namespace tools::util {

namespace {

constexpr int64_t kUtcBaseTime = 946'684'800'000;

std::atomic<bool> sync_running{false};
std::atomic<int64_t> sync_time_millis{0};
std::atomic<int64_t> last_sync_time{0};

int64_t SystemClockMillis() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// The 1 ms ticker: ticks it is too slow to take are dropped, as a ticker's are.
void Tick() {
  auto next = std::chrono::steady_clock::now();
  for (;;) {
    // Deadlines advance by a fixed step, not from the moment of waking, so small delays do not add
    // up.
    next += std::chrono::milliseconds(1);
    std::this_thread::sleep_until(next);
    auto now = std::chrono::steady_clock::now();
    // Waking 5 ms late moves the schedule to now instead of firing several ticks in a row to catch
    // up.
    if (now - next > std::chrono::milliseconds(1)) next = now;
    int64_t tick = SystemClockMillis();
    sync_time_millis.store(tick);
    if (last_sync_time.load() + 5000 < tick) {
      int64_t fresh = SystemClockMillis();
      last_sync_time.store(fresh);
      sync_time_millis.store(fresh);
    }
  }
}

}  // namespace

const DateTimeHelper& UtcHelper() {
  // Never deleted, so references to it stay valid even while static objects are destroyed at exit.
  static const DateTimeHelper* helper = new DateTimeHelper(kUtcBaseTime);
  return *helper;
}

const DateTimeHelper& GetDateTimeHelper(std::string_view) { return UtcHelper(); }

int64_t SystemNow() { return sync_running.load() ? sync_time_millis.load() : SystemClockMillis(); }

int64_t Now() { return SystemNow(); }

bool IsSyncTime() { return sync_running.load(); }

void StartSyncTime() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The time is stored before the flag is set; a reader that sees the flag would otherwise get
    // the initial 0.
    int64_t now = SystemClockMillis();
    sync_time_millis.store(now);
    last_sync_time.store(now);
    sync_running.store(true);
    // The clock runs until the process ends.
    std::thread(Tick).detach();
  });
}

bool StartSyncTimeFromEnv() {
  const char* mode = std::getenv("QUORIX_DATETIME_MODE");
  // Null is tested before the pointer is read. The clock may already run through a direct
  // StartSyncTime call, hence the query instead of false.
  if (mode == nullptr || *mode == '\0' || std::string_view(mode) == "default") return IsSyncTime();
  StartSyncTime();
  return true;
}

std::string TimeStampNow() { return UtcHelper().timestamp(Now()); }

std::string YYYYMMDD(int64_t t) { return UtcHelper().yyyymmdd(t); }

int64_t GetDateUnit(int64_t t) { return UtcHelper().getDateUnit(t); }

int64_t GetDateUnitNow() { return GetDateUnit(Now()); }

int64_t GetYmdTime(std::string_view yyyymmdd) { return UtcHelper().getYmdTime(yyyymmdd); }

}  // namespace tools::util
