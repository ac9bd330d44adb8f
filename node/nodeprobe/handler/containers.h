#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"
#include "platform/http/message.h"
#include "platform/kube/client.h"
#include "platform/kube/quantity.h"

namespace nodeprobe::handler {

// One container of a pod of this node, in the shape of the Docker Engine API's container list;
// the JSON keys are the field names, in this order. A quantity never set is written as null.
struct ContainerSummary {
  std::string Image;
  std::string ImageID;
  int32_t RestartCount = 0;
  std::string Status;
  std::string State;
  std::vector<std::string> Names;
  std::string Id;
  std::string Podname;
  std::string Command;
  int64_t Created = 0;  // the pod's start, Unix milliseconds of whole seconds
  std::map<std::string, std::string> Labels;
  std::optional<platform::kube::Quantity> CpuLimit;
  std::optional<platform::kube::Quantity> MemoryLimit;
  std::optional<platform::kube::Quantity> CpuRequest;
  std::optional<platform::kube::Quantity> MemoryRequest;
  std::string Namespace;
  int32_t Ready = 0;
};

// The summaries of the main containers of the pods of `node_name`, from the node's capacity (the
// default limits) and its pod list; "Up" texts count from `now`.
[[nodiscard]] base::Result<std::vector<ContainerSummary>> ListContainerSummaries(
    const platform::kube::Client& client, const std::string& node_name,
    std::chrono::system_clock::time_point now);

// The JSON array of the summaries, null when empty.
[[nodiscard]] base::Result<std::string> EncodeContainerSummaries(
    const std::vector<ContainerSummary>& list);

// "/container": the summaries of this node (NODE_NAME) with the header X-Container-Runtime
// "containerd", or 500 with the error's text ("NODE_NAME is not set" without the variable).
void GetAllContainerHandler(platform::http::Request& req, platform::http::Response& res);

}  // namespace nodeprobe::handler
