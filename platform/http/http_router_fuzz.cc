#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/http/path.h"
#include "platform/http/router.h"

// A request target from the network: decoding, cleaning, query parsing and routing must never
// fail, and a clean path must stay as it is when cleaned again.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const platform::http::Router* router = [] {
    auto* r = new platform::http::Router();
    auto ok = [](platform::http::Request&, platform::http::Response& res) { res.status = 200; };
    r->Handle("/health", ok);
    r->Handle("/container/{containerid}/stats", ok);
    r->Handle("/container/{containerid}/logs", ok).Queries({"stdout", "tail"});
    r->Handle("/get", ok).Methods({"GET"});
    r->HandlePrefix("/debug/pprof/", ok);
    return r;
  }();
  const std::string_view target(reinterpret_cast<const char*>(data), size);
  const size_t q = target.find('?');
  auto path = platform::http::UnescapePath(target.substr(0, q));
  if (!path) return 0;
  const std::string clean = platform::http::CleanPath(*path);
  if (platform::http::CleanPath(clean) != clean || clean.empty() || clean[0] != '/') std::abort();
  platform::http::Request req;
  req.method = "GET";
  req.path = *path;
  if (q != std::string_view::npos) req.query = std::string(target.substr(q + 1));
  platform::http::Response res;
  router->Serve(req, res);
  if (res.status == 301 && res.Header("Location").empty()) std::abort();
  return 0;
}
