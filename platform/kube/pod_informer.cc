/*
 * Wraps the generic JSON informer so that callers deal in Pod values. Each raw event passes
 * through AsPod, which drops what is no pod, and then goes to the caller's handler if one is set;
 * List converts the informer's stored objects the same way on every call.
 */
#include "platform/kube/pod_informer.h"

#include <optional>
#include <string>

namespace platform::kube {
namespace {

using nlohmann::json;

std::optional<Pod> AsPod(const json& object) {
  if (!object.is_object()) return std::nullopt;
  auto kind = object.find("kind");
  // A missing kind is accepted, since the API server leaves it out of the items of a typed list.
  if (kind != object.end() && (!kind->is_string() || *kind != "Pod")) return std::nullopt;
  base::Result<Pod> pod = ParsePod(object);
  if (!pod.ok()) return std::nullopt;
  return std::move(*pod);
}

}  // namespace

PodInformer::PodInformer(const Client& client, PodInformerHandlers handlers,
                         InformerOptions options)
    : handlers_(std::move(handlers)) {
  if (options.page_size == 0) options.page_size = kPageSize;
  // Forced on whatever the caller passed, because on_delete reports tombstones through its flag.
  options.tombstones = true;
  InformerHandlers raw;
  // These lambdas capture this, which is why informer_ is declared after handlers_: it is
  // destroyed first, and its thread is joined while the handlers still exist.
  raw.on_add = [this](const json& object) {
    if (auto pod = AsPod(object); pod && handlers_.on_add) handlers_.on_add(*pod);
  };
  raw.on_update = [this](const json&, const json& object) {
    if (auto pod = AsPod(object); pod && handlers_.on_update) handlers_.on_update(*pod);
  };
  raw.on_delete = [this](const json& object) {
    if (!handlers_.on_delete) return;
    const json* held = TombstoneObject(object);
    if (auto pod = AsPod(held != nullptr ? *held : object)) handlers_.on_delete(*pod, held != nullptr);
  };
  informer_ = std::make_unique<Informer>(client, "/api/v1/pods", std::move(raw), std::move(options));
}

std::vector<Pod> PodInformer::List() const {
  std::vector<Pod> out;
  for (const json& object : informer_->List()) {
    if (auto pod = AsPod(object)) out.push_back(std::move(*pod));
  }
  return out;
}

}  // namespace platform::kube
