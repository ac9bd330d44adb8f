#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace platform::prom {

enum class MetricType { kCounter, kGauge, kHistogram, kSummary, kUntyped };

// The TYPE keyword of a type ("counter", "gauge", ...).
const char* MetricTypeName(MetricType type);

struct LabelPair {
  std::string name;
  std::string value;

  bool operator==(const LabelPair&) const = default;
};

struct Bucket {
  double upper_bound = 0;  // +Inf for the last bucket of a complete histogram
  uint64_t cumulative_count = 0;

  bool operator==(const Bucket&) const = default;
};

struct Histogram {
  uint64_t sample_count = 0;
  double sample_sum = 0;
  std::vector<Bucket> buckets;  // in exposition order

  bool operator==(const Histogram&) const = default;
};

struct Quantile {
  double quantile = 0;
  double value = 0;

  bool operator==(const Quantile&) const = default;
};

struct Summary {
  uint64_t sample_count = 0;
  double sample_sum = 0;
  std::vector<Quantile> quantiles;  // in exposition order

  bool operator==(const Summary&) const = default;
};

// One sample set of a family: ordered label pairs (as exposed; "le" and "quantile" are folded
// into the histogram or summary) and exactly one kind of value, the one `type` names. `value`
// holds the counter, gauge or untyped value; `histogram` and `summary` stay empty otherwise.
struct Metric {
  std::vector<LabelPair> labels;
  MetricType type = MetricType::kUntyped;
  double value = 0;
  Histogram histogram;
  Summary summary;
  std::optional<int64_t> timestamp_ms;

  // The value of the last label pair named exactly `name`, or null when there is none.
  const std::string* FindLabel(const std::string& name) const;
};

struct MetricFamily {
  std::string name;
  std::string help;
  MetricType type = MetricType::kUntyped;
  std::vector<Metric> metrics;  // in exposition order
};

using FamilyMap = std::map<std::string, MetricFamily, std::less<>>;

}  // namespace platform::prom
