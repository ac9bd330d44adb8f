#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

#include "base/result.h"
#include "platform/http/router.h"

namespace nodeprobe::handler {

// Wraps a profiler handler: on every request `enabled` is asked, and while it says false the
// request gets the standard not-found answer.
platform::http::Handler PprofGuard(std::function<bool()> enabled, platform::http::Handler handler);

// The process's arguments separated by NUL bytes, as plain text.
void PprofCmdline(platform::http::Request& req, platform::http::Response& res);

inline constexpr int kDefaultProfileSeconds = 30;
inline constexpr int kMaxProfileSeconds = 600;
// A profile that grew past this is refused rather than held in memory.
inline constexpr size_t kMaxProfileBytes = 64 << 20;

// The query key `seconds`: kDefaultProfileSeconds when absent or empty, else a decimal number
// from 1 to kMaxProfileSeconds; anything else fails with a message for the caller.
[[nodiscard]] base::Result<int> ProfileSeconds(const platform::http::Request& req);
// Samples the CPU of the whole process for `duration` and returns the profile in the legacy
// binary format that pprof reads. The profiler is stopped on every way out. REQUIRES: no other
// profile is being taken (PprofProfile holds the one-at-a-time lock).
[[nodiscard]] base::Result<std::string> TakeCpuProfile(std::chrono::milliseconds duration);

// A CPU profile over `seconds` as application/octet-stream; blocks its worker for that long.
// 400 for a bad `seconds`, 409 while another profile is being taken, 500 when the profiler
// fails.
void PprofProfile(platform::http::Request& req, platform::http::Response& res);
// pprof's symbol protocol: without addresses, "num_symbols: N\n" (0 when the program has no
// symbol table); with "+"-separated hexadecimal addresses in the body (POST) or else the query,
// one line "0x<address>\t<function>\n" per address that names a function. 400 for a word that
// is not an address.
void PprofSymbol(platform::http::Request& req, platform::http::Response& res);
// The execution trace, which only a managed runtime can produce: 501 with a one-line reason.
void PprofTrace(platform::http::Request& req, platform::http::Response& res);
// Everything below "/debug/pprof/": the index for the bare prefix, "heap" as the allocator's
// malloc_info report, "goroutine" as the thread stack dump, 501 for the other runtime profiles
// and 404 "Unknown profile" for names that are none.
void PprofIndex(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
