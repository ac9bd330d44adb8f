/*
 * Answers inspect and statistics queries for one Docker container from two sources: the host's
 * files under a path prefix, and the Engine's API. For statistics, GetContainerParams finds the
 * name, pid, memory limit and cgroup path in Docker's record files or else in the inspect.
 * ReadCgroupStats then reads the version 1 cgroup files and the process's net/dev with them. When
 * either of these fails, StatsFromApi takes the Engine's stats body and SpliceStats adds network
 * and restart figures to its end. Parsed records sit in one process-wide cache that all callers
 * share.
 */
#include "node/nodeprobe/pkg/docker/adapter.h"

#include <algorithm>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <re2/re2.h>
#include <sstream>

#include "node/nodeprobe/pkg/cgroup/reader.h"
#include "node/nodeprobe/pkg/cgroup/restart_count.h"
#include "node/nodeprobe/pkg/cgroup/stats_common.h"
#include "node/nodeprobe/pkg/client/clients.h"
#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/pkg/docker/records_cache.h"
#include "node/nodeprobe/pkg/model/json_fields.h"
#include "node/nodeprobe/pkg/proc/container_pid.h"
#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "node/tools/util/path_util.h"
#include "platform/json/writer.h"

namespace nodeprobe::docker {
namespace {

using base::Error;
using base::Result;
using base::Status;
using nlohmann::json;

// 4 MiB, or 4194304 bytes. A record of exactly this size passes. The test follows each append, so
// the text can run over by at most one 16 KiB buffer before it is refused.
constexpr size_t kMaxRecordBytes = 4u << 20;

// Puts one slash at the join whether one side, both or neither brings it: "/host" with "proc/77"
// and "/host/" with "/proc/77" both give "/host/proc/77". An empty prefix leaves the path as it
// is.
std::string Under(const std::string& prefix, const std::string& path) {
  if (prefix.empty()) return path;
  return prefix.back() == '/' ? prefix + path.substr(path.starts_with('/') ? 1 : 0)
                              : prefix + (path.starts_with('/') ? "" : "/") + path;
}

// The record's members named in `keep` (top level) and `keep_inner` (one level down); the rest
// of the document is skipped, not built.
Result<json> ReadRecord(const std::string& path, std::initializer_list<const char*> keep,
                        std::initializer_list<const char*> keep_inner = {}) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return Error(tools::util::PathError("open", path, errno));
  std::string text;
  char buf[16 * 1024];
  // The last read comes up short and sets the fail bit although it delivered bytes; the gcount
  // test keeps that tail.
  while (in.read(buf, sizeof buf) || in.gcount() > 0) {
    text.append(buf, static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxRecordBytes) return Error("record too large: " + path);
  }
  // Keys of the outer object come at depth 1 and those of an object inside it at depth 2. A false
  // answer for a key drops its value too, so of "State" only "Pid" is kept. Below depth 2 nothing
  // is filtered.
  const json::parser_callback_t filter = [&](int depth, json::parse_event_t event, json& parsed) {
    if (event != json::parse_event_t::key || depth > 2) return true;
    const auto& names = depth == 1 ? keep : keep_inner;
    return std::any_of(names.begin(), names.end(), [&](const char* k) { return parsed == k; });
  };
  // With exceptions off, malformed text gives a discarded value. That is no object either, so one
  // test covers broken JSON and JSON of another kind.
  json j = json::parse(text, filter, false);
  if (!j.is_object()) return Error("invalid JSON in " + path);
  return j;
}

// The records as hostconfig.json and config.v2.json hold them, or the first failure.
Result<Records> ParseRecords(const std::string& dir, const std::string& id) {
  Result<json> host = ReadRecord(dir + "/hostconfig.json", {"CgroupParent", "Memory"});
  if (!host.ok()) return host.error();
  Result<json> config =
      ReadRecord(dir + "/config.v2.json", {"Name", "RestartCount", "State"}, {"Pid"});
  if (!config.ok()) return config.error();
  // The member reads below share this flag and it is looked at once, after the last of them.
  // Whatever raises it fails the records as a whole, and GetContainerParams then turns to the
  // inspect.
  bool bad = false;
  Records r;
  ContainerParams& p = r.params;
  r.cgroup_parent = model::StringMember(*host, "CgroupParent", bad);
  p.memory_limit = model::IntMember(*host, "Memory", bad);
  p.name = model::StringMember(*config, "Name", bad);
  p.restart_count = model::IntMember(*config, "RestartCount", bad);
  if (const json* state = model::TypedMember(*config, "State", json::value_t::object, bad))
    p.pid = model::IntMember(*state, "Pid", bad);
  if (bad) return Error("invalid container records in " + dir);
  p.cgroups_path = GetRealCgroupParent(r.cgroup_parent, id);
  return r;
}

// Ten minutes, counted by the clock that ParsedRecords hands to the cache.
constexpr int64_t kRecordsIdleSeconds = 600;

// Built at the first call, which the language makes thread-safe for a local static. It is not
// deleted, so no destructor runs at exit while another thread may still be using it.
RecordsCache& ParsedRecords() {
  static auto* cache = new RecordsCache([] { return osinfo::SystemClock().UnixSeconds(); },
                                        kRecordsIdleSeconds);
  return *cache;
}

// The parameters from the container's records, parsed again only when a record changed.
Result<ContainerParams> FromRecords(const std::string& prefix, const std::string& id) {
  const std::string dir = Under(prefix, "/var/lib/docker/containers/" + id);
  // The directory is the key and contains the prefix, so the same id under two prefixes has two
  // entries. ParseRecords runs only when the cache calls for it.
  Result<Records> r = ParsedRecords().Get(dir, [&] { return ParseRecords(dir, id); });
  if (!r.ok()) return r.error();
  if (config::GetConfig()->Debug) util::Infof("GCP", "hconfig.CgroupParent=%v", r->cgroup_parent);
  return std::move(r->params);
}

// The fallback when the records can't be used. Every failure gives the same "Cannot find
// container" text, and the cause is dropped. The parent and the memory limit are one level down
// here, under "HostConfig", while hostconfig.json has them at the top.
Result<ContainerParams> FromInspect(const std::string& id) {
  Result<std::shared_ptr<const platform::docker::Client>> docker = client::GetDockerClient();
  if (!docker.ok()) return Error("Cannot find container " + id);
  Result<std::string> inspect = (*docker)->ContainerInspect(id);
  // A failed inspect becomes a JSON null, so the object test below catches it together with an
  // answer that doesn't parse.
  json j = inspect.ok() ? json::parse(*inspect, nullptr, false) : json();
  if (!j.is_object()) return Error("Cannot find container " + id);
  bool bad = false;
  ContainerParams p;
  p.name = model::StringMember(j, "Name", bad);
  p.restart_count = model::IntMember(j, "RestartCount", bad);
  if (const json* state = model::TypedMember(j, "State", json::value_t::object, bad))
    p.pid = model::IntMember(*state, "Pid", bad);
  // Stays empty when there is no "HostConfig"; the cgroup path is then just "/<id>".
  std::string parent;
  if (const json* hc = model::TypedMember(j, "HostConfig", json::value_t::object, bad)) {
    parent = model::StringMember(*hc, "CgroupParent", bad);
    p.memory_limit = model::IntMember(*hc, "Memory", bad);
  }
  p.cgroups_path = GetRealCgroupParent(parent, id);
  return p;
}

// The path usually brings its own leading slash, so "/host", "memory", "/kubepods/pod1/abc" and
// "memory.stat" give "/host/sys/fs/cgroup/memory//kubepods/pod1/abc/memory.stat". The system reads
// the doubled slash as one.
std::string CgroupFile(const std::string& prefix, std::string_view controller,
                       const std::string& path, std::string_view file) {
  return Under(prefix, "/sys/fs/cgroup/" + std::string(controller) + "/" + path + "/" +
                           std::string(file));
}

// Lines of one field give the empty key, of two a key; others are skipped.
Status KeyValues(const std::string& path, const cgroup::KeyValueCallback& cb) {
  return cgroup::IterateLineFields(path, [&](const cgroup::Fields& f) {
    // A file such as memory.usage_in_bytes holds a bare number, "2048", which arrives as ("",
    // 2048). The line "rss 1024" of memory.stat arrives as ("rss", 1024).
    if (f.size() == 1) cb("", cgroup::ParseNumber(f[0]));
    if (f.size() == 2) cb(f[0], cgroup::ParseNumber(f[1]));
  });
}

// Passes on whole lines of any length but drops blank ones, so a callback may use the first field
// without a test.
Status Values(const std::string& path, const cgroup::FieldsCallback& cb) {
  return cgroup::IterateLineFields(path, [&](const cgroup::Fields& f) {
    if (!f.empty()) cb(f);
  });
}

// The container's version 1 files under the host prefix, found by its cgroup parent.
cgroup::V1Files FilesOf(const std::string& prefix, const std::string& path) {
  // Both readers hold references to the prefix and the path, so the two strings must outlive the
  // returned object. ReadCgroupStats keeps it local for that reason.
  return {[&prefix, &path](std::string_view controller, std::string_view file,
                           const cgroup::KeyValueCallback& cb) {
            return KeyValues(CgroupFile(prefix, controller, path, file), cb);
          },
          [&prefix, &path](std::string_view controller, std::string_view file,
                           const cgroup::FieldsCallback& cb) {
            // Deferred, so that other controllers don't wait for blkio reads. Once taken, the lock
            // is held until the whole file has gone through the callback.
            std::unique_lock lock(cgroup::BlkioReadMutex(), std::defer_lock);
            if (controller == "blkio") lock.lock();  // as every blkio read is
            return Values(CgroupFile(prefix, controller, path, file), cb);
          }};
}

int64_t Field(const std::vector<std::string_view>& f, size_t i) {
  return i < f.size() ? cgroup::ParseNumber(f[i]) : 0;
}

// Field 0 is the interface name, 1 to 8 are the receive columns and the transmit columns start at
// 9. Bytes, packets, errors and drops are the first four of each group. The figures are added, so
// calls for several interfaces give their total.
void AddCounters(const std::vector<std::string_view>& f, model::NetworkStats& n) {
  n.RxBytes += Field(f, 1);
  n.RxPackets += Field(f, 2);
  n.RxErrors += Field(f, 3);
  n.RxDropped += Field(f, 4);
  n.TxBytes += Field(f, 9);
  n.TxPackets += Field(f, 10);
  n.TxErrors += Field(f, 11);
  n.TxDropped += Field(f, 12);
}

// The members stand in alphabetical order, and the unit test compares the text as a whole, so a
// new order would show there.
std::string NetworkJson(const model::NetworkStats& n) {
  platform::json::Writer w;
  w.BeginObject().Member("rxBytes", n.RxBytes).Member("rxDropped", n.RxDropped);
  w.Member("rxErrors", n.RxErrors).Member("rxPackets", n.RxPackets).Member("txBytes", n.TxBytes);
  w.Member("txDropped", n.TxDropped).Member("txErrors", n.TxErrors);
  w.Member("txPackets", n.TxPackets).EndObject();
  return w.str();
}

// Without a pid or a readable net/dev the Engine's body goes out unchanged, with neither figure
// added. A restart count that can't be had is an error instead.
Result<std::string> StatsFromApi(const std::string& id) {
  Result<std::shared_ptr<const platform::docker::Client>> docker = client::GetDockerClient();
  if (!docker.ok()) return docker.error();
  Result<std::string> body = (*docker)->ContainerStats(id);
  if (!body.ok()) return body.error();
  Result<int64_t> pid = proc::GetContainerPid(id);
  if (!pid.ok()) return body;
  std::ifstream in(
      Under(config::HostPathPrefixSnapshot(), "proc/" + std::to_string(*pid) + "/net/dev"));
  if (!in) return body;
  std::stringstream text;
  text << in.rdbuf();
  model::NetworkStats n = ParseNetDevForApi(text.str());
  Result<cgroup::RestartInfo> restarts = cgroup::GetContainerRestartCount(id);
  if (!restarts.ok()) return restarts.error();
  return SpliceStats(*body, n, restarts->restart_count);
}

}  // namespace

