/*
 * Serves wall-clock milliseconds through one process-wide atomic pointer, which is null while the
 * system clock is in use.
 */
#include "common/util/dateutil.h"

#include <time.h>

namespace common::util::dateutil {

namespace {

std::atomic<const Clock*> installed_clock{nullptr};

}  // namespace

int64_t SystemNow() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  const int64_t ns = static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
  return ns / 1000000;
}

int64_t Now() {
  // The acquire load pairs with SetClock's release store, so a clock's construction is visible
  // before its Now() runs.
  const Clock* clock = installed_clock.load(std::memory_order_acquire);
  return clock != nullptr ? clock->Now() : SystemNow();
}

void SetClock(const Clock* clock) { installed_clock.store(clock, std::memory_order_release); }

}  // namespace common::util::dateutil
