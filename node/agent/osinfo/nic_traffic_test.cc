/*
 * Checks the interface rates against a fixture tree that stands for /proc and /sys. A first
 * reading of proc/net/dev only leaves counters behind, so a test reads the same host again before
 * it expects anything reported. Rates come from the counter difference and the fixture clock,
 * which a test moves with Advance.
 */
#include "node/agent/osinfo/nic_traffic.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/util/hash.h"
#include "node/agent/osinfo/fixture_test.h"

namespace agent::osinfo {
namespace {

using testing::FixtureHost;

constexpr char kHead[] =
    "Inter-|   Receive                                                |  Transmit\n"
    " face |bytes    packets errs drop fifo frame compressed multicast|bytes    packets errs drop fifo colls carrier compressed\n";

// Packets, errors and drops are fixed at 10, 1, 2 received and 20, 3, 4 sent, so between two
// readings only the byte counters can differ.
std::string Line(const std::string& name, int64_t rx, int64_t tx) {
  return name + ": " + std::to_string(rx) + " 10 1 2 0 0 0 0 " + std::to_string(tx) +
         " 20 3 4 0 0 0 0\n";
}

// An addr_assign_type of 0 makes the name count as physical; veth1 below has 1 and is left out.
// The address is a host-order number, so 0x0A000002 is 10.0.0.2.
void Physical(FixtureHost& f, const std::string& name, uint32_t ip) {
  f.Write("sys/class/net/" + name + "/addr_assign_type", "0\n");
  f.interfaces[name] = Interface{"02:00:00:00:00:01", {ip}};
}

TEST(NicTraffic, ReportsKnownInterfacesFromTheirSecondReading) {
  FixtureHost f;
  Physical(f, "eth0", 0x0A000002);
  f.Write("sys/class/net/bond0/bonding/slaves", "eth0\n");
  f.interfaces["bond0"] = Interface{"", {0x0A000003}};
  f.Write("sys/class/net/br0/bridge/x", "");
  f.interfaces["br0"] = Interface{"", {0x0A000004}};
  f.Write("sys/class/net/veth1/addr_assign_type", "1\n");  // neither bond nor bridge
  f.interfaces["veth1"] = Interface{"", {0x0A000005}};
  Physical(f, "eth1", 0);
  f.interfaces["eth1"].ipv4.clear();  // no IPv4 address
  std::string dev = kHead + Line("eth0", 1000, 2000) + Line("bond0", 0, 0) + Line("br0", 0, 0) +
                    Line("veth1", 0, 0) + Line("eth1", 0, 0);
  f.Write("proc/net/dev", dev);
  EXPECT_TRUE(ParseNicTraffic(*f.host).empty());

  f.Advance(2000);
  f.Write("proc/net/dev", kHead + Line("eth0", 3000, 2500) + Line("bond0", 0, 0) +
                              Line("br0", 0, 0) + Line("veth1", 0, 0) + Line("eth1", 0, 0));
  std::vector<std::string> reported;
  auto nets = GetNicUtil(*f.host, [&](uint8_t div, int32_t hash, const std::string& name) {
    EXPECT_EQ(div, 24);
    EXPECT_EQ(hash, common::util::hash::HashStr(name));
    reported.push_back(name);
  });
  // The order is that of the device file, not of the names, which would put bond0 first.
  EXPECT_EQ(reported, (std::vector<std::string>{"eth0", "bond0", "br0"}));
  ASSERT_EQ(nets.size(), 3u);
  const common::pack::NetPerf& e = nets[0];
  EXPECT_EQ(e.IP, (common::io::Bytes{10, 0, 0, 2}));
  EXPECT_EQ(e.HwAddr, "02:00:00:00:00:01");
  EXPECT_DOUBLE_EQ(e.TrafficIn, 8000);  // 2000 bytes over 2 s in bits
  // 2500 - 2000 is 500 bytes over 2 s, thus 250 bytes or 2000 bits per second.
  EXPECT_DOUBLE_EQ(e.TrafficOut, 2000);
  EXPECT_DOUBLE_EQ(e.PacketIn, 0);
  // The totals are the latest counters as read, not differences.
  EXPECT_EQ(e.TrafficInAcct, 3000);
  EXPECT_EQ(e.TrafficOutAcct, 2500);
}

TEST(NicTraffic, VanishedInterfaceIsForgotten) {
  FixtureHost f;
  Physical(f, "eth0", 1);
  Physical(f, "eth9", 2);
  f.Write("proc/net/dev", kHead + Line("eth0", 0, 0) + Line("eth9", 0, 0));
  ParseNicTraffic(*f.host);
  // eth9 goes away (its /sys entry too), then comes back: no rate against the old counters.
  f.Remove("sys/class/net/eth9");
  // The eth9 row is still there, but without its /sys entry it is of no known kind, so this
  // reading keeps nothing for it.
  f.Write("proc/net/dev", kHead + Line("eth0", 10, 0) + Line("eth9", 10, 0));
  ASSERT_EQ(ParseNicTraffic(*f.host).size(), 1u);
  Physical(f, "eth9", 2);
  // eth9 is known again yet missing from the previous reading, so this one only sets its baseline.
  EXPECT_EQ(ParseNicTraffic(*f.host).size(), 1u);
  EXPECT_EQ(ParseNicTraffic(*f.host).size(), 2u);

  f.Remove("proc/net/dev");
  EXPECT_TRUE(ParseNicTraffic(*f.host).empty());
}

TEST(NicTraffic, AtMostOneHundredReported) {
  FixtureHost f;
  std::string dev = kHead;
  for (int i = 0; i < 101; ++i) {
    Physical(f, "e" + std::to_string(i), static_cast<uint32_t>(i + 1));
    dev += Line("e" + std::to_string(i), 0, 0);
  }
  f.Write("proc/net/dev", dev);
  ParseNicTraffic(*f.host);
  auto nets = ParseNicTraffic(*f.host);
  ASSERT_EQ(nets.size(), kMaxInterfaces);
  // The names run from e0 to e100 and the cap cuts in file order, which drops e100; in name order
  // the hundredth would be e98.
  EXPECT_EQ(nets.back().Desc, "e99");
}

TEST(NicTraffic, RealLoopbackUnderAFixtureSys) {
  FixtureHost f;
  HostEnv env = SystemHostEnv();
  // Only the root moves to the fixture: lo counts as physical through the file below, while its
  // address still comes from the machine.
  env.root = f.dir.path();
  Host host(std::move(env));
  f.Write("sys/class/net/lo/addr_assign_type", "0\n");
  f.Write("proc/net/dev", kHead + Line("lo", 0, 0));
  ParseNicTraffic(host);
  auto nets = ParseNicTraffic(host);
  ASSERT_EQ(nets.size(), 1u);
  EXPECT_EQ(nets[0].IP, (std::vector<uint32_t>{0x7F000001}));
  EXPECT_EQ(nets[0].HwAddr, "");
}

// Counters at the ends of the 64-bit range: differences wrap, never overflow.
TEST(NicTraffic, CountersAtTheLimitsWrap) {
  FixtureHost f;
  Physical(f, "eth0", 0x0A000002);
  const std::string max = std::to_string(std::numeric_limits<int64_t>::max());
  const std::string min = std::to_string(std::numeric_limits<int64_t>::min());
  // The parentheses build a std::string first, since kHead and a literal are both character arrays
  // and cannot be added.
  f.Write("proc/net/dev", kHead + ("eth0: " + min + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"));
  EXPECT_TRUE(ParseNicTraffic(*f.host).empty());
  f.Advance(2000);
  f.Write("proc/net/dev", kHead + ("eth0: " + max + " 0 0 0 0 0 0 0 0 0 0 0 0 0 0 0\n"));
  auto nics = ParseNicTraffic(*f.host);
  ASSERT_EQ(nics.size(), 1u);
  EXPECT_DOUBLE_EQ(nics[0].TrafficIn, -4);  // max - min is -1 byte, over 2 s, in bits
}

}  // namespace
}  // namespace agent::osinfo
