/*
 * Checks FindContainer on hand-built pods: scheme removal, exact comparison, and which container
 * wins when two carry the same id.
 */
#include "node/nodeprobe/handler/container_id.h"

#include <gtest/gtest.h>

namespace nodeprobe::handler {
namespace {

// Each status is a pair of container name and full status id, with the scheme if there is one.
platform::kube::Pod PodOf(const std::string& ns, const std::string& name,
                          std::vector<std::pair<std::string, std::string>> statuses) {
  platform::kube::Pod pod;
  pod.metadata.namespace_ = ns;
  pod.metadata.name = name;
  for (auto& [container, id] : statuses) {
    platform::kube::ContainerStatus cs;
    cs.name = container;
    cs.container_id = id;
    pod.status.container_statuses.push_back(std::move(cs));
  }
  return pod;
}

TEST(FindContainer, MatchesTheIdWithoutSchemeAndTheLastMatchWins) {
  const std::vector<platform::kube::Pod> pods = {
      PodOf("a", "p1", {{"web", "containerd://abc"}, {"side", "containerd://def"}}),
      PodOf("b", "p2", {{"again", "docker://abc"}}),
  };
  // Both "web" and "again" carry abc; the later pod wins although its scheme differs.
  std::optional<PodContainer> last = FindContainer(pods, "abc");
  ASSERT_TRUE(last.has_value());
  EXPECT_EQ(last->ns, "b");
  EXPECT_EQ(last->pod, "p2");
  EXPECT_EQ(last->container, "again");
  std::optional<PodContainer> side = FindContainer(pods, "def");
  ASSERT_TRUE(side.has_value());
  EXPECT_EQ(side->container, "side");
  // Only the status side loses its scheme, so a query that still has one matches nothing.
  EXPECT_FALSE(FindContainer(pods, "containerd://abc").has_value());
  EXPECT_FALSE(FindContainer(pods, "ab").has_value());
  EXPECT_FALSE(FindContainer({}, "abc").has_value());
}

}  // namespace
}  // namespace nodeprobe::handler
