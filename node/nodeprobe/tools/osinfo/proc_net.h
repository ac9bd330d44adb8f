#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "node/nodeprobe/tools/osinfo/process_info.h"

namespace nodeprobe::osinfo {

// The text socket tables are read whole up to this size; of a larger table the complete lines
// within it are used.
inline constexpr int64_t kSocketTableLimit = 64 << 20;

// Where the TCP sockets come from. kAuto takes the netlink socket diagnostics when
// <host_prefix>/proc is a real proc file system (its tables then describe the probe's own network
// namespace, which netlink answers for) and falls back to the text tables when netlink is
// refused; a prefix that holds a plain tree is read as text.
enum class SocketSource { kAuto, kNetlink, kText };

// The IPv4 addresses of the probe's own network interfaces (IPv4-mapped IPv6 ones as their IPv4
// part), each as a*2^24 + b*2^16 + c*2^8 + d. Empty when the interfaces cannot be listed.
// Thread-safe.
std::vector<uint32_t> LocalIPv4Addresses();

// Fills Net, File and OpenFileDescriptors of every entry: the TCP endpoints of
// <host_prefix>/proc/net/tcp and tcp6 (or their netlink twin, see SocketSource) on which the
// process listens, each with its connections
// (a listener on a wildcard address also counts connections to every address of
// `local_addresses`); the number of its open descriptors; and its open files whose names end in
// ".log", looked up in the probe's own view of the file system. Never fails: unreadable tables
// contribute no sockets, a vanished process keeps empty fields.
// Thread-safe; touches only `entries`.
void PopulateNetworkStatus(std::vector<ProcessPerfInfo>& entries, std::string_view host_prefix,
                           const std::vector<uint32_t>& local_addresses,
                           SocketSource source = SocketSource::kAuto);

}  // namespace nodeprobe::osinfo
