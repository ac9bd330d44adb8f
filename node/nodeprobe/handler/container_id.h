#pragma once

#include <string_view>

namespace nodeprobe::handler {

// Whether a `containerid` path variable may reach a file path or a runtime call: not empty,
// not "." or "..", and free of "/", "\" and NUL. Routes answer any other id as their own
// not-found case.
bool IsSafeContainerId(std::string_view id);

}  // namespace nodeprobe::handler
