#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace platform::kube {

// Standard base64 with padding (whitespace ignored); none when malformed.
std::optional<std::string> DecodeBase64(std::string_view text);

// Reads a whole file of at most 1 MiB (tokens, certificates, kubeconfigs).
base::Result<std::string> ReadSmallFile(const std::string& path);

// A token without the blanks and line ends that files and Secrets often carry around it.
std::string TrimToken(std::string_view token);

// The trimmed token of `file`, or `fallback` when the file cannot be read or holds only blanks
// (a token being rotated is briefly empty).
std::string ReadToken(const std::string& file, std::string fallback);

// Percent-encodes a query value (selectors such as "component=kube-scheduler").
std::string EscapeQuery(std::string_view value);

}  // namespace platform::kube
