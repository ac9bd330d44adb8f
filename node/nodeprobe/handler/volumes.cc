/*
 * Answers the container volume and netstat routes by running a command in the container and
 * turning its output into JSON. A handler passes a RuntimeCalls to a Serve function, which checks
 * the container id, picks a runtime and feeds each output line to a parser. For volumes the mounts
 * are fetched first, because each df line is joined with its mount by destination path. A failed
 * step ends the request with an error response and no partial list. The Serve functions reach the
 * runtimes through RuntimeCalls alone, so they also run against fakes.
 */
#include "node/nodeprobe/handler/volumes.h"

#include <charconv>
#include <cmath>

#include "node/nodeprobe/handler/container_id.h"
#include "node/nodeprobe/handler/host.h"
#include "node/nodeprobe/handler/mount_sources.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/docker/exec.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "node/nodeprobe/tools/util/runtime_util.h"
#include "platform/json/writer.h"

namespace nodeprobe::handler {

using base::Error;
using base::Result;
using base::Status;
using osinfo::Fields;

namespace {

// The whole text as a float, 0 when it is not one.
double ParseFloatOrZero(std::string_view s) {
  double v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // from_chars stops at the first character that does not fit, so "12x" gives 12 with end before
  // the x; comparing end with the end of the text turns that into 0.
  return ec == std::errc() && end == s.data() + s.size() ? v : 0;
}

// Truncation toward zero; values beyond the range read as the smallest integer, as the
// hardware conversion gives.
int64_t TruncateToInt64(double v) {
  // The negated form also catches NaN, for which both comparisons are false. Casting a value
  // outside the range would be undefined behavior, so the test has to come first.
  if (!(v > -9.2233720368547758e18 && v < 9.2233720368547758e18)) return INT64_MIN;
  return static_cast<int64_t>(v);
}

void WriteStrings(platform::json::Writer& w, const char* key, const std::vector<std::string>& v) {
  w.Key(key).BeginArray();
  for (const std::string& s : v) w.String(s);
  w.EndArray();
}

// Returns a Status so that ServeContainerNetstat can assign it directly; Mounts takes the error
// out to build its Result.
Status Missing(const char* what) { return Error(std::string(what) + " is not available"); }

// Docker takes precedence when both sockets answer. CRI-O has no test of its own and is what
// remains when neither does. An unset test counts as disabled.
Result<VolumeInfo> Mounts(const RuntimeCalls& calls, const std::string& id) {
  if (calls.docker_enabled && calls.docker_enabled()) {
    if (!calls.docker_mounts) return Missing("the Docker client").error();
    return calls.docker_mounts(id);
  }
  if (calls.containerd_enabled && calls.containerd_enabled()) {
    if (!calls.containerd_mounts) return Missing("the containerd client").error();
    return calls.containerd_mounts(id);
  }
  if (!calls.crio_mounts) return Missing("the CRI-O configuration reader").error();
  return calls.crio_mounts(id);
}

}  // namespace

std::optional<VolumeUsage> ParseDfLine(std::string_view line, const VolumeInfo& mounts) {
  std::vector<std::string_view> f = Fields(line);
  // A full record has device, blocks, used, available, percentage and mount. When df wraps after a
  // long device name, the second half has just five fields and is dropped as well.
  if (f.size() < 6) return std::nullopt;
  const std::string_view mount = f[5];
  // "Mounted" is the sixth word of the heading, whose last column is "Mounted on".
  if (mount.ends_with("/shm") || mount.ends_with("/merged") || mount.starts_with("Mounted")) {
    return std::nullopt;
  }
  if (f[0] == "tmpfs" || f[0] == "shm" || f[0] == "Filesystem") return std::nullopt;
  VolumeUsage u;
  u.Mount = std::string(mount);
  // df counts blocks of 1024 bytes, so 800 becomes 819200.
  u.Total = osinfo::WrappingMul(osinfo::ParseInt64OrZero(f[1]), int64_t{1024});
  // Without a '%', find returns npos and substr keeps the whole field, so "-" reaches the parser
  // and reads as 0.
  u.UsedPercent = ParseFloatOrZero(f[4].substr(0, f[4].find('%')));
  // Computed from the rounded percentage, not from the used column f[2]: 1000 blocks at 12.5% give
  // 128000 bytes even if that column says 1.
  u.Used = TruncateToInt64(static_cast<double>(u.Total) * u.UsedPercent / 100);
  auto it = mounts.find(u.Mount);
  // A file system without a recorded mount stays in the list with Source, Driver and MountType
  // empty.
  if (it != mounts.end()) {
    u.Source = it->second.Source;
    u.Driver = it->second.Driver;
    u.MountType = it->second.MountType;
  }
  return u;
}

void ApplySsLine(std::string_view line, Netstat& out) {
  std::vector<std::string_view> f = Fields(line);
  // The fields are state, two queue lengths, local address and peer address, so f[3] is the local
  // one.
  if (f.size() != 5) return;
  if (f[0] == "LISTEN") out.Listen.emplace_back(f[3]);
  if (f[0] == "ESTAB") out.Outer.emplace_back(f[3]);
}

Result<std::string> EncodeVolumeUsages(const std::vector<VolumeUsage>& list) {
  platform::json::Writer w;
  // An array without elements comes out as null, not [], so clients have to accept both null and a
  // list.
  w.BeginArray();
  for (const VolumeUsage& u : list) {
    w.BeginObject().Member("Source", u.Source);
    if (!u.Driver.empty()) w.Member("Driver", u.Driver);
    w.Member("Mount", u.Mount)
        .Member("MountType", u.MountType)
        .Member("Total", u.Total)
        .Member("Used", u.Used)
        .Member("UsedPercent", u.UsedPercent)
        .EndObject();
  }
  w.EndArray();
  return w.Take();
}

Result<std::string> EncodeNetstat(const Netstat& n) {
  platform::json::Writer w;
  w.BeginObject();
  WriteStrings(w, "Listen", n.Listen);
  WriteStrings(w, "Outer", n.Outer);
  w.EndObject();
  return w.Take();
}

RuntimeCalls CurrentRuntimeCalls() {
  RuntimeCalls calls;
  calls.docker_enabled = [] { return util::CheckDockerEnabled(); };
  calls.containerd_enabled = [] { return util::CheckContainerdEnabled(); };
  calls.pod_exec = [](const std::string& id, const std::vector<std::string>& command,
                      const LineCallback& cb) { return ExecuteCommandEx(id, command, true, cb); };
  calls.docker_exec = [](const std::string& id, const std::vector<std::string>& command,
                         const LineCallback& cb) {
    // The inner callback refers to cb and must not be kept beyond this call.
    return docker::ExecuteCommand(id, command, [&](std::string_view line) { cb(std::string(line)); });
  };
  calls.docker_mounts = GetVolumeInfo;
  calls.containerd_mounts = GetVolumeInfoEx;
  calls.crio_mounts = [](const std::string& id) {
    // The prefix is read at each call, not when the set of calls is built.
    return GetVolumeInfoCrio(config::HostPathPrefixSnapshot(), id);
  };
  return calls;
}

void ServeContainerVolumes(const RuntimeCalls& calls, bool collect_enabled,
                           const std::string& container_id, platform::http::Response& res) {
  if (!collect_enabled) {
    return platform::http::Fail(res, 503, "CollectVolumeDetailEnabled=false");
  }
  if (!IsSafeContainerId(container_id)) return platform::http::Fail(res, 500, "container not found");
  Result<VolumeInfo> mounts = Mounts(calls, container_id);
  if (!mounts.ok()) return platform::http::Fail(res, 500, mounts.error().Text());
  std::vector<VolumeUsage> list;
  // df goes through pod exec whichever runtime supplied the mounts.
  Status s = calls.pod_exec(container_id, {"df"}, [&](const std::string& line) {
    if (std::optional<VolumeUsage> u = ParseDfLine(line, *mounts)) list.push_back(std::move(*u));
  });
  if (!s.ok()) return platform::http::Fail(res, 500, s.error().Text());
  Result<std::string> json = EncodeVolumeUsages(list);
  if (!json.ok()) return platform::http::Fail(res, 500, json.error().Text());
  platform::http::Json(res, std::move(*json));
}

void ServeContainerNetstat(const RuntimeCalls& calls, const std::string& container_id,
                           platform::http::Response& res) {
  if (!IsSafeContainerId(container_id)) return platform::http::Fail(res, 500, "container not found");
  Netstat n;
  const LineCallback add = [&n](const std::string& line) { ApplySsLine(line, n); };
  // Stays Ok when neither runtime is enabled; the answer is then a 200 with both lists null.
  Status s = base::Ok();
  if (calls.docker_enabled && calls.docker_enabled()) {
    s = calls.docker_exec ? calls.docker_exec(container_id, {"ss", "-at"}, add)
                          : Missing("the Docker client");
  } else if (calls.containerd_enabled && calls.containerd_enabled()) {
    s = calls.pod_exec(container_id, {"ss", "-at"}, add);
  }
  if (!s.ok()) return platform::http::Fail(res, 500, s.error().Text());
  Result<std::string> json = EncodeNetstat(n);
  if (!json.ok()) return platform::http::Fail(res, 500, json.error().Text());
  platform::http::Json(res, std::move(*json));
}

void GetContainerVolumeHandler(platform::http::Request& req, platform::http::Response& res) {
  const bool enabled = config::GetConfig()->CollectVolumeDetailEnabled;
  ServeContainerVolumes(CurrentRuntimeCalls(), enabled, std::string(req.Var("containerid")), res);
}

void GetContainerNetstatHandler(platform::http::Request& req, platform::http::Response& res) {
  ServeContainerNetstat(CurrentRuntimeCalls(), std::string(req.Var("containerid")), res);
}

}  // namespace nodeprobe::handler
