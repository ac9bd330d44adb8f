/*
 * Keeps one process-wide clock offset in an atomic and adds it to the system time; relaxed order
 * is enough because the offset guards no other data.
 */
#include "node/agentlib/dateutil/dateutil.h"

#include <atomic>

#include "common/util/dateutil.h"

namespace agentlib::dateutil {

namespace {
std::atomic<int64_t> delta{0};
}  // namespace

int64_t Now() { return common::util::dateutil::SystemNow() + delta.load(std::memory_order_relaxed); }

// Integer division drops the milliseconds: 1234567 becomes 1234000.
int64_t SysNow() { return common::util::dateutil::SystemNow() / 1000 * 1000; }

int64_t Delta() { return delta.load(std::memory_order_relaxed); }

void SetDelta(int64_t delta_ms) { delta.store(delta_ms, std::memory_order_relaxed); }

}  // namespace agentlib::dateutil