std::string GetRealCgroupParent(const std::string& parent, const std::string& id) {
  // The parent is read from a host file: a backtracking matcher would take quadratic time
  // and stack on a long one.
  static const re2::RE2 kSystemd(R"(([a-zA-Z]+)\-([a-zA-Z]+)\-([a-zA-Z0-9_]+)\.slice)");
  std::string prefix1;
  std::string prefix2;
  // The match may start anywhere, and the leftmost one wins. In "a-b-c-d.slice" a start at "a"
  // fails because ".slice" doesn't follow "c", so the groups are "b" and "c". The path still ends
  // with the whole parent, not only the matched part.
  if (re2::RE2::PartialMatch(parent, kSystemd, &prefix1, &prefix2)) {
    return "kubepods.slice/" + prefix1 + "-" + prefix2 + ".slice/" + parent + "/docker-" + id +
           ".scope";
  }
  return parent + "/" + id;
}

Status GetContainerParams(const std::string& prefix, const std::string& id,
                          const std::function<Status(const ContainerParams&)>& fn) {
  // Only a failure to find the parameters leads to the inspect. `fn` runs at most once, and its
  // error goes back to the caller without a second try.
  Result<ContainerParams> p = FromRecords(prefix, id);
  if (!p.ok()) p = FromInspect(id);
  if (!p.ok()) return p.error();
  return fn(*p);
}

