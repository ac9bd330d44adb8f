/*
 * Keeps store_ as a local copy of one API collection and turns each difference into a handler
 * call. Start launches Run, which takes a full list through Relist and then watches, with Apply
 * handling the events; the resource version passes from one to the other and on to the next watch.
 * Relist replaces the whole store and compares it with the old one, while Apply changes one entry
 * at a time. store_mu_ guards the store against List, and mu_ serves only the waits on cv_.
 * Handlers are called with neither mutex held, so a handler may call List.
 */
#include "platform/kube/informer.h"

#include <algorithm>
#include <exception>
#include <utility>

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

// The static empty object keeps the returned reference valid when there is no metadata; otherwise
// it points into `object` and lives no longer than that.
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

// An object without a namespace keeps the slash: a node "n1" gets the key "/n1".
std::string Key(const json& object) {
  return MetaText(object, "namespace") + "/" + MetaText(object, "name");
}

// The path with one more query parameter.
std::string WithQuery(const std::string& path, const std::string& param) {
  return path + (path.find('?') == std::string::npos ? "?" : "&") + param;
}

}  // namespace

json MakeTombstone(const std::string& key, const json& object) {
  return {{"kind", "DeletedFinalStateUnknown"}, {"key", key}, {"obj", object}};
}

const json* TombstoneObject(const json& object) {
  // The default is a json, not a string, so a `kind` of another type compares unequal instead of
  // throwing.
  if (!object.is_object() || object.value("kind", json()) != "DeletedFinalStateUnknown") {
    return nullptr;
  }
  auto it = object.find("obj");
  return it == object.end() ? nullptr : &*it;
}

std::vector<json> Informer::List() const {
  std::lock_guard<std::mutex> lock(store_mu_);
  std::vector<json> out;
  out.reserve(store_.size());
  for (const auto& [key, object] : store_) out.push_back(object);
  return out;
}

Informer::Informer(const Client& client, std::string path, InformerHandlers handlers,
                   InformerOptions options)
    : client_(client),
      path_(std::move(path)),
      handlers_(std::move(handlers)),
      options_(std::move(options)) {}

// The stop token ends a Pause and is handed to the watch, but a list in progress is waited for.
// Must not run on the informer's own thread, which cannot join itself.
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
  // The predicate is never true, so the notification for the first sync cannot cut a delay short;
  // only the time limit or a stop request ends it.
  cv_.wait_for(lock, stop, delay, [] { return false; });
}

void Informer::Fail(std::stop_token stop, const Error& error) {
  if (options_.on_error) options_.on_error(error);
  failing_ = true;
  // With the default options, failures in a row wait 1000, 2000, 4000, 8000, 16000 and then 30000
  // ms, since 32000 is capped. The floor of 1 ms below covers a retry_delay of zero, which
  // doubling would leave at zero.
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
          // synced_ changes outside mu_, so taking the lock here makes sure that a waiter which
          // still saw false is already blocked and gets the notification.
          std::lock_guard<std::mutex> lock(mu_);
          cv_.notify_all();
        }
      }
      auto started = std::chrono::steady_clock::now();
      Result<WatchEnd> end = client_.Watch(
          path_, version, options_.watch_timeout,
          [&](WatchEvent& e) {
            // Moves `version` along with the events, so the next watch resumes from the last one
            // seen instead of from the list.
            Apply(e, version);
            return true;
          },
          stop);
      if (!end.ok()) {
        // `listed` stays true, so the retry watches again from the current version without a new
        // list.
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
      // An exception leaving the thread function would terminate the process. The next round
      // starts from a full list instead of trusting the old version.
      listed = false;
      Fail(stop, Error(std::string("informer of ") + path_ + ": " + e.what()));
    }
  }
}

base::Status Informer::ListAll(std::map<std::string, json>& out, std::string& version) const {
  std::string next;
  do {
    std::string path = path_;
    if (options_.page_size > 0) {
      path = WithQuery(path, "limit=" + std::to_string(options_.page_size));
      if (!next.empty()) path = WithQuery(path, "continue=" + EscapeQuery(next));
    }
    Result<json> list = client_.GetJson(path);
    if (!list.ok()) return Error("list " + path_, list.error());
    auto items = list->is_object() ? list->find("items") : list->end();
    // Absent or null items count as an empty page; any other type but an array is an error.
    if (items != list->end() && !items->is_null()) {
      if (!items->is_array()) return Error("list " + path_ + ": items is no array");
      for (json& item : *items) {
        // The key has to be taken before the move empties the item.
        std::string key = Key(item);
        out[key] = std::move(item);
      }
    }
    version = MetaText(*list, "resourceVersion");
    // Without paging the token is ignored, so the loop runs once.
    next = options_.page_size > 0 ? MetaText(*list, "continue") : "";
  } while (!next.empty());
  return base::Ok();
}

Result<std::string> Informer::Relist() {
  std::map<std::string, json> fresh;
  std::string version;
  // Filled into a local map, so a failure on a later page leaves the store and the handlers
  // untouched.
  base::Status listed = ListAll(fresh, version);
  if (!listed.ok()) return listed.error();
  std::map<std::string, json> old;
  {
    std::lock_guard<std::mutex> lock(store_mu_);
    old = std::exchange(store_, std::move(fresh));
  }
  // Only this thread writes the store, so reading it unlocked here races with nothing.
  for (const auto& [key, object] : store_) {
    auto before = old.find(key);
    // Example: from a@1, b@1 to a@2, c@1 this reports a updated and c added, and the loop below
    // reports b deleted. An equal resource version means no call.
    if (before == old.end()) {
      if (handlers_.on_add) handlers_.on_add(object);
    } else if (MetaText(before->second, "resourceVersion") != MetaText(object, "resourceVersion")) {
      if (handlers_.on_update) handlers_.on_update(before->second, object);
    }
  }
  for (auto& [key, object] : old) {
    if (store_.contains(key) || !handlers_.on_delete) continue;
    handlers_.on_delete(options_.tombstones ? MakeTombstone(key, object) : object);
  }
  return version;
}

void Informer::Apply(WatchEvent& event, std::string& resource_version) {
  std::string v = MetaText(event.object, "resourceVersion");
  if (!v.empty()) resource_version = v;
  // A bookmark only moves the version forward; it must not reach the store as an object.
  if (event.type == "BOOKMARK") return;
  std::string key = Key(event.object);
  std::unique_lock<std::mutex> lock(store_mu_);
  auto old = store_.find(key);
  if (event.type == "DELETED") {
    if (old != store_.end()) store_.erase(old);
    // Unlocked before the handler runs, because List takes the same non-recursive mutex.
    lock.unlock();
    if (handlers_.on_delete) handlers_.on_delete(event.object);
    return;
  }
  // The store decides between add and update, not the event type: an ADDED event for a known key
  // is reported as an update.
  if (old == store_.end()) {
    store_[key] = event.object;
    lock.unlock();
    if (handlers_.on_add) handlers_.on_add(event.object);
    return;
  }
  json previous = std::exchange(old->second, event.object);
  lock.unlock();
  if (handlers_.on_update) handlers_.on_update(previous, event.object);
}

}  // namespace platform::kube
