/*
 * Pins the bytes of the stat tables and what Read does with repeated keys, a negative count and
 * too many entries.
 */
#include "common/pack/stat_table_pack.h"

#include <gtest/gtest.h>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/testing/sample_packs.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;

TEST(StatTablePack, IntPairsNotDecimals) {
  StatRemoteIpPack p;
  EXPECT_EQ(BodyHex(p), "00");
  p.IpTable().Put(0x7F000001, 5);
  EXPECT_EQ(BodyHex(p), "01 01 7F 00 00 01 00 00 00 05");

  StatUserAgentPack agents;
  // Three pairs: (1, 2), (9, 1) and (1, 7). The second 1 overwrites the count but adds no entry,
  // so two remain and 1 is still first.
  ReadBody(agents, "01 03 00 00 00 01 00 00 00 02 00 00 00 09 00 00 00 01 00 00 00 01 00 00 00 07");
  ASSERT_EQ(agents.UserAgents().Size(), 2);
  EXPECT_EQ(agents.UserAgents().Get(1), 7);
  EXPECT_EQ(agents.UserAgents().GetFirstKey(), 1);
  // The Decimal 01 FF is -1, so the loop does not run and the two earlier entries stay.
  ReadBody(agents, "01 FF");
  EXPECT_EQ(agents.UserAgents().Size(), 2);
}

TEST(StatTablePack, OldestEntriesAreEvicted) {
  struct Case {
    std::function<std::unique_ptr<StatTablePack>()> make;
    int max;
  };
  const Case cases[] = {
      {[] { return std::make_unique<StatRemoteIpPack>(); }, 10000},
      {[] { return std::make_unique<StatUserAgentPack>(); }, 500},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.max);
    io::DataOutputX out;
    // The qualified call writes the header alone, leaving the count and the pairs to the test.
    c.make()->AbstractPack::Write(out);
    out.WriteDecimal(c.max + 1);
    // Keys 0 to max are one more than fits, so key 0, the oldest, must go.
    for (int i = 0; i <= c.max; ++i) out.WriteInt(i).WriteInt(1);
    auto p = c.make();
    io::DataInputX in(out.ToByteArray());
    p->Read(in);
    const auto& table = c.max == 500 ? static_cast<StatUserAgentPack&>(*p).UserAgents()
                                     : static_cast<StatRemoteIpPack&>(*p).IpTable();
    EXPECT_EQ(table.Size(), c.max);
    EXPECT_FALSE(table.ContainsKey(0));
    EXPECT_TRUE(table.ContainsKey(c.max));
  }
}

}  // namespace
}  // namespace common::pack
