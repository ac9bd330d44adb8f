/*
 * Generates 10000 UUIDs, checks the form of each and that none repeats, then confirms that the
 * form check itself rejects two bad texts.
 */
#include "common/util/uuidutil.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <string_view>

namespace common::util::uuidutil {
namespace {

// 8-4-4-4-12 lowercase hex digits, version nibble 4, variant nibble 8, 9, a or b.
bool IsVersion4Form(const std::string& id) {
  if (id.size() != 36) return false;
  for (size_t i = 0; i < id.size(); ++i) {
    const char c = id[i];
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (c != '-') return false;
    } else if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
      return false;
    }
  }
  // Index 14 opens the third group and holds the version digit; index 19 opens the fourth and
  // holds the variant digit.
  return id[14] == '4' && std::string_view("89ab").find(id[19]) != std::string_view::npos;
}

TEST(UuidUtil, GenerateGivesDistinctVersion4Texts) {
  std::set<std::string> seen;
  for (int i = 0; i < 10000; ++i) {
    const std::string id = Generate();
    ASSERT_TRUE(IsVersion4Form(id)) << id;
    ASSERT_TRUE(seen.insert(id).second) << "repeated " << id;
  }
  // Version digit 1 here and uppercase digits below: a form check that accepted everything would
  // fail on these.
  EXPECT_FALSE(IsVersion4Form("1b4e28ba-2fa1-1d2e-883f-0016d3cca427"));
  EXPECT_FALSE(IsVersion4Form("1B4E28BA-2FA1-4D2E-883F-0016D3CCA427"));
}

}  // namespace
}  // namespace common::util::uuidutil
