/*
 * Checks ParseArgs through the flags it returns and its exit status. The first test removes its
 * environment variables at the end, but values set in gflags stay for later tests in the process.
 */
#include "tools/debugger/app/flags.h"

#include <cstdlib>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace diagtool::app {
namespace {

TEST(DiagtoolArgs, FlagsThenTheCommandWord) {
  ::setenv("OUT_FILE", "from_env.out", 1);
  ::setenv("OUT_PREFIX", "", 1);  // empty: the built-in default stays
  // "7000" is taken as a value and does not end the flags; "run" does, so "-ignored" is not looked
  // up.
  const ParsedArgs p = ParseArgs({"-confbasePort", "7000", "--containerId=c1", "run", "-ignored"});
  ASSERT_TRUE(p.flags.has_value());
  EXPECT_EQ(p.flags->confbase_port, 7000);
  EXPECT_EQ(p.flags->container_id, "c1");
  EXPECT_EQ(p.flags->outfile, "from_env.out");
  EXPECT_EQ(p.flags->outprefix, "/quorix");
  EXPECT_EQ(p.flags->command, "run");
  ::unsetenv("OUT_FILE");
  ::unsetenv("OUT_PREFIX");
}

TEST(DiagtoolArgs, HelpAndBadFlagsEndWithTheirStatus) {
  struct Case {
    std::vector<std::string> args;
    int status;
  } cases[] = {{{"-h"}, 0},
               {{"--help"}, 0},
               {{"-nope=1", "run"}, 2},
               {{"-confbasePort=abc"}, 2},
               {{"-nodeName"}, 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args[0]);
    const ParsedArgs p = ParseArgs(c.args);
    EXPECT_FALSE(p.flags.has_value());
    EXPECT_EQ(p.exit_status, c.status);
  }
  // An empty argument list is not an error: flags come back with an empty command.
  const ParsedArgs none = ParseArgs({});
  ASSERT_TRUE(none.flags.has_value());
  EXPECT_EQ(none.flags->command, "");
}

}  // namespace
}  // namespace diagtool::app
