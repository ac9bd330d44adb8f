/*
 * Turns patterns into routes and picks the one that serves a request. Registration cuts a pattern
 * into literal and variable segments, which MatchPath later walks along the path. Serve first
 * redirects unclean paths, then tries each route's path, method and query keys in that order. A
 * route that fails after its path matched must leave no variables behind for the next one.
 */
#include "platform/http/router.h"

#include <algorithm>

#include "platform/http/path.h"

namespace platform::http {

Route& Route::Methods(std::vector<std::string> methods) {
  methods_ = std::move(methods);
  return *this;
}

Route& Route::Queries(std::vector<std::string> keys) {
  query_keys_ = std::move(keys);
  return *this;
}

// Cuts "/container/{containerid}/stats" into the literal "/container/", the variable "containerid"
// and the literal "/stats".
Route& Router::Handle(std::string_view pattern, Handler handler) {
  auto route = std::make_unique<Route>();
  route->handler_ = std::move(handler);
  size_t i = 0;
  while (i < pattern.size()) {
    const size_t open = pattern.find('{', i);
    if (open == std::string_view::npos) {
      route->segments_.push_back({std::string(pattern.substr(i)), false});
      break;
    }
    const size_t close = pattern.find('}', open);
    if (open > i) route->segments_.push_back({std::string(pattern.substr(i, open - i)), false});
    route->segments_.push_back({std::string(pattern.substr(open + 1, close - open - 1)), true});
    i = close == std::string_view::npos ? pattern.size() : close + 1;
  }
  // Routes are held by pointer, so the returned reference stays valid when later registrations
  // make the vector grow.
  routes_.push_back(std::move(route));
  return *routes_.back();
}

Route& Router::HandlePrefix(std::string_view prefix, Handler handler) {
  auto route = std::make_unique<Route>();
  route->handler_ = std::move(handler);
  route->prefix_ = true;
  route->prefix_text_ = std::string(prefix);
  routes_.push_back(std::move(route));
  return *routes_.back();
}

// Walks the segments with pos as the end of the matched part: for "/container/abc/stats" it goes
// 11, 14, 20, and 20 is the whole length. Variables are gathered locally and reach the request
// only on a full match.
bool Router::MatchPath(const Route& route, std::string_view path, Request& req) const {
  if (route.prefix_) return path.starts_with(route.prefix_text_);
  std::vector<std::pair<std::string, std::string>> vars;
  size_t pos = 0;
  for (const auto& seg : route.segments_) {
    if (!seg.variable) {
      if (path.substr(pos, seg.text.size()) != seg.text) return false;
      pos += seg.text.size();
      continue;
    }
    // A variable takes everything up to the next "/" or the end, so a literal that follows it can
    // match only if it begins with "/".
    size_t end = path.find('/', pos);
    if (end == std::string_view::npos) end = path.size();
    if (end == pos) return false;
    vars.emplace_back(seg.text, std::string(path.substr(pos, end - pos)));
    pos = end;
  }
  if (pos != path.size()) return false;
  for (auto& v : vars) req.vars.push_back(std::move(v));
  return true;
}

void Router::Serve(Request& req, Response& res) const {
  const std::string clean = CleanPath(req.path);
  // The redirect comes before any route is tried, so handlers see only clean paths.
  if (clean != req.path) {
    std::string location = EscapePath(clean);
    if (!req.query.empty()) location += "?" + req.query;
    res.status = 301;
    res.SetHeader("Location", location);
    return;
  }
  bool method_mismatch = false;
  std::vector<std::pair<std::string, std::string>> query;
  bool query_parsed = false;
  for (const auto& route : routes_) {
    // Remembers how many variables were there before this route, so that a later refusal can cut
    // the list back to that length.
    const size_t vars_before = req.vars.size();
    if (!MatchPath(*route, req.path, req)) continue;
    if (!route->methods_.empty() && std::find(route->methods_.begin(), route->methods_.end(),
                                              req.method) == route->methods_.end()) {
      req.vars.resize(vars_before);
      method_mismatch = true;
      continue;
    }
    // The query is parsed at most once per request, and only when a route whose path and method
    // match asks for keys.
    if (!query_parsed && !route->query_keys_.empty()) {
      query = ParseQuery(req.query);
      query_parsed = true;
    }
    bool all_keys = true;
    for (const auto& key : route->query_keys_) {
      auto it =
          std::find_if(query.begin(), query.end(), [&](const auto& kv) { return kv.first == key; });
      if (it == query.end()) {
        all_keys = false;
        break;
      }
      // Query variables come after the path variables, so Var returns the path variable when both
      // share a name.
      req.vars.emplace_back(key, it->second);
    }
    if (!all_keys) {
      req.vars.resize(vars_before);
      continue;
    }
    route->handler_(req, res);
    return;
  }
  // Reached only when no route served; a path match under another method outranks the plain 404.
  if (method_mismatch) {
    res.status = 405;
    return;
  }
  NotFound(res);
}

}  // namespace platform::http
