#include "node/nodeprobe/handler/pprof.h"

#include <malloc.h>
#include <stdio.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string_view>

#include "node/nodeprobe/handler/stack_dump.h"

namespace nodeprobe::handler {

namespace {

using platform::http::Request;
using platform::http::Response;

constexpr std::string_view kPrefix = "/debug/pprof/";

void NotAvailable(Response& res, std::string_view what) {
  platform::http::Fail(
      res, 501,
      std::string(what) +
          " needs a managed runtime's profiler and is not available in this program");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

void Heap(Response& res) {
  char* data = nullptr;
  size_t size = 0;
  FILE* out = open_memstream(&data, &size);
  if (out == nullptr || malloc_info(0, out) != 0) {
    if (out != nullptr) fclose(out);
    std::free(data);
    platform::http::Fail(res, 500, "malloc_info failed");
    return;
  }
  fclose(out);
  res.status = 200;
  res.SetHeader("Content-Type", "text/xml; charset=utf-8");
  res.body.assign(data, size);
  std::free(data);
}

void Index(Response& res) {
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body =
      "/debug/pprof/\n"
      "\n"
      "cmdline\tthe command line of this program, arguments separated by NUL\n"
      "goroutine\tthe call stacks of every thread (also at /debug/goroutine)\n"
      "heap\tthe allocator's state (glibc malloc_info, XML)\n"
      "\n"
      "not available (501): profile, symbol, trace, allocs, block, mutex, threadcreate\n";
}

}  // namespace

platform::http::Handler PprofGuard(std::function<bool()> enabled, platform::http::Handler handler) {
  return [enabled = std::move(enabled), handler = std::move(handler)](Request& req, Response& res) {
    if (!enabled()) return platform::http::NotFound(res);
    handler(req, res);
  };
}

void PprofCmdline(Request&, Response& res) {
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string args((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (!args.empty() && args.back() == '\0') args.pop_back();
  res.status = 200;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = std::move(args);
}

void PprofProfile(Request&, Response& res) { NotAvailable(res, "profile: a CPU profile"); }
void PprofSymbol(Request&, Response& res) { NotAvailable(res, "symbol: symbol look-up"); }
void PprofTrace(Request&, Response& res) { NotAvailable(res, "trace: an execution trace"); }

void PprofIndex(Request& req, Response& res) {
  const std::string_view name = std::string_view(req.path).substr(kPrefix.size());
  if (name.empty()) return Index(res);
  if (name == "heap") return Heap(res);
  if (name == "goroutine") return StackDumpHandler(req, res);
  for (const std::string_view runtime_only : {"allocs", "block", "mutex", "threadcreate"}) {
    if (name == runtime_only) return NotAvailable(res, std::string(name) + ": this profile");
  }
  platform::http::Fail(res, 404, "Unknown profile\n");
  res.SetHeader("X-Content-Type-Options", "nosniff");
}

}  // namespace nodeprobe::handler
