/*
 * Round-trips Logbits at two pairs of neighbouring lengths, 253 and 254, then 65535 and 65536, so
 * a length mishandled at either step shows up.
 */
#include "common/pack/realtime_user_pack.h"

#include <gtest/gtest.h>

#include "common/pack/pack_io.h"

namespace common::pack {
namespace {

TEST(RealtimeUserPack, BlobLengths) {
  for (size_t n : {253u, 254u, 65535u, 65536u}) {
    SCOPED_TRACE(n);
    RealtimeUserPack p;
    p.Logbits = io::Bytes(n, 0x5A);
    auto back = ToPack(ToBytesPack(p));
    EXPECT_EQ(static_cast<RealtimeUserPack&>(*back).Logbits, p.Logbits);
  }
}

}  // namespace
}  // namespace common::pack
