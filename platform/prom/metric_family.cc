/*
 * Gives the exposition keyword of a metric type and looks up a label value by name.
 */
#include "platform/prom/metric_family.h"

namespace platform::prom {

const char* MetricTypeName(MetricType type) {
  switch (type) {
    case MetricType::kCounter:
      return "counter";
    case MetricType::kGauge:
      return "gauge";
    case MetricType::kHistogram:
      return "histogram";
    case MetricType::kSummary:
      return "summary";
    case MetricType::kUntyped:
      break;
  }
  return "untyped";
}

const std::string* Metric::FindLabel(const std::string& name) const {
  // Searching from the back makes the last of several equal names win; the pointer refers into
  // labels and lasts until they change.
  for (auto it = labels.rbegin(); it != labels.rend(); ++it) {
    if (it->name == name) return &it->value;
  }
  return nullptr;
}

}  // namespace platform::prom
