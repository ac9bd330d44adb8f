#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "node/tools/util/date_time_helper.h"

namespace tools::util {

// The UTC helper, built on first use. Thread-safe.
const DateTimeHelper& UtcHelper();
// The helper of a zone: the empty name and "UTC" give UTC. Zones are not loaded: any other name
// also gives the UTC helper, since these programs ask for UTC only. Thread-safe.
const DateTimeHelper& GetDateTimeHelper(std::string_view zone);

// Current Unix ms: the synchronized clock's value once it runs, else the system clock.
int64_t SystemNow();
int64_t Now();
bool IsSyncTime();
// Starts the synchronized clock: a task that refreshes its value every millisecond and re-reads
// the system clock when more than 5 s have passed since the last reading. Later calls do nothing.
void StartSyncTime();
// Starts the synchronized clock when QUORIX_DATETIME_MODE is set, non-empty and not "default";
// returns whether it runs. nodeprobe and diagtool call it first thing in main.
bool StartSyncTimeFromEnv();

std::string TimeStampNow();
std::string YYYYMMDD(int64_t t);
int64_t GetDateUnit(int64_t t);
int64_t GetDateUnitNow();
int64_t GetYmdTime(std::string_view yyyymmdd);

}  // namespace tools::util
