#include "platform/kube/informer.h"

#include <algorithm>
#include <exception>
#include <set>

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

const json& Meta(const json& object) {
  static const json kEmpty = json::object();
  if (!object.is_object()) return kEmpty;
  auto it = object.find("metadata");
  return it != object.end() && it->is_object() ? *it : kEmpty;
}

std::string MetaText(const json& object, const char* key) {
  const json& meta = Meta(object);
  auto it = meta.find(key);
  return it != meta.end() && it->is_string() ? it->get<std::string>() : "";
}

std::string Key(const json& object) {
  return MetaText(object, "namespace") + "/" + MetaText(object, "name");
}

}  // namespace

Informer::Informer(const Client& client, std::string path, InformerHandlers handlers,
                   InformerOptions options)
    : client_(client),
      path_(std::move(path)),
      handlers_(std::move(handlers)),
      options_(std::move(options)) {}

Informer::~Informer() {
  if (thread_.joinable()) {
    thread_.request_stop();
    thread_.join();
  }
}

void Informer::Start() {
  thread_ = std::jthread([this](std::stop_token stop) { Run(stop); });
}

bool Informer::WaitForSync(std::chrono::milliseconds limit) const {
  std::unique_lock<std::mutex> lock(mu_);
  return cv_.wait_for(lock, limit, [this] { return synced_.load(); });
}

void Informer::Pause(std::stop_token stop, std::chrono::milliseconds delay) const {
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_for(lock, stop, delay, [] { return false; });
}

void Informer::Fail(std::stop_token stop, const Error& error) {
  if (options_.on_error) options_.on_error(error);
  failing_ = true;
  backoff_ = backoff_.count() == 0 ? options_.retry_delay
                                   : std::min(backoff_ * 2, options_.max_retry_delay);
  Pause(stop, std::max(backoff_, std::chrono::milliseconds(1)));
}

void Informer::Succeeded() {
  backoff_ = std::chrono::milliseconds(0);
  if (!failing_) return;
  failing_ = false;
  if (options_.on_recovered) options_.on_recovered();
}

void Informer::Run(std::stop_token stop) {
  std::string version;
  bool listed = false;
  while (!stop.stop_requested()) {
    try {
      if (!listed) {
        Result<std::string> v = Relist();
        if (!v.ok()) {
          Fail(stop, v.error());
          continue;
        }
        Succeeded();
        version = std::move(*v);
        listed = true;
        if (!synced_.exchange(true)) {
          std::lock_guard<std::mutex> lock(mu_);
          cv_.notify_all();
        }
      }
      auto started = std::chrono::steady_clock::now();
      Result<WatchEnd> end = client_.Watch(
          path_, version, options_.watch_timeout,
          [&](WatchEvent& e) {
            Apply(e, version);
            return true;
          },
          stop);
      if (!end.ok()) {
        Fail(stop, Error("watch " + path_, end.error()));
        continue;
      }
      Succeeded();
      if (*end == WatchEnd::kGone) {
        listed = false;
      } else if (std::chrono::steady_clock::now() - started < std::chrono::seconds(1)) {
        // A server that ends every watch at once must not be asked in a tight loop.
        Pause(stop, options_.retry_delay);
      }
    } catch (const std::exception& e) {
      listed = false;
      Fail(stop, Error(std::string("informer of ") + path_ + ": " + e.what()));
    }
  }
}

Result<std::string> Informer::Relist() {
  Result<json> list = client_.GetJson(path_);
  if (!list.ok()) return Error("list " + path_, list.error());
  std::map<std::string, json> fresh;
  auto items = list->is_object() ? list->find("items") : list->end();
  if (items != list->end() && !items->is_null()) {
    if (!items->is_array()) return Error("list " + path_ + ": items is no array");
    for (json& item : *items) {
      std::string key = Key(item);
      fresh[key] = std::move(item);
    }
  }
  for (auto& [key, object] : fresh) {
    auto old = store_.find(key);
    if (old == store_.end()) {
      if (handlers_.on_add) handlers_.on_add(object);
    } else if (MetaText(old->second, "resourceVersion") != MetaText(object, "resourceVersion")) {
      if (handlers_.on_update) handlers_.on_update(old->second, object);
    }
  }
  for (auto& [key, object] : store_) {
    if (!fresh.contains(key) && handlers_.on_delete) handlers_.on_delete(object);
  }
  store_ = std::move(fresh);
  return MetaText(*list, "resourceVersion");
}

void Informer::Apply(WatchEvent& event, std::string& resource_version) {
  std::string v = MetaText(event.object, "resourceVersion");
  if (!v.empty()) resource_version = v;
  if (event.type == "BOOKMARK") return;
  std::string key = Key(event.object);
  auto old = store_.find(key);
  if (event.type == "DELETED") {
    if (old != store_.end()) store_.erase(old);
    if (handlers_.on_delete) handlers_.on_delete(event.object);
    return;
  }
  if (old == store_.end()) {
    auto& stored = store_[key] = event.object;
    if (handlers_.on_add) handlers_.on_add(stored);
    return;
  }
  json previous = std::move(old->second);
  old->second = event.object;
  if (handlers_.on_update) handlers_.on_update(previous, old->second);
}

}  // namespace platform::kube
