/*
 * Tests the CPU profile and symbol handlers, partly over a real local server and partly by direct
 * calls. The main profile test keeps a thread busy, takes a one-second profile, decodes it with
 * Parse and looks for the busy function by name, which ties the profile and the symbolizer
 * together. The other tests cover refusal of a second profile, the accepted range of seconds and
 * the symbol protocol. The profiler is shared by the whole process, so the profile tests check
 * that it is off again when they finish.
 */
#include "node/nodeprobe/handler/pprof.h"

#include <fmt/format.h>
#include <gperftools/profiler.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "node/nodeprobe/handler/symbolizer.h"
#include "platform/http/test_fetch.h"

namespace nodeprobe::handler {
namespace {

using platform::http::testing::Fetch;
using platform::http::testing::TestServer;

// Volatile makes each store a side effect, so the compiler cannot drop the arithmetic that burns
// the CPU.
volatile uint64_t g_sink;

// Kept out of line so that the samples fall into a function with this name, which the test
// searches for.
__attribute__((noinline)) void BurnCpuUntil(const std::atomic<bool>& stop) {
  uint64_t x = 1;
  while (!stop.load(std::memory_order_relaxed)) {
    for (int i = 0; i < 100000; ++i) x = x * 6364136223846793005u + 1442695040888963407u;
    g_sink = x;
  }
}

// Only its address and symbol name matter; the tests do not call it.
__attribute__((noinline)) int SymbolTarget(int x) { return x * 3 + static_cast<int>(g_sink); }

// The legacy CPU profile as its readers take it apart: 64-bit little-endian slots.
struct LegacyProfile {
  std::vector<uint64_t> header;
  uint64_t samples = 0;
  std::vector<std::vector<uint64_t>> stacks;
  bool trailer = false;
  std::string maps;
};

// Five header slots are followed by records of count, depth and that many addresses. The slots 4,
// 2, a, b add 4 samples and one stack of two addresses, and move i on by 4. The record 0, 1, 0
// ends the list, and the text after it is the memory map. Input that is cut short returns what was
// read, with trailer still false.
LegacyProfile Parse(const std::string& bytes) {
  LegacyProfile p;
  const size_t slots = bytes.size() / 8;
  auto slot = [&](size_t i) {
    uint64_t v;
    // Copied because the string's bytes need not be aligned or typed for a direct uint64_t read.
    std::memcpy(&v, bytes.data() + 8 * i, 8);
    return v;
  };
  if (slots < 5) return p;
  for (size_t i = 0; i < 5; ++i) p.header.push_back(slot(i));
  size_t i = 5;
  while (i + 2 <= slots) {
    const uint64_t count = slot(i);
    const uint64_t depth = slot(i + 1);
    if (i + 2 + depth > slots) break;
    if (count == 0 && depth == 1 && slot(i + 2) == 0) {
      p.trailer = true;
      p.maps = bytes.substr(8 * (i + 3));
      break;
    }
    p.samples += count;
    p.stacks.emplace_back();
    for (uint64_t k = 0; k < depth; ++k) p.stacks.back().push_back(slot(i + 2 + k));
    i += 2 + depth;
  }
  return p;
}

TEST(PprofProfile, SamplesTheBusyThreadInTheLegacyFormat) {
  TestServer server({}, PprofProfile);
  std::atomic<bool> stop{false};
  // The profiler's timer runs on consumed CPU time by default, so a process that only sleeps would
  // yield hardly any samples.
  std::thread busy([&] { BurnCpuUntil(stop); });
  const auto a = Fetch(server.port(), "GET", "/debug/pprof/profile?seconds=1");
  stop = true;
  busy.join();

  EXPECT_EQ(ProfilingIsEnabledForAllThreads(), 0);
  ASSERT_EQ(a.status, 200) << a.body;
  EXPECT_EQ(a.Header("Content-Type"), "application/octet-stream");
  const LegacyProfile p = Parse(a.body);
  ASSERT_EQ(p.header.size(), 5u);
  EXPECT_EQ(p.header[0], 0u);
  EXPECT_EQ(p.header[1], 3u);
  EXPECT_EQ(p.header[2], 0u);
  EXPECT_GT(p.header[3], 0u) << "sampling period in microseconds";
  EXPECT_EQ(p.header[4], 0u);
  ASSERT_TRUE(p.trailer);
  // Far below the profiler's usual rate of 100 samples a second, which leaves room for a loaded
  // machine.
  EXPECT_GE(p.samples, 5u) << "a second of one busy thread";
  // Readers need the memory map to relate addresses to binaries; "r-xp" marks a mapping that holds
  // executable code.
  EXPECT_NE(p.maps.find("r-xp"), std::string::npos) << p.maps;

  bool burn_seen = false;
  for (const auto& stack : p.stacks) {
    for (const uint64_t pc : stack) {
      const auto name = ProcessSymbolizer().FunctionName(reinterpret_cast<const void*>(pc));
      // One matching frame in one stack is enough, since samples may also come from other threads.
      burn_seen = burn_seen || name.find("BurnCpuUntil") != std::string::npos;
    }
  }
  EXPECT_TRUE(burn_seen);
}

TEST(PprofProfile, RefusesASecondProfileWhileOneRuns) {
  struct Case {
    const char* holder;
    std::function<void()> start;
    std::function<void()> finish;
  };
  // Lives outside the cases because one callback starts the thread and another joins it.
  std::thread request;
  const Case cases[] = {
      {"another request",
       [&] {
         request = std::thread([] {
           platform::http::Request req;
           // Two seconds keep this profile running while the second request is made and refused.
           req.query = "seconds=2";
           platform::http::Response res;
           PprofProfile(req, res);
           EXPECT_EQ(res.status, 200) << res.body;
         });
         const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
         // Waits for the profiler itself, as a started thread does not yet mean a running profile.
         // The deadline turns a failed start into a test failure where the loop would otherwise
         // hang.
         while (ProfilingIsEnabledForAllThreads() == 0 &&
                std::chrono::steady_clock::now() < deadline) {
           std::this_thread::yield();
         }
         ASSERT_NE(ProfilingIsEnabledForAllThreads(), 0) << "the first profile did not start";
       },
       [&] { request.join(); }},
      {"the profiler's own start", [] { ASSERT_NE(ProfilerStart("/dev/null"), 0); },
       [] { ProfilerStop(); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.holder);
    c.start();
    platform::http::Request req;
    req.query = "seconds=1";
    platform::http::Response res;
    // In the first case the lock is already held. In the second it is free, so the 409 has to come
    // from the check of the profiler's own state.
    PprofProfile(req, res);
    EXPECT_EQ(res.status, 409);
    EXPECT_EQ(res.body, "a CPU profile is already being taken");
    c.finish();
    EXPECT_EQ(ProfilingIsEnabledForAllThreads(), 0);
  }
}

TEST(PprofProfile, RejectsSecondsOutsideOneToSixHundred) {
  struct Case {
    const char* query;
    int seconds;  // 0: refused
  } cases[] = {
      {"", 30},
      {"seconds=", 30},
      {"seconds=1", 1},
      {"seconds=600", 600},
      {"x=1&seconds=7", 7},
      {"seconds=0", 0},
      {"seconds=601", 0},
      {"seconds=-1", 0},
      {"seconds=abc", 0},
      {"seconds=1.5", 0},
      {"seconds=+1", 0},
      {"seconds=%201", 0},
      {"seconds=1s", 0},
      {"seconds=99999999999", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    platform::http::Request req;
    req.query = c.query;
    const auto seconds = ProfileSeconds(req);
    // Accepted values are tried on the parser alone; the handler would really profile for that
    // long, up to 600 seconds.
    if (c.seconds != 0) {
      ASSERT_TRUE(seconds.ok()) << seconds.error().Text();
      EXPECT_EQ(*seconds, c.seconds);
      continue;
    }
    ASSERT_FALSE(seconds.ok());
    platform::http::Response res;
    // The same query through the handler must fail before the profiler is started.
    PprofProfile(req, res);
    EXPECT_EQ(res.status, 400);
    EXPECT_EQ(res.body.rfind("invalid seconds ", 0), 0u) << res.body;
    EXPECT_EQ(ProfilingIsEnabledForAllThreads(), 0);
  }
}

TEST(PprofSymbol, AnswersPprofsSymbolProtocol) {
  TestServer server({}, PprofSymbol);
  const auto target = reinterpret_cast<uintptr_t>(&SymbolTarget);
  const std::string name = "nodeprobe::handler::(anonymous namespace)::SymbolTarget(int)";
  // target + 1 lies inside the same function, so it resolves to the same name while the address is
  // echoed as it was sent.
  const std::string two = fmt::format("{:#x}\t{}\n{:#x}\t{}\n", target, name, target + 1, name);
  // Addresses are accepted with "0x", with "0X" or bare, and come back in lower case with "0x".
  // The last case has 17 digits, one more than a 64-bit address can hold.
  struct Case {
    const char* method;
    std::string target;
    std::string body;
    int status;
    std::string answer;
  } cases[] = {
      {"GET", "/debug/pprof/symbol", "", 200,
       fmt::format("num_symbols: {}\n", ProcessSymbolizer().SymbolCount())},
      {"POST", "/debug/pprof/symbol", fmt::format("{:#x}+{:#x}", target, target + 1), 200, two},
      {"GET", fmt::format("/debug/pprof/symbol?{:#x}+{:x}", target, target + 1), "", 200, two},
      // An address that names no function gets no line.
      {"POST", "/debug/pprof/symbol", fmt::format("0x1+{:#X}\n", target), 200,
       fmt::format("{:#x}\t{}\n", target, name)},
      {"POST", "/debug/pprof/symbol", "0x12+main", 400, "invalid address \"main\""},
      {"POST", "/debug/pprof/symbol", "0x", 400, "invalid address \"0x\""},
      {"POST", "/debug/pprof/symbol", "0x10000000000000000", 400,
       "invalid address \"0x10000000000000000\""},
  };
  // Without a symbol table no address would get a line, and the cases below would fail for a
  // reason unrelated to the protocol.
  ASSERT_GT(ProcessSymbolizer().SymbolCount(), 0u);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + (" " + c.target) + " " + c.body);
    const auto a = Fetch(server.port(), c.method, c.target, c.body);
    EXPECT_EQ(a.status, c.status);
    EXPECT_EQ(a.body, c.answer);
  }
}

}  // namespace
}  // namespace nodeprobe::handler