Result<model::ContainerStat> ReadCgroupStats(const std::string& prefix, const ContainerParams& p) {
  model::ContainerStat st;
  const cgroup::ReadContext ctx{prefix, false};
  const cgroup::V1Files files = FilesOf(prefix, p.cgroups_path);
  // Each step runs only if those before it succeeded, so the first failure is the one reported and
  // no half-filled figures are returned.
  Status s = cgroup::ReadHostCpu(ctx, st.CPUStats);
  if (s.ok()) s = cgroup::ReadCpuUsageV1(files, st.CPUStats);
  if (s.ok()) s = cgroup::ReadMemoryV1(files, ctx, p.memory_limit, st.MemoryStats);
  if (s.ok()) {
    s = cgroup::ReadBlkioV1(files, "io_service_bytes", st.BlkioStats.IoServiceBytesRecursive);
  }
  if (s.ok()) s = cgroup::ReadBlkioV1(files, "io_serviced", st.BlkioStats.IoServicedRecursive);
  if (!s.ok()) return s.error();
  // The net directory below a pid shows that process's own network namespace, so these are the
  // container's counters and not the host's.
  s = Values(Under(prefix, "proc/" + std::to_string(p.pid) + "/net/dev"),
             [&](const cgroup::Fields& f) { AddNetDevLine(f, st.NetworkStats); });
  if (!s.ok()) return s.error();
  return st;
}

