/*
 * Computes per-second traffic, packet, error and drop rates for network interfaces from
 * /proc/net/dev. ParseNicTraffic keeps bonds, physical interfaces and bridges that have an IPv4
 * address, and compares their counters with the sample cached by the previous call. It then caches
 * its own sample, so the first call on a host returns no rows. GetNicUtil converts the rows to
 * pack records, which carry a hash in place of the interface name.
 */
#include "node/agent/osinfo/nic_traffic.h"

#include <memory>
#include <optional>

#include "common/util/hash.h"
#include "node/agent/osinfo/os_release.h"
#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {
namespace {

// Passed to the report callback with each hash and name.
constexpr uint8_t kInterfaceDiv = 24;

std::string NetPath(const Host& host, std::string_view name, std::string_view leaf) {
  std::string rel = "sys/class/net/";
  rel += name;
  rel += '/';
  rel += leaf;
  return host.Path(rel);
}

// `dt` is in nanoseconds, hence the factor 1e9. The difference wraps, so counters at the ends of
// the range cause no signed overflow.
double PerSecond(int64_t now, int64_t before, double dt) {
  return Ratio(static_cast<double>(WrappingSub(now, before)), dt) * 1e9;
}

// `r` is the newer and `p` the older reading of the same interface. Traffic is multiplied by 8 to
// give bits per second, while the two Acct fields are the running byte totals, not differences.
NetworkPerformance Rates(const NicTrafficRaw& r, const NicTrafficRaw& p, const Interface& itf) {
  NetworkPerformance n;
  const double dt = static_cast<double>(r.Timestamp - p.Timestamp);
  n.Desc = r.DeviceID;
  n.IP = itf.ipv4;
  n.HwAddr = itf.hw_addr;
  n.TrafficIn = PerSecond(r.ReadByteCount, p.ReadByteCount, dt) * 8;
  n.TrafficOut = PerSecond(r.WriteByteCount, p.WriteByteCount, dt) * 8;
  n.PacketIn = PerSecond(r.ReadCount, p.ReadCount, dt);
  n.PacketOut = PerSecond(r.WriteCount, p.WriteCount, dt);
  n.ErrorIn = PerSecond(r.ReadErrorCount, p.ReadErrorCount, dt);
  n.ErrorOut = PerSecond(r.WriteErrorCount, p.WriteErrorCount, dt);
  n.DroppedIn = PerSecond(r.ReadDroppedCount, p.ReadDroppedCount, dt);
  n.DroppedOut = PerSecond(r.WriteDroppedCount, p.WriteDroppedCount, dt);
  n.TrafficInAcct = r.ReadByteCount;
  n.TrafficOutAcct = r.WriteByteCount;
  return n;
}

// f[0] is the name, fields 1 to 8 are the receive columns and 9 onwards the transmit columns. A
// column missing from a short line counts as 0.
NicTrafficRaw Counters(std::string_view name, const std::vector<std::string_view>& f,
                       int64_t now) {
  NicTrafficRaw r;
  r.DeviceID = std::string(name);
  auto at = [&f](size_t i) { return i < f.size() ? ParseNumber(f[i]) : 0; };
  r.ReadByteCount = at(1);
  r.ReadCount = at(2);
  r.ReadErrorCount = at(3);
  r.ReadDroppedCount = at(4);
  r.WriteByteCount = at(9);
  r.WriteCount = at(10);
  r.WriteErrorCount = at(11);
  r.WriteDroppedCount = at(12);
  r.Timestamp = now;
  return r;
}

}  // namespace

bool IsBond(const Host& host, std::string_view name) {
  return Exists(NetPath(host, name, "bonding"));
}

// An addr_assign_type of 0 marks a permanent hardware address. The file ends in a newline, which
// has to go before the comparison.
bool IsPhysical(const Host& host, std::string_view name) {
  const std::optional<std::string> t = ReadText(NetPath(host, name, "addr_assign_type"));
  if (!t) return false;
  std::string_view v = *t;
  while (!v.empty() && (v.back() == '\n' || v.back() == '\r')) v.remove_suffix(1);
  return v == "0";
}

