/*
 * Measures the node's containers and sends one pack of tags and data for each. A pass asks
 * discovery for the containers, samples those with a process, and works out rates and percentages
 * from the difference between the new sample and the one cached under the container id; then the
 * new sample replaces the cached one. A container therefore yields its first pack on its second
 * successful sample. init must run before the first pass, because the percentages rest on the
 * memory size and processor count it reads. Cached samples outlive a short absence from the list
 * and are dropped after a time limit.
 */
#include "node/agent/counter/task_container.h"

#include <cmath>

#include "common/util/hash.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "node/agent/counter/container_stats.h"
#include "node/agent/counter/host_facts.h"
#include "node/agent/session/plain_log.h"
#include "node/agentlib/dateutil/dateutil.h"

namespace agent::counter {

namespace {

using common::value::NewDecimalValue;
using common::value::NewFloatValue;
using common::value::NewLongValue;
using common::value::NewTextValue;

// A quotient that is 0 where the divisor is 0 or the result is not a finite number: NaN or
// infinity would go on the wire.
float Div(float num, float den) {
  if (den == 0) return 0;
  const float q = num / den;
  return std::isfinite(q) ? q : 0;
}

// Subtracts as integers before converting, since a float holds only 24 significant bits: 16777217
// and 16777216 would turn into the same float and their difference of 1 would be lost.
float Delta(int64_t cur, int64_t prev) { return static_cast<float>(cur - prev); }

struct ReadWrite {
  int64_t read = 0;
  int64_t write = 0;
};

// The walker hands read and write values to separate callbacks, which add them up, so a sample
// with no entries gives 0 for both.
ReadWrite SumBytes(const ContainerStat& s) {
  ReadWrite rw;
  sumIoServiceBytesRecursive(
      s, [&](int64_t v) { rw.read += v; }, [&](int64_t v) { rw.write += v; });
  return rw;
}

ReadWrite SumOps(const ContainerStat& s) {
  ReadWrite rw;
  sumIoServiceRecursive(
      s, [&](int64_t v) { rw.read += v; }, [&](int64_t v) { rw.write += v; });
  return rw;
}

// Elapsed monotonic milliseconds between two samples, truncated.
float ElapsedMs(const ContainerStat& cur, const ContainerStat& prev) {
  // Two samples less than a millisecond apart give 0 (999,999 ns / 1,000,000), which Div turns
  // into a rate of 0.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(cur.ReadMono - prev.ReadMono);
  return static_cast<float>(ns.count() / 1000000);
}

// The key of a container in the set of unmatched ones: its id, or, before it has one (an image
// still being pulled), its pod and name; the NUL bytes keep the two kinds of key apart.
std::string UnmatchedKey(const FGContainerInfo& c) {
  if (!c.containerId.empty()) return c.containerId;
  return std::string(1, '\0') + c.namespace_ + '\0' + c.pod + '\0' + c.name;
}

}  // namespace

TaskContainer::TaskContainer(Context& context, std::unique_ptr<Discovery> discovery,
                             Options options)
    : context_(context), discovery_(std::move(discovery)), options_(std::move(options)) {
  // Functions left empty get their defaults here, so the passes can call them unchecked; numcpu is
  // checked in init, its one place of use.
  if (!options_.sample) options_.sample = getContainerStats;
  if (!options_.now) options_.now = agentlib::dateutil::Now;
  if (!options_.oid) options_.oid = [] { return int32_t{0}; };
}

void TaskContainer::init() {
  // Without earlier samples, the first pass after init only fills the cache and sends nothing.
  lastStatCache_.clear();
  totalMemory_ = TotalMemory(options_.root);
  numcpu_ = options_.numcpu ? options_.numcpu() : AvailableCpus();
}

base::Status TaskContainer::process(int64_t) {
  base::Result<std::vector<FGContainerInfo>> found = discovery_->findContainers();
  // Returns before any cleanup, so a failed listing is not taken for an empty node and the cached
  // samples stay.
  if (!found.ok()) return found.error();
  std::vector<std::string> ids;
  ids.reserve(found->size());
  std::unordered_set<std::string> listed;
  for (const FGContainerInfo& c : *found) {
    // A container still without an id can have no cached sample, so it is left out here, yet it
    // counts as listed for the log bookkeeping below.
    if (!c.containerId.empty()) ids.push_back(c.containerId);
    listed.insert(UnmatchedKey(c));
    SampleOne(c);
  }
  Forget(ids);
  // Drops the keys of containers that are gone, so the set cannot grow without end and one that
  // returns is logged again. It also drops the pod-and-name key of a container that has received
  // its id since.
  std::erase_if(unmatched_logged_, [&](const std::string& k) { return listed.count(k) == 0; });
  return base::Ok();
}

// Takes one sample and, if there is an earlier one, sends the pack built from the two. A failure
// here is logged and ends this container's turn, while the pass goes on with the next.
void TaskContainer::SampleOne(const FGContainerInfo& c) {
  if (c.pid == 0 || c.prefix.empty()) {
    // Not running, or on a host whose cgroups this reader does not know: sampling would read
    // the agent's own files and fail every pass.
    if (unmatched_logged_.insert(UnmatchedKey(c)).second) {
      session::LogLine("container not matched to a process:", c.namespace_, c.pod, c.name,
                       c.containerId);
    }
    return;
  }
  // Once matched, a container that loses its process later is logged anew.
  unmatched_logged_.erase(UnmatchedKey(c));
  base::Result<ContainerStat> s =
      options_.sample(c.prefix, c.containerId, c.name, c.restartCount, c.pid);
  // The cached sample stays as it is, so the next good one is compared over the longer span and
  // the rates still come out right.
  if (!s.ok()) {
    session::LogLine("container task err:", s.error().Text());
    return;
  }
  const auto now = options_.mono();
  auto it = lastStatCache_.find(c.containerId);
  if (it != lastStatCache_.end()) {
    std::unique_ptr<common::pack::TagCountPack> pack = BuildPack(c, *s, it->second.stat);
    auto data = common::value::NewMapValue();
    // `perf` receives the data fields alone, without the tags, under the container id.
    pack->Data().ForEach([&](const std::string& k, const common::value::ValuePtr& v) {
      data->Put(k, v);
    });
    if (options_.perf != nullptr) options_.perf->Put(c.containerId, std::move(data));
    context_.SendByNamespace(c.namespace_, *pack);
    // Replaced only now, because BuildPack reads the earlier sample through a reference into this
    // entry.
    it->second = Last{std::move(*s), now};
  } else {
    lastStatCache_.emplace(c.containerId, Last{std::move(*s), now});
  }
}

// Refreshes the time of the listed containers first and then drops those unseen for longer than
// kUnseenLimit. Being listed is enough to stay, even if sampling fails, and a container missing
// from the list for less than the limit keeps its sample for the next comparison.
void TaskContainer::Forget(const std::vector<std::string>& ids) {
  const auto now = options_.mono();
  std::unordered_set<std::string> listed(ids.begin(), ids.end());
  for (auto& [id, last] : lastStatCache_) {
    if (listed.count(id) > 0) last.seen = now;
  }
  std::erase_if(lastStatCache_,
                [&](const auto& kv) { return now - kv.second.seen > cache::kUnseenLimit; });
  if (options_.perf != nullptr) options_.perf->Retain(ids);
  if (options_.micro != nullptr) options_.micro->Retain(ids);
}

std::unique_ptr<common::pack::TagCountPack> TaskContainer::BuildPack(
    const FGContainerInfo& c, const ContainerStat& cur, const ContainerStat& prev) const {
  auto p = std::make_unique<common::pack::TagCountPack>();
  p->SetPCODE(context_.namespaces().Own().pcode);
  p->SetOID(options_.oid());
  p->SetTime(options_.now());
  p->SetCategory("container");
  PutTags(*p, c);
  PutData(*p, c, cur, prev);
  return p;
}

// Identity goes into the tags, with names sent as text and some of them also as a HashStr hash.
// The okind and micro tags depend on what `micro` holds for this container.
void TaskContainer::PutTags(common::pack::TagCountPack& p, const FGContainerInfo& c) const {
  common::value::MapValue& t = p.Tags();
  const auto hash = [](const std::string& s) { return NewDecimalValue(common::util::hash::HashStr(s)); };
  t.Put("containerId", NewTextValue(c.containerId));
  t.Put("name", NewTextValue(c.name));
  t.Put("agentOid", NewDecimalValue(options_.oid()));
  t.Put("agentPcode", NewLongValue(context_.namespaces().Own().pcode));
  t.Put("command", NewTextValue(c.command));
  t.Put("containerKey", hash(c.containerId));
  t.Put("created", NewDecimalValue(c.created));
  t.Put("image", NewTextValue(c.image));
  t.Put("imageHash", hash(c.image));
  t.Put("imageId", NewTextValue(c.imageId));
  t.Put("namespace", NewTextValue(c.namespace_));
  t.Put("namespaceHash", hash(c.namespace_));
  t.Put("onode", NewDecimalValue(c.onode));
  t.Put("onodeName", NewTextValue(c.onodeName));
  t.Put("podHash", hash(c.pod));
  t.Put("podName", NewTextValue(c.pod));
  t.Put("replicaSetHash", hash(c.replicaSetName));
  t.Put("replicaSetName", NewTextValue(c.replicaSetName));
  t.Put("quorix_project", NewTextValue(c.namespace_));
  const std::shared_ptr<const common::value::MapValue> req =
      options_.micro == nullptr ? nullptr : options_.micro->Get(c.containerId);
  // With no `micro` source or no entry for the container, those tags are left out and the pack's
  // OKIND is not set.
  if (req == nullptr) return;
  const int32_t okind = static_cast<int32_t>(req->GetLong("okind"));
  p.SetOKIND(okind);
  t.Put("okind", NewDecimalValue(okind));
  t.Put("okindName", NewTextValue(req->GetString("okind_name")));
  t.Put("oname", NewTextValue(req->GetString("oname")));
  t.Put("microOid", NewDecimalValue(req->GetLong("oid")));
}

// Derives the figures from two samples of one container. CPU shares are percentages of the system
// CPU time that passed between the samples; I/O and network figures are per second; memory figures
// use the current sample alone.
TaskContainer::Figures TaskContainer::Compute(const FGContainerInfo& c, const ContainerStat& cur,
                                              const ContainerStat& prev) const {
  Figures g;
  g.cpus = static_cast<float>(numcpu_);
  // The common divisor of the three CPU shares. If the system counter has not moved, Div makes all
  // three 0.
  const float sys = Delta(cur.Cpu.SystemCPUUsage, prev.Cpu.SystemCPUUsage);
  const CPUUsage& u = cur.Cpu.CpuUsage;
  const CPUUsage& pu = prev.Cpu.CpuUsage;
  g.cpu_user = Div(Delta(u.UsageInUsermode, pu.UsageInUsermode), sys) * 100;
  g.cpu_sys = Div(Delta(u.UsageInKernelmode, pu.UsageInKernelmode), sys) * 100;
  g.cpu_total = Div(Delta(u.TotalUsage, pu.TotalUsage), sys) * 100;
  const float e = ElapsedMs(cur, prev);
  // `e` is in milliseconds, hence the factor 1000: 3000 more bytes in 1500 ms give 3000 / 1500 *
  // 1000 = 2000 per second.
  const auto rate = [&](int64_t now, int64_t before) { return Div(Delta(now, before), e) * 1000; };
  const ReadWrite bytes = SumBytes(cur), bytes0 = SumBytes(prev);
  const ReadWrite ops = SumOps(cur), ops0 = SumOps(prev);
  g.blkio_rbps = rate(bytes.read, bytes0.read);
  g.blkio_riops = rate(ops.read, ops0.read);
  g.blkio_wbps = rate(bytes.write, bytes0.write);
  g.blkio_wiops = rate(ops.write, ops0.write);
  g.network_rbps = rate(cur.Network.RxBytes, prev.Network.RxBytes);
  g.network_riops = rate(cur.Network.RxPackets, prev.Network.RxPackets);
  g.network_wbps = rate(cur.Network.TxBytes, prev.Network.TxBytes);
  g.network_wiops = rate(cur.Network.TxPackets, prev.Network.TxPackets);
  // Inactive file cache is taken off the usage: 300 MB used with 100 MB of it inactive leaves 200
  // MB.
  g.working_set = cur.Memory.Usage - cur.Memory.Stats.InactiveFile;
  const float w = static_cast<float>(g.working_set);
  // A container without a memory limit is measured against the node's whole memory.
  g.mem_percent =
      Div(w, static_cast<float>(c.memoryLimit > 0 ? c.memoryLimit : totalMemory_)) * 100;
  // Without a request the divisor is 0 and so is the result; there is no fallback to the node's
  // memory as above.
  g.mem_per_request = Div(w, static_cast<float>(c.memoryRequest)) * 100;
  // The limit as a share of the node: 500 millicores on 4 processors are 500 * 100 / 4000 = 12.5
  // percent.
  g.quota_percent = Div(static_cast<float>(c.cpuLimit) * 100, g.cpus * 1000);
  // Scales the node-wide share to a limit or request. On 4 processors, 25 percent is 1000
  // millicores; against 500 millicores, which are 12.5 percent of the node, that gives 100 * 25 /
  // 12.5 = 200 percent. With no limit or request set, the node-wide share itself is reported.
  const auto per = [&](int32_t millis) {
    return millis > 0 ? Div(100 * g.cpu_total, static_cast<float>(millis) * 100 / (g.cpus * 1000))
                      : g.cpu_total;
  };
  g.per_quota = per(c.cpuLimit);
  g.per_request = per(c.cpuRequest);
  return g;
}

namespace {

// Puts of one kind into the pack's data, in the order of the calls.
struct DataPuts {
  common::pack::TagCountPack& p;
  // The letter picks the value type: F float, L long, D decimal. A key must keep its letter, or
  // its value changes type for whoever reads the pack.
  void F(const char* k, float v) const { p.Put(k, NewFloatValue(v)); }
  void L(const char* k, int64_t v) const { p.Put(k, NewLongValue(v)); }
  void D(const char* k, int64_t v) const { p.Put(k, NewDecimalValue(v)); }
};

}  // namespace

void TaskContainer::PutData(common::pack::TagCountPack& p, const FGContainerInfo& c,
                            const ContainerStat& cur, const ContainerStat& prev) const {
  const Figures g = Compute(c, cur, prev);
  const DataPuts put{p};
  put.F("cpu_user", g.cpu_user);
  // Percent of the node to millicores: 25 percent on 4 processors is 4 * 25 * 10 = 1000. The other
  // two millis fields follow the same rule.
  put.F("cpu_user_millis", g.cpus * g.cpu_user * 10);
  put.F("cpu_sys", g.cpu_sys);
  put.F("cpu_sys_millis", g.cpus * g.cpu_sys * 10);
  put.F("cpu_total", g.cpu_total);
  put.F("cpu_total_millis", g.cpus * g.cpu_total * 10);
  put.L("mem_usage", cur.Memory.Usage);
  put.L("mem_totalrss", cur.Memory.Stats.TotalRss);
  put.F("blkio_rbps", g.blkio_rbps);
  put.F("blkio_riops", g.blkio_riops);
  put.F("blkio_wbps", g.blkio_wbps);
  put.F("blkio_wiops", g.blkio_wiops);
  put.F("cpu_per_quota", g.per_quota);
  put.F("cpu_per_request", g.per_request);
  put.F("mem_percent", g.mem_percent);
  put.D("cpu_quota", c.cpuLimit);
  put.F("cpu_quota_percent", g.quota_percent);
  put.D("mem_limit", c.memoryLimit);
  put.D("cpu_request", c.cpuRequest);
  put.D("mem_request", c.memoryRequest);
  PutCounters(p, cur, g);
  // Node-wide figures held by the context, not derived from this container's samples.
  put.F("node_cpu", context_.gcpu());
  put.F("node_mem", context_.gmem());
  put.D("restart_count", c.restartCount);
  put.D("state", c.state);
  p.Put("status", NewTextValue(c.status));
  put.D("ready", c.ready);
}

// Throttling, fault, drop and error counts go out as the current sample's totals, not as
// differences from the previous one; only the values taken from `g` are worked out beforehand.
void TaskContainer::PutCounters(common::pack::TagCountPack& p, const ContainerStat& cur,
                                const Figures& g) const {
  const DataPuts put{p};
  const MemoryCounters& m = cur.Memory.Stats;
  const NetworkStats& n = cur.Network;
  put.L("cpu_throttledperiods", cur.Cpu.Throttling.ThrottledPeriods);
  put.L("cpu_throttledtime", cur.Cpu.Throttling.ThrottledTime);
  put.D("mem_failcnt", cur.Memory.FailCnt);
  put.L("mem_maxusage", cur.Memory.MaxUsage);
  put.F("mem_per_request", g.mem_per_request);
  put.L("mem_totalcache", m.TotalCache);
  put.L("mem_totalpgfault", m.TotalPgfault);
  put.F("mem_totalrss_percent", g.mem_percent);
  put.L("mem_totalunevictable", m.TotalUnevictable);
  put.L("mem_workingset", g.working_set);
  put.L("mem_inactivefile", m.InactiveFile);
  put.F("network_rbps", g.network_rbps);
  put.L("network_rdropped", n.RxDropped);
  put.L("network_rerror", n.RxErrors);
  put.F("network_riops", g.network_riops);
  put.F("network_wbps", g.network_wbps);
  put.L("network_wdropped", n.TxDropped);
  put.L("network_werror", n.TxErrors);
  put.F("network_wiops", g.network_wiops);
}

}  // namespace agent::counter
