#pragma once

#include <string_view>

#include "base/result.h"
#include "platform/prom/metric_family.h"

namespace platform::prom {

// Parses a whole exposition in the Prometheus text format (version 0.0.4) into `families`,
// adding to what it already holds. Lines end with "\n" (a last line without one is accepted);
// blanks and tabs separate tokens. HELP and TYPE lines come before their family's samples,
// at most one of each per family. Samples without a TYPE form untyped families; "X_bucket",
// "X_sum" and "X_count" of a histogram X, and "X", "X_sum" and "X_count" of a summary X, fold
// into one metric per label set (without "le" or "quantile"). A family whose samples reappear
// after another family's are merged into it. Families with no samples are left out.
//
// On malformed input returns an error naming the line; `families` then holds every family
// except the one the bad line belongs to (when the bad line names one). Bucket and count
// values must be non-negative integers; anything else is malformed. An empty text gives no
// families and no error.
base::Status ParseText(std::string_view text, FamilyMap& families);

struct ParseLimits {
  // Sample lines beyond this many end the parse with an error (0: no bound).
  size_t max_samples = 0;
};

// As above, within `limits`. `limited` is set when a bound ended the parse; `families` then
// holds what was parsed before it, which callers usually drop.
base::Status ParseText(std::string_view text, FamilyMap& families, const ParseLimits& limits,
                       bool& limited);

}  // namespace platform::prom
