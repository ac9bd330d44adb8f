#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace platform::http {

// One request as a handler sees it. `path` is the percent-decoded path of the target, `query`
// the raw text after "?" (without it). `vars` holds the router's named variables: the path
// variables and the values of a route's required query keys.
// Const methods may be called concurrently; anything else needs external synchronization.
struct Request {
  std::string method;
  std::string target;
  std::string path;
  std::string query;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::vector<std::pair<std::string, std::string>> vars;

  // The first header of that name (compared without regard to case), or empty.
  std::string_view Header(std::string_view name) const;
  // The value of the first occurrence of key in the query, or none.
  std::optional<std::string> Query(std::string_view key) const;
  // The named variable, or empty when the route set none of that name.
  std::string_view Var(std::string_view name) const;
};

// One answer. Without a Content-Type set by the handler, a non-empty body is sent as
// "text/plain; charset=utf-8". Content-Length and Date are added by the server.
// Writes require external synchronization.
struct Response {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // Replaces every header of that name (compared without regard to case).
  void SetHeader(std::string_view name, std::string_view value);
  std::string_view Header(std::string_view name) const;
};

// The standard not-found answer: 404, "404 page not found\n", plain text.
void NotFound(Response& res);
// A plain-text failure answer: the status and the text as the whole body, no line end added.
void Fail(Response& res, int status, std::string_view text);
// A JSON answer: 200 and "application/json".
void Json(Response& res, std::string body);

// The reason phrase of a status code ("OK", "Not Found", ...).
std::string_view StatusText(int status);

}  // namespace platform::http
