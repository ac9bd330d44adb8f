/*
 * Checks which address FirstIpv4 picks from an ifaddrs list built in memory, so the result does
 * not depend on the machine's real interfaces. Each case turns address texts into linked entries,
 * passes the head to FirstIpv4 and compares the 32-bit value returned.
 */
#include "node/agent/session/my_addr.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

namespace agent::session {
namespace {

// An interface list built from address texts, in order.
class InterfaceList {
 public:
  explicit InterfaceList(const std::vector<std::string>& addrs) {
    for (const auto& a : addrs) {
      sockaddr_storage& ss = storage_.emplace_back();
      if (a.find(':') == std::string::npos) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&ss);
        v4->sin_family = AF_INET;
        inet_pton(AF_INET, a.c_str(), &v4->sin_addr);
      } else {
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&ss);
        v6->sin6_family = AF_INET6;
        inet_pton(AF_INET6, a.c_str(), &v6->sin6_addr);
      }
      ifaddrs& entry = entries_.emplace_back();
      entry.ifa_addr = reinterpret_cast<sockaddr*>(&ss);
    }
    for (size_t i = 0; i + 1 < entries_.size(); ++i) entries_[i].ifa_next = &entries_[i + 1];
  }
  const ifaddrs* head() const { return entries_.empty() ? nullptr : &entries_.front(); }

 private:
  // Deques keep references to earlier elements valid while emplace_back adds more; in a growing
  // vector the stored ifa_addr pointers would dangle.
  std::deque<sockaddr_storage> storage_;
  std::deque<ifaddrs> entries_;
};

TEST(MyAddr, FirstNonLoopbackIpv4InListOrder) {
  struct Case {
    std::vector<std::string> addrs;
    int32_t want;
  } cases[] = {
      {{}, 0},
      {{"127.0.0.1", "::1", "fe80::1"}, 0},
      {{"127.0.0.1", "10.0.0.1", "192.168.1.2"}, 0x0A000001},
      {{"fe80::1", "::ffff:10.1.2.3", "10.0.0.1"}, 0x0A010203},
      {{"::ffff:127.0.0.1", "192.168.1.2"}, static_cast<int32_t>(0xC0A80102)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.addrs.empty() ? "" : c.addrs[0]);
    InterfaceList list(c.addrs);
    EXPECT_EQ(FirstIpv4(list.head()), c.want);
  }
}

}  // namespace
}  // namespace agent::session
