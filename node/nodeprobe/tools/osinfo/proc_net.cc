/*
 * Finds the TCP endpoints each process listens on, counts their connections, and collects its open
 * descriptors and log files. Sockets come from netlink or from the text tables and go into a
 * SocketIndex, which separates listeners from connections. Once all sockets are in, the
 * connections are counted against the listeners; only then are the descriptor links of each
 * process walked, because the counts are copied into the entries at that point. The inode in a
 * "socket:[...]" link ties a descriptor to its listener. Tables, directories and links that cannot
 * be read are passed over.
 */
#include "node/nodeprobe/tools/osinfo/proc_net.h"

#include <ifaddrs.h>
#include <netinet/in.h>
#include <linux/magic.h>
#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstring>
#include <optional>
#include <unordered_map>

#include "common/io/bytes.h"
#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/hex_address.h"
#include "node/nodeprobe/tools/osinfo/tcp_diag.h"
#include "node/nodeprobe/tools/osinfo/text.h"

namespace nodeprobe::osinfo {

using base::Result;

namespace {

constexpr std::size_t kMinTableFields = 17;
constexpr std::string_view kSocketPrefix = "socket:[";

// One socket-table line.
struct IpPort {
  int32_t localip = 0;
  int16_t localport = 0;
  int64_t ilocaladdr = 0;  // address as unsigned 32 bits * 65536 + unsigned port
  int32_t conn = 0;
  uint64_t inode = 0;
};

uint32_t AddressOf(const HexAddress& a) { return common::io::LoadBigEndian32(a.data()); }

uint16_t PortOf(const HexAddress& a) { return common::io::LoadBigEndian16(a.data() + 4); }

int64_t EndpointKey(uint32_t address, uint16_t port) {
  return static_cast<int64_t>(address) * 65536 + port;
}

// The listening sockets by inode and by local endpoint, and the connection counts.
class SocketIndex {
 public:
  explicit SocketIndex(const std::vector<uint32_t>& local_addresses)
      : local_addresses_(local_addresses) {}

  void AddSocket(const TcpSocketFacts& f) {
    IpPort s;
    s.localip = static_cast<int32_t>(f.local_address);
    s.localport = static_cast<int16_t>(f.local_port);
    s.ilocaladdr = EndpointKey(f.local_address, f.local_port);
    s.inode = f.inode;
    // A listener has no remote end, so address and port are both zero. Of a connection only the
    // local key is kept, and its inode is not indexed.
    if (f.remote_address != 0 || f.remote_port != 0) {
      connections_.push_back(s.ilocaladdr);
      return;
    }
    // The maps hold positions rather than pointers, since listeners_ may move its elements as it
    // grows.
    const std::size_t at = listeners_.size();
    listeners_.push_back(s);
    by_inode_[s.inode] = at;
    if (s.ilocaladdr == 0) return;
    by_endpoint_[s.ilocaladdr] = at;
    for (uint32_t a : local_addresses_) by_endpoint_[EndpointKey(a, f.local_port)] = at;
  }

  void AddTable(std::string_view table) {
    bool header = true;
    for (std::string_view line : Split(table, '\n')) {
      if (header) {
        header = false;
        continue;
      }
      if (!line.empty()) AddLine(line);
    }
  }

  // Run once, after the last AddSocket: a connection may be added before its listener, and a
  // second run would count it twice. Connections whose local endpoint has no listener, such as
  // outgoing ones, are ignored.
  void CountConnections() {
    for (int64_t key : connections_) {
      auto it = by_endpoint_.find(key);
      if (it != by_endpoint_.end()) ++listeners_[it->second].conn;
    }
  }

  const IpPort* Listener(uint64_t inode) const {
    auto it = by_inode_.find(inode);
    return it == by_inode_.end() ? nullptr : &listeners_[it->second];
  }

 private:
  void AddLine(std::string_view line) {
    std::vector<std::string_view> f = Fields(line);
    if (f.size() < kMinTableFields) return;
    base::Result<HexAddress> local = ParseHexString(f[1]);
    base::Result<HexAddress> remote = ParseHexString(f[2]);
    std::optional<uint64_t> inode = ParseUint64(f[9]);
    if (!local.ok() || !remote.ok() || !inode) return;
    AddSocket(TcpSocketFacts{AddressOf(*local), PortOf(*local), AddressOf(*remote),
                             PortOf(*remote), *inode});
  }

