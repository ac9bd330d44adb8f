#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/pack/sm_net_perf_pack.h"
#include "node/agent/osinfo/host.h"

namespace agent::osinfo {

inline constexpr size_t kMaxInterfaces = 100;

// One reported interface: rates in bits (traffic) or events per second, and the byte totals.
struct NetworkPerformance {
  std::string Desc;
  std::vector<uint32_t> IP;
  std::string HwAddr;
  double TrafficIn = 0, TrafficOut = 0, PacketIn = 0, PacketOut = 0;
  double ErrorOut = 0, ErrorIn = 0, DroppedOut = 0, DroppedIn = 0;
  int64_t TrafficInAcct = 0, TrafficOutAcct = 0;
};

// Whether <root>/sys/class/net/<name> is a bond, a physical interface or a bridge.
bool IsBond(const Host& host, std::string_view name);
bool IsPhysical(const Host& host, std::string_view name);
bool IsBridge(const Host& host, std::string_view name);

// The bond, physical and bridge interfaces of /proc/net/dev that have an IPv4 address, with
// rates against the previous reading; an interface is reported from its second reading on, and
// at most kMaxInterfaces are reported. This reading replaces the previous one, so interfaces
// that vanished are forgotten. An unreadable file gives an empty list and keeps the previous
// reading.
std::vector<NetworkPerformance> ParseNicTraffic(Host& host);

// Called once per reported interface with (24, HashStr of the name, the name).
using ReportText = std::function<void(uint8_t div, int32_t hash, const std::string& text)>;

// ParseNicTraffic as pack records, reporting each name before the next interface is handled.
std::vector<common::pack::NetPerf> GetNicUtil(Host& host, const ReportText& report);

}  // namespace agent::osinfo
