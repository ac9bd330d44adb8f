#include "platform/kube/client.h"

#include <algorithm>
#include <optional>

#include "platform/kube/text.h"

namespace platform::kube {
namespace {

using base::Error;
using base::Result;
using nlohmann::json;

constexpr auto kTokenRefresh = std::chrono::minutes(1);
constexpr size_t kMaxErrorBody = 1u << 20;

// The error an API failure answer stands for: the message of its Status object when it has one.
Error StatusError(unsigned status, const std::string& body) {
  json j = json::parse(body, nullptr, false);
  if (j.is_object()) {
    auto m = j.find("message");
    if (m != j.end() && m->is_string() && !m->get_ref<const std::string&>().empty()) {
      return Error(m->get<std::string>());
    }
  }
  return Error("the server answered with status " + std::to_string(status));
}

bool IsGone(const json& status_object) {
  auto code = status_object.is_object() ? status_object.find("code") : status_object.end();
  return code != status_object.end() && code->is_number_integer() && code->get<int64_t>() == 410;
}

}  // namespace

Client::Client(Config config, ClientOptions options, std::unique_ptr<httpclient::Client> http)
    : config_(std::move(config)),
      options_(options),
      http_(std::move(http)),
      token_(config_.bearer_token),
      token_read_at_(std::chrono::steady_clock::now()) {}

Result<std::unique_ptr<Client>> Client::Create(const Config& config, ClientOptions options) {
  httpclient::Options http_options;
  http_options.verify_peer = !config.insecure;
  http_options.time_limit = options.time_limit;
  http_options.max_body_bytes = options.max_body_bytes;
  auto http = std::make_unique<httpclient::Client>(http_options);
  if (!config.insecure) {
    base::Status ca = !config.ca_data.empty()   ? http->AddCaPem(config.ca_data)
                              : !config.ca_file.empty() ? http->AddCaFile(config.ca_file)
                                                        : http->UseSystemRoots();
    if (!ca.ok()) return Error("unable to load root certificates", ca.error());
  }
  base::Status pair = base::Ok();
  if (!config.cert_data.empty() || !config.key_data.empty()) {
    pair = http->UseKeyPairPem(config.cert_data, config.key_data);
  } else if (!config.cert_file.empty() || !config.key_file.empty()) {
    pair = http->UseKeyPairFiles(config.cert_file, config.key_file);
  }
  if (!pair.ok()) return Error("unable to load the client certificate", pair.error());
  if (config.host.empty()) return Error("no API server host is configured");
  return std::unique_ptr<Client>(new Client(config, options, std::move(http)));
}

httpclient::Headers Client::AuthHeaders() const {
  std::string token;
  {
    std::lock_guard<std::mutex> lock(token_mu_);
    auto now = std::chrono::steady_clock::now();
    if (!config_.token_file.empty() && (token_.empty() || now - token_read_at_ >= kTokenRefresh)) {
      token_read_at_ = now;
      Result<std::string> fresh = ReadSmallFile(config_.token_file);
      if (fresh.ok() && !TrimToken(*fresh).empty()) token_ = TrimToken(*fresh);
    }
    token = token_;
  }
  httpclient::Headers headers = {{"Accept", "application/json"}};
  if (!token.empty()) headers.emplace_back("Authorization", "Bearer " + token);
  return headers;
}

Result<httpclient::Response> Client::GetRaw(std::string_view path) const {
  return http_->Get(config_.host + std::string(path), AuthHeaders());
}

Result<json> Client::GetJson(std::string_view path) const {
  Result<httpclient::Response> r = GetRaw(path);
  if (!r.ok()) return r.error();
  if (r->body_error) return *r->body_error;
  if (r->status / 100 != 2) return StatusError(r->status, r->body);
  json j = json::parse(r->body, nullptr, false);
  if (j.is_discarded()) return Error("invalid JSON in the answer to " + std::string(path));
  return j;
}

Result<Secret> Client::GetSecret(const std::string& ns, const std::string& name) const {
  Result<json> j =
      GetJson("/api/v1/namespaces/" + EscapeQuery(ns) + "/secrets/" + EscapeQuery(name));
  if (!j.ok()) return j.error();
  return ParseSecret(*j);
}

Result<List<Pod>> Client::ListPods(const std::string& ns, const std::string& label_selector,
                                   const std::string& field_selector) const {
  std::string path =
      ns.empty() ? "/api/v1/pods" : "/api/v1/namespaces/" + EscapeQuery(ns) + "/pods";
  char sep = '?';
  if (!label_selector.empty()) {
    path += sep + std::string("labelSelector=") + EscapeQuery(label_selector);
    sep = '&';
  }
  if (!field_selector.empty())
    path += sep + std::string("fieldSelector=") + EscapeQuery(field_selector);
  Result<json> j = GetJson(path);
  if (!j.ok()) return j.error();
  return ParseList<Pod>(*j, ParsePod);
}

Result<List<Endpoints>> Client::ListEndpoints(const std::string& ns) const {
  Result<json> j = GetJson(ns.empty() ? "/api/v1/endpoints"
                                      : "/api/v1/namespaces/" + EscapeQuery(ns) + "/endpoints");
  if (!j.ok()) return j.error();
  return ParseList<Endpoints>(*j, ParseEndpoints);
}

Result<WatchEnd> Client::Watch(const std::string& path, const std::string& resource_version,
                               std::chrono::seconds timeout,
                               const std::function<bool(WatchEvent&)>& on_event,
                               std::stop_token stop) const {
  std::string url = config_.host + path + (path.find('?') == std::string::npos ? "?" : "&") +
                    "watch=1&resourceVersion=" + EscapeQuery(resource_version) +
                    "&timeoutSeconds=" + std::to_string(timeout.count());
  unsigned status = 0;
  std::string pending;  // an event line not yet complete, or an error answer
  std::optional<Error> failure;
  bool gone = false;
  bool handler_stopped = false;
  auto on_data = [&](std::string_view data) {
    if (status != 200) {
      pending.append(data.substr(0, kMaxErrorBody - std::min(kMaxErrorBody, pending.size())));
      return true;
    }
    pending.append(data);
    size_t start = 0;
    for (size_t nl; (nl = pending.find('\n', start)) != std::string::npos; start = nl + 1) {
      std::string_view line(pending.data() + start, nl - start);
      if (line.find_first_not_of(" \r\t") == std::string_view::npos) continue;
      json j = json::parse(line, nullptr, false);
      if (!j.is_object() || !j.contains("type") || !j["type"].is_string()) {
        failure = Error("invalid watch event from " + path);
        return false;
      }
      WatchEvent ev{j["type"].get<std::string>(), std::move(j["object"])};
      if (ev.type == "ERROR") {
        if (IsGone(ev.object)) {
          gone = true;
        } else {
          failure = StatusError(0, ev.object.dump());
        }
        return false;
      }
      if (!on_event(ev)) {
        handler_stopped = true;
        return false;
      }
    }
    pending.erase(0, start);
    if (pending.size() > options_.max_event_bytes) {
      failure = Error("watch event from " + path + " exceeds " +
                      std::to_string(options_.max_event_bytes) + " bytes");
      return false;
    }
    return true;
  };
  base::Status s = http_->Stream(
      url, AuthHeaders(),
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout) + std::chrono::seconds(30),
      [&status](unsigned st) { status = st; }, on_data, stop);
  if (failure) return *failure;
  if (gone || status == 410) return WatchEnd::kGone;
  if (handler_stopped || stop.stop_requested()) return WatchEnd::kStopped;
  if (!s.ok()) return s.error();
  if (status != 200) return StatusError(status, pending);
  return WatchEnd::kClosed;
}

}  // namespace platform::kube
