/*
 * Implements header, query and variable lookup on requests and responses, plus the helpers that
 * fill in ready-made answers. Lookups scan in stored order and return the first match. Header
 * names are compared without regard to case, while query keys and variables must match exactly.
 * The views returned by the lookups point into the object's own strings, so they last only while
 * those entries stay unchanged.
 */
#include "platform/http/message.h"

#include <strings.h>

#include "platform/http/path.h"

namespace platform::http {

namespace {

// The length check comes first, so a mere prefix does not match and the comparison stays within
// both views.
bool SameName(std::string_view a, std::string_view b) {
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string_view Request::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

std::optional<std::string> Request::Query(std::string_view key) const {
  // The query is parsed afresh on each call. The temporary list lives until the loop ends, so the
  // value can be moved out instead of copied.
  for (auto& [k, v] : ParseQuery(query)) {
    if (k == key) return std::move(v);
  }
  return std::nullopt;
}

std::string_view Request::Var(std::string_view name) const {
  for (const auto& [k, v] : vars) {
    if (k == name) return v;
  }
  return {};
}

void Response::SetHeader(std::string_view name, std::string_view value) {
  // Erasing first leaves exactly one entry of that name, even where headers held several.
  std::erase_if(headers, [&](const auto& h) { return SameName(h.first, name); });
  headers.emplace_back(std::string(name), std::string(value));
}

std::string_view Response::Header(std::string_view name) const {
  for (const auto& [k, v] : headers) {
    if (SameName(k, name)) return v;
  }
  return {};
}

void NotFound(Response& res) {
  res.status = 404;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.SetHeader("X-Content-Type-Options", "nosniff");
  res.body = "404 page not found\n";
}

void Fail(Response& res, int status, std::string_view text) {
  res.status = status;
  res.SetHeader("Content-Type", "text/plain; charset=utf-8");
  res.body.assign(text);
}

void Json(Response& res, std::string body) {
  res.status = 200;
  res.SetHeader("Content-Type", "application/json");
  res.body = std::move(body);
}

// Codes outside this list give an empty text, so a caller that prints it must cope with that.
std::string_view StatusText(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 304:
      return "Not Modified";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 408:
      return "Request Timeout";
    case 410:
      return "Gone";
    case 413:
      return "Request Entity Too Large";
    case 431:
      return "Request Header Fields Too Large";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 503:
      return "Service Unavailable";
    default:
      return "";
  }
}

}  // namespace platform::http
