/*
 * Pins the exact bytes of a server description and checks which fields survive a round trip.
 */
#include "common/pack/server_info_pack.h"

#include <gtest/gtest.h>

#include "common/pack/pack_io.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using value::testing::ToHex;

TEST(ServerInfoPack, NoHeaderAndATwentyFourBitVersion) {
  ServerInfoPack p;
  p.Version = 1;
  p.Port = 8080;
  p.UpTime = 1700000000000;
  p.ServerName = "srv";
  p.Host = "not sent";
  p.SetPCODE(5);
  // After the type 65 00 and the version 00 00 01, port 8080 is 02 1F 90: a length byte, then the
  // value.
  EXPECT_EQ(ToHex(ToBytesPack(p)),
            "65 00 00 00 01 02 1F 90 08 00 00 01 8B CF E5 68 00 02 27 10 03 73 72 76 00");
  auto back = ToPack(ToBytesPack(p));
  auto& got = static_cast<ServerInfoPack&>(*back);
  EXPECT_EQ(got.Host, "");
  EXPECT_EQ(got.GetPCODE(), 0);
  EXPECT_EQ(got.UpTime, p.UpTime);
  EXPECT_EQ(got.KeepTime, 10000);

  // Bit 23 is the sign bit of a three-byte integer, so 8388608 comes back as -8388608.
  p.Version = 1 << 23;
  auto wrapped = ToPack(ToBytesPack(p));
  EXPECT_EQ(static_cast<ServerInfoPack&>(*wrapped).Version, -(1 << 23));
  EXPECT_GT(NewServerInfoPack()->UpTime, 1700000000000);
}

}  // namespace
}  // namespace common::pack
