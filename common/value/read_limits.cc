/*
 * Counts the live guards of each thread and refuses one past the limit.
 */
#include "common/value/read_limits.h"

#include <string>

#include "common/util/error.h"

namespace common::value {
namespace {
thread_local int depth = 0;
}  // namespace

ReadDepthGuard::ReadDepthGuard() {
  // Throws before counting: a failed constructor gets no destructor call.
  if (depth >= kMaxReadDepth) {
    throw util::Exception("value nesting deeper than " + std::to_string(kMaxReadDepth) +
                          " levels");
  }
  ++depth;
}

ReadDepthGuard::~ReadDepthGuard() { --depth; }

}  // namespace common::value