void AddNetDevLine(const std::vector<std::string_view>& f, model::NetworkStats& n) {
  // The last counter read is field 12, hence 13 fields. The second header line of net/dev has
  // enough words to pass that test, and the missing colon is what drops it.
  if (f.size() < 13 || f[0].find(':') == std::string_view::npos || f[0] == "lo:") return;
  AddCounters(f, n);
}

model::NetworkStats ParseNetDevForApi(std::string_view text) {
  model::NetworkStats n;
  std::string all(text);
  // With the colon gone, "eth0:100" splits into a name and a number. It also means that the
  // headers can't be told by a missing colon, so they are skipped by position, and that loopback
  // is "lo" here.
  std::replace(all.begin(), all.end(), ':', ' ');
  std::istringstream lines(all);
  std::string line;
  for (int i = 0; std::getline(lines, line); ++i) {
    if (i < 2) continue;
    std::vector<std::string> words;
    std::istringstream ws(line);
    for (std::string w; ws >> w;) words.push_back(w);
    // Lines too short to hold the transmit counters are not interface lines.
    if (words.size() < 13 || words[0] == "lo") continue;
    // The views point into `words`, which outlives the call; AddCounters keeps none of them.
    AddCounters(std::vector<std::string_view>(words.begin(), words.end()), n);
  }
  return n;
}

Result<std::string> SpliceStats(std::string_view body, const model::NetworkStats& n,
                                int64_t restart_count) {
  // A body of nothing but white space has no first character. It is turned into an empty text,
  // which fails the parse below, since substr would throw on npos.
  const size_t begin = body.find_first_not_of(" \t\r\n");
  const size_t end = body.find_last_not_of(" \t\r\n");
  std::string_view trimmed =
      begin == std::string_view::npos ? "" : body.substr(begin, end - begin + 1);
  // The parse only tests the body. Its result is thrown away and the Engine's own text is used, so
  // member order and number formats stay as they came.
  if (!json::parse(trimmed, nullptr, false).is_object()) {
    return Error("docker stats answer is not a JSON object");
  }
  // A trimmed object ends in its closing brace, so one character goes. At least the opening brace
  // is left for the search below to find: "{ }" becomes "{ ", whose last character that isn't
  // blank is "{".
  trimmed.remove_suffix(1);
  // An object without members takes no comma before the added ones.
  const bool no_members = trimmed[trimmed.find_last_not_of(" \t\r\n")] == '{';
  return std::string(trimmed) + (no_members ? "" : ", ") + "\"network_stats\":" + NetworkJson(n) +
         ", \"restart_count\" : " + std::to_string(restart_count) + " }";
}

Result<std::string> GetContainerInspect(const std::string& id) {
  Result<std::shared_ptr<const platform::docker::Client>> docker = client::GetDockerClient();
  if (!docker.ok()) return docker.error();
  Result<std::string> body = (*docker)->ContainerInspect(id);
  if (!body.ok()) return body.error();
  const size_t end = body->find_last_not_of(" \t\r\n");
  // A body of only white space becomes empty. The text isn't parsed here.
  body->resize(end == std::string::npos ? 0 : end + 1);
  return body;
}

Result<std::string> GetContainerStats(const std::string& id) {
  std::string out;
  Status s = GetContainerParams(
      config::HostPathPrefixSnapshot(), id, [&](const ContainerParams& p) -> Status {
        Result<model::ContainerStat> st = ReadCgroupStats(config::HostPathPrefixSnapshot(), p);
        if (!st.ok()) return st.error();
        // The count comes from this lookup and not from the parameters' restart_count. If it
        // fails, the count is 0 and the cgroup figures are still returned.
        Result<cgroup::RestartInfo> restarts = cgroup::GetContainerRestartCount(id);
        st->Name = p.name;
        st->ID = id;
        st->RestartCount = restarts.ok() ? restarts->restart_count : 0;
        out = model::ToJson(*st);
        return base::Ok();
      });
  // An error from the parameters or from the files is dropped here; the caller sees only what the
  // Engine route answers.
  if (s.ok()) return out;
  return StatsFromApi(id);
}

}  // namespace nodeprobe::docker
