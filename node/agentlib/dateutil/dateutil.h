#pragma once

#include <cstdint>

namespace agentlib::dateutil {

// The agent's clock: wall-clock Unix milliseconds plus the collector clock offset. Every time
// stamp of a record uses it. Thread-safe.
int64_t Now();

// Wall-clock Unix milliseconds of the current whole second, without the offset.
int64_t SysNow();

// The collector clock offset in milliseconds; only the session's receiver changes it.
int64_t Delta();
void SetDelta(int64_t delta_ms);

}  // namespace agentlib::dateutil
