/*
 * Checks the byte layout and the round trip of the node, network and host system packs.
 * ToBytesPack gives the two-byte pack type and the body; ReadBack skips the type and reads the
 * rest into a pack that the test has made itself. Layout checks compare with hex worked out by
 * hand, round trips compare the fields read back. For other OS codes and for malformed input the
 * test puts the bytes together itself.
 */
#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/kube_node_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/sm_base_pack.h"
#include "common/pack/sm_net_perf_pack.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using value::testing::Hex;
using value::testing::ToHex;

// Reads the bytes that WritePack gave, after the pack type.
template <typename P>
void ReadBack(const io::Bytes& bytes, P& p) {
  // The pack type is a short, so two bytes are skipped before P's own Read takes over.
  io::DataInputX in(std::span<const uint8_t>(bytes).subspan(2));
  p.Read(in);
}

// Worked out field by field from the layout: long header (Onode set), version byte, then the
// 23-byte Blob in its own order.
TEST(KubeNodePack, LongHeaderThenVersionThenBlobInItsOwnOrder) {
  KubeNodePack p;
  p.SetPCODE(5);
  p.SetOID(7);
  p.SetONODE(7);
  p.SetTime(1000);
  p.HostIp = 0x0A000001;
  p.SysCores = 4;
  p.SysMem = 8589934592;
  // After the type 17 06 and the header, 01 is the version and 17 the Blob length, 23. SysMem is
  // 2^33, which needs five bytes as a Decimal: 05 02 00 00 00 00.
  const std::string want =
      "17 06 09 01 05 00 00 00 07 00 00 00 00 00 00 00 07 00 00 00 00 00 00 03 E8 01 17 "
      "0A 00 00 01 00 00 00 00 00 00 00 00 01 04 05 02 00 00 00 00 00 00 00";
  const io::Bytes bytes = ToBytesPack(p);
  EXPECT_EQ(ToHex(bytes), ToHex(Hex(want)));
  // CreatePack gives null for this type, so the reading side constructs the pack directly.
  EXPECT_EQ(CreatePack(kKubeNodePack), nullptr);

  KubeNodePack back;
  // Set to 9 beforehand so that the 0 expected below shows that Read overwrites the field.
  back.ListenPort = 9;
  ReadBack(bytes, back);
  EXPECT_EQ(back.GetONODE(), 7);
  EXPECT_EQ(back.HostIp, 0x0A000001);
  EXPECT_EQ(back.SysCores, 4);
  EXPECT_EQ(back.SysMem, 8589934592);
  EXPECT_EQ(back.ListenPort, 0);
  EXPECT_EQ(back.Starttime, 0);

  // Negative 32-bit fields travel as Decimals widened with their sign.
  p.ContainerKey = -2;
  p.ListenPort = 6600;
  const io::Bytes again = ToBytesPack(p);
  ReadBack(again, back);
  EXPECT_EQ(back.ContainerKey, -2);
  EXPECT_EQ(back.ListenPort, 6600);
}

