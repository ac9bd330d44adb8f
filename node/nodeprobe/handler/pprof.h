#pragma once

#include <functional>

#include "platform/http/router.h"

namespace nodeprobe::handler {

// Wraps a profiler handler: on every request `enabled` is asked, and while it says false the
// request gets the standard not-found answer.
platform::http::Handler PprofGuard(std::function<bool()> enabled, platform::http::Handler handler);

// The process's arguments separated by NUL bytes, as plain text.
void PprofCmdline(platform::http::Request& req, platform::http::Response& res);
// The profiles that only a managed runtime can produce (CPU profile, symbol look-up, execution
// trace): 501 with a one-line reason.
void PprofProfile(platform::http::Request& req, platform::http::Response& res);
void PprofSymbol(platform::http::Request& req, platform::http::Response& res);
void PprofTrace(platform::http::Request& req, platform::http::Response& res);
// Everything below "/debug/pprof/": the index for the bare prefix, "heap" as the allocator's
// malloc_info report, "goroutine" as the thread stack dump, 501 for the other runtime profiles
// and 404 "Unknown profile" for names that are none.
void PprofIndex(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
