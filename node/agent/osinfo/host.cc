/*
 * Binds the host readers to the running Linux system. SystemHostEnv fills a HostEnv with callbacks
 * over the system clock, getloadavg, statfs and getifaddrs, and a failed query becomes nullopt. A
 * Host takes that environment over and resolves relative file names against its root. ProcessHost
 * builds one such Host on first use and hands out the same one afterwards, so its callers share
 * one rate cache.
 */
#include "node/agent/osinfo/host.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statfs.h>

#include <cstdlib>
#include <thread>


namespace agent::osinfo {
namespace {

std::string HardwareAddress(const sockaddr_ll& ll) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  bool nonzero = false;
  // sll_addr holds eight bytes, but the stated length can be greater, so longer addresses are cut
  // at eight.
  for (int i = 0; i < ll.sll_halen && i < 8; ++i) {
    if (i > 0) out += ':';
    out += kDigits[ll.sll_addr[i] >> 4];
    out += kDigits[ll.sll_addr[i] & 15];
    nonzero = nonzero || ll.sll_addr[i] != 0;
  }
  // An all-zero address (loopback) is no address.
  return nonzero ? out : std::string();
}

std::optional<uint32_t> Ipv4Of(const sockaddr* sa) {
  if (sa->sa_family == AF_INET) {
    return ntohl(reinterpret_cast<const sockaddr_in*>(sa)->sin_addr.s_addr);
  }
  if (sa->sa_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6*>(sa)->sin6_addr;
    if (IN6_IS_ADDR_V4MAPPED(&a)) {
      return static_cast<uint32_t>(a.s6_addr[12]) << 24 | a.s6_addr[13] << 16 |
             a.s6_addr[14] << 8 | a.s6_addr[15];
    }
  }
  return std::nullopt;
}

std::optional<std::map<std::string, Interface>> SystemInterfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return std::nullopt;
  std::map<std::string, Interface> out;
  for (const ifaddrs* a = list; a != nullptr; a = a->ifa_next) {
    if (a->ifa_name == nullptr) continue;
    // getifaddrs returns one entry per address, so a name can recur and its entries are merged
    // here. Doing this before the null check keeps interfaces without an address in the map.
    Interface& itf = out[a->ifa_name];
    if (a->ifa_addr == nullptr) continue;
    if (a->ifa_addr->sa_family == AF_PACKET) {
      itf.hw_addr = HardwareAddress(*reinterpret_cast<const sockaddr_ll*>(a->ifa_addr));
    } else if (auto v4 = Ipv4Of(a->ifa_addr)) {
      itf.ipv4.push_back(*v4);
    }
  }
  freeifaddrs(list);
  return out;
}

std::optional<StatFs> SystemStatFs(const std::string& path) {
  struct statfs s {};
  if (::statfs(path.c_str(), &s) != 0) return std::nullopt;
  return StatFs{.bsize = static_cast<uint64_t>(s.f_bsize),
                .blocks = s.f_blocks,
                .bfree = s.f_bfree,
                .bavail = s.f_bavail,
                .files = s.f_files,
                .ffree = s.f_ffree};
}

}  // namespace

HostEnv SystemHostEnv() {
  HostEnv env;
  env.unix_nanos = [] {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
  };
  env.sleep = [](std::chrono::milliseconds d) { std::this_thread::sleep_for(d); };
  env.loadavg = []() -> std::optional<std::array<double, 3>> {
    std::array<double, 3> l{};
    if (getloadavg(l.data(), 3) != 3) return std::nullopt;
    return l;
  };
  env.statfs = SystemStatFs;
  env.interfaces = SystemInterfaces;
  return env;
}

Host::Host(HostEnv env) : env_(std::move(env)) {}

// Leaves exactly one slash at the joint: "/" with "proc/stat" and "/tmp/x/" with "/proc/stat" give
// "/proc/stat" and "/tmp/x/proc/stat".
std::string Host::Path(std::string_view rel) const {
  std::string out = env_.root;
  while (!out.empty() && out.back() == '/') out.pop_back();
  while (!rel.empty() && rel.front() == '/') rel.remove_prefix(1);
  out += '/';
  out += rel;
  return out;
}

// The object is never deleted, so references to it stay valid while the process shuts down.
Host& ProcessHost() {
  static Host* host = new Host(SystemHostEnv());
  return *host;
}

}  // namespace agent::osinfo
