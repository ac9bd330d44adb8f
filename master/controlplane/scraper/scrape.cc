/*
 * Holds the steps that scrapers share: pacing, parallel fetching, parsing, merging and publishing.
 * In a cycle, FetchAll runs the scraper's fetch function for the URLs, and that function can use
 * ParseExposition to read the answer. mergeMetricsData then labels and joins the results, and
 * Cache publishes them as one immutable map. RunPeriodically does not catch exceptions, so a cycle
 * that may throw belongs inside Guarded.
 */
#include "master/controlplane/scraper/scrape.h"

#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include "platform/prom/text_parser.h"

namespace controlplane::scraper {

using platform::prom::FamilyMap;

// An empty map instead of null lets Find work before the first SetCache.
Cache::Cache() : map_(std::make_shared<const FamilyMap>()) {}

void Cache::SetCache(FamilyMap merged) {
  map_.store(std::make_shared<const FamilyMap>(std::move(merged)));
}

MetricList Cache::Find(const std::string& family, bool& found) const {
  std::shared_ptr<const FamilyMap> map = map_.load();
  auto it = map->find(family);
  found = it != map->end();
  if (!found) return {};
  // The raw pointer stays valid because moving the shared pointer hands over ownership without
  // moving the map.
  return MetricList(std::move(map), &it->second.metrics);
}

void updateMetricWithLabel(platform::prom::Metric& metric, const std::string& url) {
  metric.labels.push_back({"instance", url});
}

FamilyMap mergeMetricsData(std::vector<MetricsData> results) {
  FamilyMap merged;
  for (MetricsData& result : results) {
    for (auto& [name, family] : result.Metrics) {
      // Labels go on before the family is moved, since both paths below empty it. Families of four
      // and one metrics merge into one of five.
      for (platform::prom::Metric& m : family.metrics) updateMetricWithLabel(m, result.Url);
      auto it = merged.find(name);
      if (it == merged.end()) {
        merged.emplace(name, std::move(family));
        continue;
      }
      auto& into = it->second.metrics;
      into.insert(into.end(), std::make_move_iterator(family.metrics.begin()),
                  std::make_move_iterator(family.metrics.end()));
    }
  }
  return merged;
}

std::vector<MetricsData> FetchAll(
    const std::vector<std::string>& urls,
    const std::function<std::optional<MetricsData>(const std::string& url)>& fetch) {
  std::mutex mu;
  std::condition_variable done;
  std::vector<MetricsData> queue;  // guarded by mu, in arrival order
  // Counts failed tasks too, or the wait would never end; with no URLs it starts at 0 and the wait
  // returns at once.
  size_t running = urls.size();    // guarded by mu
  std::vector<std::jthread> tasks;
  tasks.reserve(urls.size());
  for (const std::string& url : urls) {
    // The locals are captured by reference, which holds because all tasks are joined before the
    // function returns.
    tasks.emplace_back([&, url] {
      std::optional<MetricsData> result;
      try {
        result = fetch(url);
      } catch (const std::exception&) {
        // fetch functions report their own failures; a throw only loses this target
      }
      // Taken only after the fetch, so that slow targets do not hold up the others.
      std::lock_guard<std::mutex> lock(mu);
      if (result) queue.push_back(std::move(*result));
      if (--running == 0) done.notify_all();
    });
  }
  {
    std::unique_lock<std::mutex> lock(mu);
    done.wait(lock, [&] { return running == 0; });
  }
  tasks.clear();
  return queue;
}

// The period must not be zero, as it is a divisor below. The first cycle runs even if a stop was
// already requested.
void RunPeriodically(std::chrono::milliseconds period, std::stop_token stop,
                     const std::function<void()>& cycle) {
  using Clock = std::chrono::steady_clock;
  std::mutex mu;
  std::condition_variable_any wake;
  cycle();
  const Clock::time_point base = Clock::now();
  for (int64_t k = 1; !stop.stop_requested();) {
    {
      std::unique_lock<std::mutex> lock(mu);
      // The predicate is constantly false, so spurious wakeups go back to waiting and just the
      // deadline or a stop request ends it.
      wake.wait_until(lock, stop, base + k * period, [] { return false; });
    }
    if (stop.stop_requested()) return;
    cycle();
    int64_t last = (Clock::now() - base) / period;  // the last firing that has passed
    // With a 10 s period, a cycle started at firing 1 that ends at 35 s gives last = 3, so firing
    // 3 runs at once and 2 is dropped. If that one ends at 36 s, k becomes 4 and the wait lasts
    // until 40 s.
    k = last > k ? last : k + 1;
  }
}

void Guarded(platform::format::LineWriter& log, const char* what, const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    log.Println(what, "failed:", e.what());
  }
}

// For "a 1\nb 2" this gives "a 1\n"; without a line feed nothing is left.
std::string_view CompleteLines(std::string_view body) {
  size_t last = body.rfind('\n');
  return last == std::string_view::npos ? std::string_view() : body.substr(0, last + 1);
}

Exposition ParseExposition(const platform::httpclient::Response& response) {
  Exposition out;
  if (response.over_limit) {
    out.refused = response.body_error.value_or(base::Error("response body too large"));
    return out;
  }
  // A body that broke off may end inside a line whose value is cut short: leave it out.
  std::string_view body = response.body_error ? CompleteLines(response.body) : response.body;
  bool limited = false;
  out.parsed = platform::prom::ParseText(body, out.families,
                                         {.max_samples = kMaxScrapeSamples}, limited);
  // Past the sample limit the families read so far are dropped, unlike after an ordinary parse
  // error, which keeps them.
  if (limited) {
    out.refused = out.parsed.error();
    out.families.clear();
  }
  return out;
}

std::string LoggedBody(std::string_view body) {
  constexpr size_t kMax = 256;
  static const char kHex[] = "0123456789abcdef";
  // Noted before the body is shortened, because it decides both on the trailing dots and on
  // whether a last line feed is really the body's end.
  bool cut = body.size() > kMax;
  body = body.substr(0, kMax);
  if (!cut && body.ends_with('\n')) body.remove_suffix(1);
  std::string out;
  out.reserve(body.size() + 8);
  for (char ch : body) {
    // Unsigned, so that bytes from 0x80 up do not turn negative: 0xE2 splits into 14 and 2 and is
    // written as \xe2.
    auto c = static_cast<unsigned char>(ch);
    if (c >= 0x20 && c < 0x7F) {
      out += ch;
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c == '\t') {
      out += "\\t";
    } else {
      out += "\\x";
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  if (cut) out += "...";
  return out;
}

}  // namespace controlplane::scraper