TEST(SMNetPerfPack, EmptyPackAndTheRecordBlob) {
  SMNetPerfPack p;
  p.OS = kOsAgent;
  // Two bytes of type, 13 of short header (a zero Decimal, an int and a long), 00 09 for OS and a
  // zero record count make 18.
  EXPECT_EQ(ToHex(ToBytesPack(p)), ToHex(Hex("30 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 00")));

  NetPerf n;
  n.Desc = -5;
  n.IP = {127, 0, 0, 1};
  n.TrafficIn = 8000;
  n.ErrorOut = 1.5;
  n.Count = 0;
  n.TrafficOutAcct = 1LL << 40;
  p.Net.push_back(n);
  // The second record sets just HwAddr, so reading it back correctly depends on the first Blob
  // ending where its length says.
  p.Net.emplace_back().HwAddr = "02:42:ac:11:00:02";
  const io::Bytes bytes = ToBytesPack(p);
  // Pack type, short header, OS, the Decimal count 2, then the first record's Blob of 94 bytes.
  EXPECT_EQ(ToHex(std::span<const uint8_t>(bytes).subspan(17, 3)), "01 02 5E");
  // Desc, the IP Blob, the empty HwAddr, TrafficIn.
  EXPECT_EQ(ToHex(std::span<const uint8_t>(bytes).subspan(20, 18)),
            ToHex(Hex("FF FF FF FB 04 7F 00 00 01 00 40 BF 40 00 00 00 00 00")));

  // The offsets used above follow from the layout: 2 + 13 + 2 = 17 is where the count starts, and
  // 20 is the first byte inside the record's Blob. There -5 is a plain int, FF FF FF FB, and 8000
  // a double, 40 BF 40 and five zero bytes.
  SMNetPerfPack back;
  ReadBack(bytes, back);
  ASSERT_EQ(back.Net.size(), 2u);
  n.Count = 1;  // written as 1 whatever the record held
  EXPECT_EQ(back.Net[0], n);
  EXPECT_EQ(back.Net[1].HwAddr, "02:42:ac:11:00:02");
  EXPECT_EQ(back.Net[1].Count, 1);

  // The same header and OS, then the count 01 FF, a Decimal of -1, which must raise.
  EXPECT_THROW(ReadBack(Hex("30 02 00 00 00 00 00 00 00 00 00 00 00 00 00 00 09 01 FF"), back),
               util::Exception);
}

// Makes a processor record that its idle share tells apart from the others; fields not set here
// stay 0.
std::unique_ptr<CpuLinux> Core(float idle) {
  auto c = std::make_unique<CpuLinux>();
  c->Idle = idle;
  c->Irq = 0.02f;
  c->Ctxt = 1500;
  return c;
}

TEST(SMBasePack, LinuxRecordsRoundTripInsideOneBlob) {
  SMBasePack p;
  p.SetPCODE(5);
  p.SetOID(7);
  p.SetTime(1000);
  p.IP = 0x0A000001;
  p.OS = kOsAgent;
  p.cpu = Core(80);
  // Idle runs from 0 to 3, so finding 3 in the last core below also shows that the order is kept.
  for (int i = 0; i < 4; ++i) p.CpuCore.push_back(Core(static_cast<float>(i)));
  auto m = std::make_unique<MemoryLinux>();
  m->Total = 8589934592;
  m->Pavailable = 35;
  m->SUnreclaim = 77;
  p.memory = std::move(m);
  p.UpTime = 3;
  p.EpochTime = 1734567890;

  // A CpuLinux record is 16 floats plus a length byte, 65 bytes. The machine record and four cores
  // already take 325, which forces the longer length form checked below.
  const io::Bytes bytes = ToBytesPack(p);
  // The whole pack is one Blob longer than 253 bytes: FF and a 2-byte length.
  ASSERT_GT(bytes.size(), 257u);
  EXPECT_EQ(ToHex(std::span<const uint8_t>(bytes).first(3)), "30 08 FF");

  SMBasePack back;
  ReadBack(bytes, back);
  EXPECT_EQ(back.GetPCODE(), 5);
  EXPECT_EQ(back.IP, 0x0A000001);
  ASSERT_NE(back.cpu, nullptr);
  EXPECT_FLOAT_EQ(back.cpu->Percent(), 20);
  ASSERT_EQ(back.CpuCore.size(), 4u);
  EXPECT_FLOAT_EQ(dynamic_cast<CpuLinux&>(*back.CpuCore[3]).Idle, 3);
  EXPECT_FLOAT_EQ(dynamic_cast<CpuLinux&>(*back.CpuCore[3]).Irq, 0.02f);
  ASSERT_NE(back.memory, nullptr);
  EXPECT_FLOAT_EQ(back.memory->Percent(), 35);
  EXPECT_EQ(dynamic_cast<MemoryLinux&>(*back.memory).Total, 8589934592);
  EXPECT_EQ(dynamic_cast<MemoryLinux&>(*back.memory).SUnreclaim, 77);
  EXPECT_EQ(back.UpTime, 3);
  EXPECT_EQ(back.EpochTime, 1734567890);
  // Writing the copy again covers the fields that are not compared one by one above.
  EXPECT_EQ(ToHex(ToBytesPack(back)), ToHex(bytes));
}