  const std::vector<uint32_t>& local_addresses_;
  std::vector<IpPort> listeners_;
  std::unordered_map<uint64_t, std::size_t> by_inode_;
  std::unordered_map<int64_t, std::size_t> by_endpoint_;
  std::vector<int64_t> connections_;
};

std::optional<uint64_t> SocketInode(std::string_view target) {
  if (!target.starts_with(kSocketPrefix) || target.size() <= kSocketPrefix.size()) {
    return std::nullopt;
  }
  // Drops the prefix and the closing bracket: "socket:[1001]" has 13 characters, so 13 - 8 - 1 = 4
  // are parsed. The size check above keeps this length from wrapping below zero.
  return ParseUint64(target.substr(kSocketPrefix.size(), target.size() - kSocketPrefix.size() - 1));
}

void AddDescriptor(const std::string& target, const SocketIndex& sockets, ProcessPerfInfo& entry) {
  if (target.empty()) return;
  ++entry.OpenFileDescriptors;
  if (target.starts_with(kSocketPrefix)) {
    std::optional<uint64_t> inode = SocketInode(target);
    const IpPort* s = inode ? sockets.Listener(*inode) : nullptr;
    if (s != nullptr) entry.Net.push_back(ProcNetPerf{s->localip, s->localport, s->conn});
    return;
  }
  // Only absolute paths outside /dev that end in ".log" are looked up; the descriptor has already
  // been counted either way. A deleted log does not match, as Linux appends " (deleted)" to its
  // link.
  if (target.front() != '/' || target.starts_with("/dev") || !target.ends_with(".log")) return;
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0) {
    entry.File.push_back(FileInfo{target, static_cast<int64_t>(st.st_size)});
  }
}

// A text table whole, up to kSocketTableLimit; of a larger one only the complete lines.
Result<std::string> ReadTable(const std::string& path) {
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr auto kLimit = static_cast<std::size_t>(kSocketTableLimit);
  std::string out;
  while (out.size() < kLimit) {
    const std::size_t at = out.size();
    out.resize(at + std::min(kChunk, kLimit - at));
    const ssize_t n = fd.Read(out.data() + at, out.size() - at);
    out.resize(at + static_cast<std::size_t>(std::max<ssize_t>(n, 0)));
    // End of file and a read error both end here, with whatever was read so far.
    if (n <= 0) return out;
  }
  // Reached only at the size limit. The cut falls after the last newline; without any newline,
  // npos + 1 is 0 and the result is empty.
  out.resize(out.rfind('\n') + 1);
  return out;
}

bool IsProcFs(const std::string& path) {
  struct statfs st {};
  return ::statfs(path.c_str(), &st) == 0 && st.f_type == PROC_SUPER_MAGIC;
}

void WalkDescriptors(const std::string& fd_dir, const SocketIndex& sockets,
                     ProcessPerfInfo& entry) {
  base::Result<std::vector<DirEntry>> fds = ReadDirSorted(fd_dir);
  if (!fds.ok()) return;
  for (const DirEntry& e : *fds) {
    std::optional<std::string> target = ReadLink(JoinPath({fd_dir, e.name}));
    if (target) AddDescriptor(*target, sockets, entry);
  }
}

}  // namespace

std::vector<uint32_t> LocalIPv4Addresses() {
  std::vector<uint32_t> out;
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return out;
  for (const ifaddrs* i = list; i != nullptr; i = i->ifa_next) {
    if (i->ifa_addr == nullptr) continue;
    if (i->ifa_addr->sa_family == AF_INET) {
      const auto* in = reinterpret_cast<const sockaddr_in*>(i->ifa_addr);
      // Host byte order, to match the addresses that AddressOf takes from the tables.
      out.push_back(ntohl(in->sin_addr.s_addr));
    } else if (i->ifa_addr->sa_family == AF_INET6) {
      const auto* in6 = reinterpret_cast<const sockaddr_in6*>(i->ifa_addr);
      if (IN6_IS_ADDR_V4MAPPED(&in6->sin6_addr)) {
        uint32_t v4;
        std::memcpy(&v4, in6->sin6_addr.s6_addr + 12, sizeof(v4));
        out.push_back(ntohl(v4));
      }
    }
  }
  ::freeifaddrs(list);
  return out;
}

void PopulateNetworkStatus(std::vector<ProcessPerfInfo>& entries, std::string_view host_prefix,
                           const std::vector<uint32_t>& local_addresses, SocketSource source) {
  SocketIndex sockets(local_addresses);
  bool from_netlink = false;
  if (source == SocketSource::kNetlink ||
      (source == SocketSource::kAuto && IsProcFs(JoinPath({host_prefix, "proc"})))) {
    if (Result<std::vector<TcpSocketFacts>> dump = DumpTcpSockets(); dump.ok()) {
      for (const TcpSocketFacts& f : *dump) sockets.AddSocket(f);
      from_netlink = true;
    }
  }
  // The text tables are read only if netlink gave nothing, as adding both sources would double the
  // counts. With kNetlink a refused dump leaves the index empty.
  if (!from_netlink && source != SocketSource::kNetlink) {
    for (std::string_view table : {"tcp", "tcp6"}) {
      Result<std::string> text = ReadTable(JoinPath({host_prefix, "proc", "net", table}));
      if (text.ok()) sockets.AddTable(*text);
    }
  }
  sockets.CountConnections();
  for (ProcessPerfInfo& entry : entries) {
    WalkDescriptors(JoinPath({host_prefix, "proc", std::to_string(entry.Pid), "fd"}), sockets,
                    entry);
  }
}

}  // namespace nodeprobe::osinfo
