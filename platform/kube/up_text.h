#pragma once

#include <chrono>
#include <string>

namespace platform::kube {

// The text of a duration as Kubernetes tools print it: "0s"; under one second a whole or
// fractional count of "ns", "µs" or "ms"; otherwise hours with "h" (when there are any), minutes
// with "m" (when there are hours or minutes) and seconds with "s" and a fraction of up to nine
// digits, trailing zeros removed. Hours are not folded into days; a negative duration starts "-".
std::string DurationText(std::chrono::nanoseconds d);

// The state text of a running container: "Up " and the duration since its start. Without
// keep_seconds a trailing seconds part ("5.5s", but not "500ms") is removed, so "1h2m5.5s" gives
// "Up 1h2m" and "45s" gives "Up ".
std::string UpText(std::chrono::nanoseconds since_start, bool keep_seconds);

}  // namespace platform::kube
