#include "node/nodeprobe/tools/osinfo/host_facts.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "node/nodeprobe/tools/osinfo/test_util.h"

namespace nodeprobe::osinfo {
namespace {

using testing::TempTree;

// The only test of this program that builds the process configuration: the environment set here
// must be in place before the first GetConfig.
TEST(HostFacts, EntryPointsReadTheSettingsInForce) {
  TempTree conf_home;
  ASSERT_EQ(::setenv("QUORIX_CONFIG_HOME", conf_home.root().c_str(), 1), 0);
  ASSERT_EQ(::setenv("host_path_prefix", TempTree::TestdataPath("host").c_str(), 1), 0);
  ASSERT_EQ(config::GetConfig()->HostPathPrefix, TempTree::TestdataPath("host"));

  base::Result<std::vector<int64_t>> children = FindChildPIDs(100);
  ASSERT_TRUE(children.ok());
  EXPECT_EQ(*children, (std::vector<int64_t>{120, 99}));

  std::vector<int64_t> pss;
  ParseKeyValue("100", "smaps", [&](std::string_view key, int64_t v) {
    if (key == "Pss") pss.push_back(v);
  });
  EXPECT_EQ(pss, (std::vector<int64_t>{100 * 1024, 20 * 1024}));

  const ProcessFactsOptions options = ProcessFactsOptionsFrom(*config::GetConfig());
  EXPECT_EQ(options.host_prefix, TempTree::TestdataPath("host"));
  EXPECT_FALSE(options.targets.empty());
  EXPECT_EQ(DiskIoOptionsFrom(*config::GetConfig()).sys_block, "/sys/block");
}

}  // namespace
}  // namespace nodeprobe::osinfo
