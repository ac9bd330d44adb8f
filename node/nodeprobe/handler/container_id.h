#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/kube/objects.h"

namespace nodeprobe::handler {

// Whether a `containerid` path variable may reach a file path or a runtime call: not empty,
// not "." or "..", and free of "/", "\" and NUL. Routes answer any other id as their own
// not-found case.
bool IsSafeContainerId(std::string_view id);

// A main container of a pod, by the names the pod API takes.
struct PodContainer {
  std::string ns;
  std::string pod;
  std::string container;
};

// The last main container whose status id, without its scheme, is exactly `id`; none when no
// status carries it.
std::optional<PodContainer> FindContainer(const std::vector<platform::kube::Pod>& pods,
                                          const std::string& id);

}  // namespace nodeprobe::handler