TEST(SMBasePack, CoreCountIsOneByteAndCapsAt255) {
  SMBasePack p;
  p.OS = kOsAgent;
  // One core more than a byte can count: a count that wrapped would be read as 0 cores, not 255.
  for (int i = 0; i < 256; ++i) p.CpuCore.push_back(Core(1));
  SMBasePack back;
  ReadBack(ToBytesPack(p), back);
  EXPECT_EQ(back.CpuCore.size(), 255u);
}

TEST(SMBasePack, OtherOsCodesReadWindowsOrNoRecords) {
  // OS 7: UpTime follows OS directly.
  io::DataOutputX body;
  body.WriteByte(0).WriteInt(0).WriteLong(0);  // short header
  // IP 1, OS 7, UpTime 42 and EpochTime 99, with no processor or memory records between them.
  body.WriteInt(1).WriteShort(7).WriteDecimal(42).WriteLong(99);
  io::DataOutputX other;
  other.WriteShort(kSMBasePack).WriteBlob(body.ToByteArray());
  SMBasePack back;
  ReadBack(other.ToBytes(), back);
  EXPECT_EQ(back.cpu, nullptr);
  EXPECT_TRUE(back.CpuCore.empty());
  EXPECT_EQ(back.memory, nullptr);
  EXPECT_EQ(back.UpTime, 42);
  EXPECT_EQ(back.EpochTime, 99);

  // Windows: the core count is a Decimal.
  io::DataOutputX win;
  win.WriteByte(0).WriteInt(0).WriteLong(0).WriteInt(1).WriteShort(kOsWindows);
  CpuWindow w;
  // Idle 60 makes the used share 100 - 60 = 40. The same record is written three times: once for
  // the machine and twice as a core.
  w.Idle = 60;
  w.Write(win);
  win.WriteDecimal(2);
  w.Write(win);
  w.Write(win);
  MemoryWindow mw;
  mw.Pavailable = 12;
  mw.PoolNonpagedBytes = 5;
  mw.Write(win);
  // UpTime 1 and EpochTime 2 close the body; reading 2 at the end shows that the records before it
  // were consumed exactly.
  win.WriteDecimal(1).WriteLong(2);
  io::DataOutputX wp;
  wp.WriteShort(kSMBasePack).WriteBlob(win.ToByteArray());
  // Reuses the pack that the OS 7 body left without records, so this Read has to create them.
  ReadBack(wp.ToBytes(), back);
  ASSERT_NE(dynamic_cast<CpuWindow*>(back.cpu.get()), nullptr);
  EXPECT_FLOAT_EQ(back.cpu->Percent(), 40);
  EXPECT_EQ(back.CpuCore.size(), 2u);
  EXPECT_EQ(dynamic_cast<MemoryWindow&>(*back.memory).PoolNonpagedBytes, 5);
  EXPECT_FLOAT_EQ(back.memory->Percent(), 12);
  EXPECT_EQ(back.EpochTime, 2);

  // A negative Windows count, and a truncated Blob.
  io::DataOutputX bad;
  bad.WriteByte(0).WriteInt(0).WriteLong(0).WriteInt(1).WriteShort(kOsWindows);
  w.Write(bad);
  // The body stops after this count, which must raise and not be taken as a size.
  bad.WriteDecimal(-1);
  io::DataOutputX bp;
  bp.WriteShort(kSMBasePack).WriteBlob(bad.ToByteArray());
  EXPECT_THROW(ReadBack(bp.ToBytes(), back), util::Exception);
  // Nothing follows the pack type, so there is no Blob to read.
  EXPECT_THROW(ReadBack(Hex("30 08"), back), util::Exception);
}

}  // namespace
}  // namespace common::pack
