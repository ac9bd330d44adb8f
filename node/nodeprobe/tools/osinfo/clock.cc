/*
 * Supplies one process-wide Clock, built on the first call; C++ makes that initialization
 * thread-safe. Its time is wall-clock time, so it can step backwards when the system time is set.
 */
#include "node/nodeprobe/tools/osinfo/clock.h"

#include <thread>

namespace nodeprobe::osinfo {

const Clock& SystemClock() {
  static const Clock clock{[] {
                             return std::chrono::duration_cast<std::chrono::nanoseconds>(
                                        std::chrono::system_clock::now().time_since_epoch())
                                 .count();
                           },
                           [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); }};
  return clock;
}

}  // namespace nodeprobe::osinfo
