#include "common/pack/sm_disk_perf_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;
using value::testing::ToHex;

std::string Zeros(int n) {
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += i == 0 ? "00" : " 00";
  }
  return out;
}

// The Blob of a record with every field 0: three ints, three Decimals, two floats, an int, four
// doubles, a float, Count 1, a float, two Decimals, a float and an int; 81 bytes.
const std::string kZeroRecord = "51 " + Zeros(12) + " " + Zeros(3) + " " + Zeros(8) + " " +
                                Zeros(4) + " " + Zeros(32) + " " + Zeros(4) + " 00 00 00 01 " +
                                Zeros(4) + " " + Zeros(2) + " " + Zeros(4) + " " + Zeros(4);

TEST(SMDiskPerfPack, BodiesAndTheZeroRecord) {
  SMDiskPerfPack p;
  p.SetOS(9);
  EXPECT_EQ(BodyHex(p), "00 09 00");
  p.Disk().emplace_back();
  EXPECT_EQ(BodyHex(p), "00 09 01 01 " + kZeroRecord);
  // Count is written as 1 whatever it holds.
  p.Disk()[0].Count = 5;
  EXPECT_EQ(BodyHex(p), "00 09 01 01 " + kZeroRecord);
  EXPECT_EQ(ToBytesPack(p).size(), 2u + 13 + 4 + 82);
  EXPECT_EQ(CreatePack(kSMDiskPerfPack), nullptr);
}

TEST(SMDiskPerfPack, ReadsRecordsAndSkipsTheirExtraBytes) {
  DiskPerf d;
  d.DeviceID = -1;
  d.FreeSpace = 1 << 20;
  d.UsedPercent = 12.5f;
  d.WriteBps = 3.25;
  d.InodeUsed = 7;
  d.MountOption = 42;
  io::DataOutputX rec;
  d.Write(rec);
  io::Bytes blob = rec.ToBytes();
  // Two extra bytes inside the first record's Blob.
  blob[0] = static_cast<uint8_t>(blob[0] + 2);
  blob.insert(blob.end(), {0xEE, 0xEE});
  const std::string body = "00 09 01 02 " + ToHex(blob) + " " + kZeroRecord;

  SMDiskPerfPack p;
  ReadBody(p, body);
  EXPECT_EQ(p.GetOS(), 9);
  ASSERT_EQ(p.Disk().size(), 2u);
  d.Count = 1;
  EXPECT_EQ(p.Disk()[0], d);
  EXPECT_EQ(p.Disk()[1].Count, 1);
  EXPECT_EQ(p.Disk()[1].MountOption, 0);
}

TEST(SMDiskPerfPack, MalformedCountsAndRecordsRaise) {
  SMDiskPerfPack p;
  EXPECT_THROW(ReadBody(p, "00 09 01 FF"), util::Exception);
  EXPECT_THROW(ReadBody(p, "00 09 04 7F FF FF FF 00"), util::Exception);
  EXPECT_THROW(ReadBody(p, "00 09 01 01 00"), util::Exception);  // an empty record Blob
}

}  // namespace
}  // namespace common::pack
