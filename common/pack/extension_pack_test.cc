/*
 * Checks the ExtensionPack body against literal hex, then reads bodies back into one reused pack,
 * so that leftovers of an earlier read would show.
 */
#include "common/pack/extension_pack.h"

#include <gtest/gtest.h>

#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using testing::ReadBody;

TEST(ExtensionPack, HeaderTableAndPayload) {
  ExtensionPack p;
  p.IsProjectWide = true;
  p.Header.Put("a", 1);
  EXPECT_EQ(BodyHex(p), "00 01 01 01 01 61 00 00 00 01 51 00");
  p.Header.Put("z", -1);
  p.Value->Put(2, value::NewDecimalValue(3));
  ExtensionPack back;
  ReadBody(back, BodyHex(p));
  EXPECT_TRUE(back.IsProjectWide);
  EXPECT_EQ(back.Header.KeyArray(), (std::vector<std::string>{"a", "z"}));
  EXPECT_EQ(back.Header.Get("z"), -1);
  EXPECT_TRUE(back.Value->Equals(p.Value.get()));
  // The table claims one entry, an empty key with the value 5. It is dropped, and the "a" and "z"
  // of the previous read are gone too.
  ReadBody(back, "00 00 01 01 00 00 00 00 05 51 00");
  EXPECT_TRUE(back.Header.IsEmpty());
  // Type code 50 is a map with text keys, not the integer-keyed 51.
  EXPECT_THROW(ReadBody(back, "00 00 00 50 00"), util::Exception);
}

}  // namespace
}  // namespace common::pack