bool IsBridge(const Host& host, std::string_view name) {
  return Exists(NetPath(host, name, "bridge"));
}

std::vector<NetworkPerformance> ParseNicTraffic(Host& host) {
  std::vector<NetworkPerformance> out;
  const std::optional<std::string> text = ReadText(host.Path("proc/net/dev"));
  if (!text) return out;
  std::string body = *text;
  // The first counter may follow the colon without a space, as in "eth0:123", and would otherwise
  // stick to the name.
  for (char& c : body) {
    if (c == ':') c = ' ';
  }
  const int64_t now = host.env().unix_nanos();
  std::shared_ptr<const NicSample> prev = host.cache().Load<NicSample>();
  auto next = std::make_shared<NicSample>();
  // The outer optional tells whether the list was asked for yet, the inner one whether that
  // worked. A failed query is therefore not repeated for the next line.
  std::optional<std::optional<std::map<std::string, Interface>>> listed;
  Lines lines(body);
  std::string_view line;
  std::vector<std::string_view> f;
  // The first two lines are column headings.
  for (int skip = 0; skip < 2 && lines.Next(line); ++skip) {
  }
  while (lines.Next(line)) {
    SplitFields(line, f);
    if (f.empty()) continue;
    const std::string_view name = f[0];
    if (!IsBond(host, name) && !IsPhysical(host, name) && !IsBridge(host, name)) continue;
    if (!listed) listed = host.env().interfaces();
    if (!*listed) continue;
    const auto itf = (*listed)->find(std::string(name));
    if (itf == (*listed)->end() || itf->second.ipv4.empty()) continue;
    NicTrafficRaw r = Counters(name, f, now);
    // The cap limits only the returned rows. Counters beyond it are still stored below, as are
    // those of interfaces seen for the first time.
    if (prev != nullptr && out.size() < kMaxInterfaces) {
      if (auto p = prev->find(name); p != prev->end()) out.push_back(Rates(r, p->second, itf->second));
    }
    next->insert_or_assign(std::string(name), std::move(r));
  }
  // Replaces the whole sample, so an interface absent from this reading loses its base and needs
  // two more readings before it has rates again. An unreadable file returns earlier and keeps the
  // old sample.
  host.cache().Save<NicSample>(std::move(next));
  return out;
}

std::vector<common::pack::NetPerf> GetNicUtil(Host& host, const ReportText& report) {
  std::vector<common::pack::NetPerf> out;
  for (NetworkPerformance& n : ParseNicTraffic(host)) {
    common::pack::NetPerf p;
    p.Desc = common::util::hash::HashStr(n.Desc);
    // The record keeps only the hash, so this callback is where a caller can learn which name
    // belongs to it. An empty callback is allowed.
    if (report) report(kInterfaceDiv, p.Desc, n.Desc);
    p.IP.reserve(n.IP.size() * 4);
    for (uint32_t a : n.IP) {
      // Four bytes per address, highest first: 0x0A000002 becomes 10, 0, 0, 2. Several addresses
      // follow one another without a separator.
      p.IP.insert(p.IP.end(), {static_cast<uint8_t>(a >> 24), static_cast<uint8_t>(a >> 16),
                               static_cast<uint8_t>(a >> 8), static_cast<uint8_t>(a)});
    }
    p.HwAddr = std::move(n.HwAddr);
    p.TrafficIn = n.TrafficIn;
    p.TrafficOut = n.TrafficOut;
    p.PacketIn = n.PacketIn;
    p.PacketOut = n.PacketOut;
    p.ErrorOut = n.ErrorOut;
    p.ErrorIn = n.ErrorIn;
    p.DroppedOut = n.DroppedOut;
    p.DroppedIn = n.DroppedIn;
    p.TrafficInAcct = n.TrafficInAcct;
    p.TrafficOutAcct = n.TrafficOutAcct;
    out.push_back(std::move(p));
  }
  return out;
}

}  // namespace agent::osinfo
