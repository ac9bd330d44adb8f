// A JSON text as the API server might answer it, read as each kind of object and as lists.
#include <cstddef>
#include <cstdint>

#include <nlohmann/json.hpp>

#include "platform/kube/objects.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  nlohmann::json j = nlohmann::json::parse(data, data + size, nullptr, false);
  if (j.is_discarded()) return 0;
  (void)platform::kube::ParseObjectMeta(j);
  (void)platform::kube::ParseEndpoints(j);
  (void)platform::kube::ParsePod(j);
  (void)platform::kube::ParseSecret(j);
  (void)platform::kube::ParseList<platform::kube::Pod>(j, platform::kube::ParsePod);
  (void)platform::kube::ParseList<platform::kube::Endpoints>(j, platform::kube::ParseEndpoints);
  return 0;
}
