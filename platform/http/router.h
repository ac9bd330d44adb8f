#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/http/message.h"

namespace platform::http {

using Handler = std::function<void(Request&, Response&)>;

// One registered route: a path pattern, optional method and required query-key filters, and
// its handler. Configure it right after registration, before the router serves.
// Writes require external synchronization.
class Route {
 public:
  // Only these methods match (exactly, as sent); with none set every method matches.
  Route& Methods(std::vector<std::string> methods);
  // Every key must be present in the query (any value, empty included); the first value of
  // each is handed to the handler as the variable of the same name.
  Route& Queries(std::vector<std::string> keys);

 private:
  friend class Router;
  struct Segment {
    std::string text;
    bool variable;
  };

  bool prefix_ = false;
  std::string prefix_text_;
  std::vector<Segment> segments_;
  std::vector<std::string> methods_;
  std::vector<std::string> query_keys_;
  Handler handler_;
};

// A path router: routes are tried in registration order and the first that matches serves.
// "{name}" in a pattern matches one or more characters other than "/" and is handed to the
// handler as a variable. A request whose path is not clean (doubled "/", "." or "..") is
// answered 301 with the clean path in Location; a trailing "/" is matched as written. No match
// gives the standard 404; a path matched only under other methods gives 405.
// Every route is registered before serving starts.
// Const methods may be called concurrently; anything else needs external synchronization.
class Router {
 public:
  Router() = default;
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  Route& Handle(std::string_view pattern, Handler handler);
  // Every path that begins with prefix.
  Route& HandlePrefix(std::string_view prefix, Handler handler);

  void Serve(Request& req, Response& res) const;

 private:
  bool MatchPath(const Route& route, std::string_view path, Request& req) const;

  std::vector<std::unique_ptr<Route>> routes_;
};

}  // namespace platform::http
