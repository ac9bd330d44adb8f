#pragma once

#include <cstdint>

#include "base/result.h"

namespace agent::counter {

// One measuring task of the counter scheduler. `interval` is the period in whole seconds;
// `process` makes one pass at the scheduler's time (agent clock, Unix milliseconds) and
// returns an error that the scheduler logs. `init` runs once on the scheduler task before the
// first tick; tasks without state leave it empty.
// Every method is called on the scheduler task alone, so none needs synchronization.
class Task {
 public:
  virtual ~Task() = default;

  virtual void init() {}
  virtual int32_t interval() const = 0;
  [[nodiscard]] virtual base::Status process(int64_t now) = 0;
};

}  // namespace agent::counter
