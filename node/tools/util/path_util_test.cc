/*
 * Runs CleanPath, JoinPath and PathError over one table of inputs and expected texts.
 */
#include "node/tools/util/path_util.h"

#include <cerrno>

#include <gtest/gtest.h>

namespace tools::util {
namespace {

TEST(PathUtil, CleansAndJoinsLikeGo) {
  // The results are computed while the table is built. In "/../a/../../b" the first ".." is
  // dropped at the root, the second removes a, the third is dropped again, and b remains as "/b".
  struct Case {
    std::string got;
    const char* want;
  } cases[] = {
      {CleanPath(""), "."},
      {CleanPath("a//b/./c/"), "a/b/c"},
      {CleanPath("/../a/../../b"), "/b"},
      {CleanPath("../a/.."), ".."},
      {CleanPath("a/../.."), ".."},
      {CleanPath("/"), "/"},
      {CleanPath("./"), "."},
      {JoinPath({"/etc/agent", "quorix.conf"}), "/etc/agent/quorix.conf"},
      {JoinPath({".", "/abs/name.conf"}), "abs/name.conf"},
      {JoinPath({"/rootfs/", "proc"}), "/rootfs/proc"},
      {JoinPath({"", ""}), ""},
      {JoinPath({"", "logs"}), "logs"},
      {PathError("open", "/x/y", ENOENT), "open /x/y: no such file or directory"},
      {PathError("remove", "a", EACCES), "remove a: permission denied"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace tools::util
