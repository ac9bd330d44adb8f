/*
 * Supplies two figures about the machine: its memory total, parsed from the meminfo file under a
 * given root, and the number of processors this process may run on. The parser reports a file it
 * cannot open, while the two number functions swallow failure and fall back to 0 bytes and 1
 * processor.
 */
#include "node/agent/counter/host_facts.h"

#include <sched.h>

#include <cctype>
#include <thread>
#include <vector>

#include "node/agent/counter/file_lines.h"
#include "node/agent/osinfo/memory_stat.h"

namespace agent::counter {

base::Status parseMemoryStat(const std::function<void(std::string_view, int64_t)>& deliver,
                             const std::string& root) {
  std::vector<std::string_view> f;
  return ForEachLine(JoinUnder(root, "proc/meminfo"), [&](std::string_view line) {
    SplitFields(line, f);
    // The length test, 9 for "memtotal:" with its colon, drops lines of other key lengths before a
    // string is built.
    if (f.size() < 2 || f[0].size() != 9) return;
    std::string key(f[0]);
    for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (key != "memtotal:") return;
    deliver("memtotal", ParseNumber(f[1]) * (f.size() > 2 ? osinfo::ToBytes(f[2]) : 1));
  });
}

int64_t TotalMemory(const std::string& root) {
  int64_t total = 0;
  (void)parseMemoryStat([&](std::string_view, int64_t v) { total = v; }, root);
  return total;
}

int AvailableCpus() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // This fails where the kernel's mask is larger than cpu_set_t; the hardware count then serves,
  // and as that may be 0 when unknown, 1 is the floor.
  if (::sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int n = CPU_COUNT(&set);
    if (n > 0) return n;
  }
  const unsigned hw = std::thread::hardware_concurrency();
  return hw > 0 ? static_cast<int>(hw) : 1;
}

}  // namespace agent::counter
