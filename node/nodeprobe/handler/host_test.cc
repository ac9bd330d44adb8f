/*
 * Pins the exact JSON of the disk and process encoders. Each test starts with the empty list, then
 * compares a whole record as text, so a change of key order, number format or escaping shows up.
 * Fields that are not set appear with their zero values.
 */
#include "node/nodeprobe/handler/host.h"

#include <gtest/gtest.h>

#include <cmath>

namespace nodeprobe::handler {
namespace {

TEST(EncodeNodeDiskPerfList, KeysInOrderAndNullWhenEmpty) {
  EXPECT_EQ(*EncodeNodeDiskPerfList({}), "null");
  osinfo::NodeDiskPerf d;
  d.Device = "/dev/sda1";
  d.DeviceID = "8:1";
  d.MountPoint = "/var/lib/a&b";
  d.FileSystem = d.Type = "ext4";
  d.Major = 8;
  d.Minor = 1;
  d.Capacity = 4096000;
  // 350.0 * 100 / 950 is 36.8421052..., and as a float it is written with just the digits needed
  // to read it back, 36.842106.
  d.AvailablePercent = static_cast<float>(350.0 * 100 / 950);
  d.Blksize = 4096;
  d.ReadBps = 1.5;
  // Small enough to be written with an exponent, as 1e-7 without a padding zero.
  d.WriteIops = 1e-7;
  EXPECT_EQ(*EncodeNodeDiskPerfList({d}),
            R"([{"Device":"/dev/sda1","DeviceID":"8:1","MountPoint":"/var/lib/a\u0026b",)"
            R"("FileSystem":"ext4","Major":8,"Minor":1,"Type":"ext4","Inodes":0,"InodesFree":0,)"
            R"("Capacity":4096000,"Free":0,"Available":0,"AvailablePercent":36.842106,)"
            R"("UsedSpace":0,"FreePercent":0,"UsedPercent":0,"Blksize":4096,"IOPercent":0,)"
            R"("QueueLength":0,"ReadBps":1.5,"ReadIops":0,"InodeTotal":0,"InodeUsed":0,)"
            R"("InodeUsedPercent":0,"WriteBps":0,"WriteIops":1e-7}])");
}

TEST(EncodeProcessPerfList, WritesEntriesAndRefusesANonFiniteShare) {
  EXPECT_EQ(*EncodeProcessPerfList({}), "null");
  osinfo::ProcessPerfInfo p;
  p.PPid = 1;
  p.Pid = 42;
  p.Cpu = 6.25f;
  p.MemoryBytes = 1228800;
  p.Cmd1 = "kubelet";
  p.Cmd2 = "kubelet --v=2 ";
  // A negative port checks that the sign survives encoding.
  p.Net = {{167772165, -25536, 2}};
  p.Rss = 1228800;
  EXPECT_EQ(*EncodeProcessPerfList({p}),
            R"([{"PPid":1,"Pid":42,"Cpu":6.25,"MemoryBytes":1228800,"MemoryPercent":0,)"
            R"("Cmd1":"kubelet","Cmd2":"kubelet --v=2 ","User":"","State":"","CreateTime":0,)"
            R"("Net":[{"LocalIP":167772165,"LocalPort":-25536,"Conn":2}],"File":null,)"
            R"("MemoryShared":0,"OpenFileDescriptors":0,"Rss":1228800,"Vsz":0,"Thcount":0}])");
  // With one entry File changes from null to an array.
  p.File = {{"/var/log/k.log", 55}};
  EXPECT_NE(EncodeProcessPerfList({p})->find(R"("File":[{"Name":"/var/log/k.log","Size":55}])"),
            std::string::npos);
  // One NaN is enough to lose the whole array, and the error text names the value.
  p.Cpu = NAN;
  auto bad = EncodeProcessPerfList({p});
  ASSERT_FALSE(bad.ok());
  EXPECT_EQ(bad.error().Text(), "json: unsupported value: NaN");
}

}  // namespace
}  // namespace nodeprobe::handler
