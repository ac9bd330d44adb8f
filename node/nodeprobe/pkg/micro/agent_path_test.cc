/*
 * Pins the rules for agent paths, version comparison, argument extraction and the choice of
 * runtime, mostly as tables of inputs and expected answers. No runtime is needed: Docker's answer
 * is given as JSON text, and the container lookups run with all flags cleared, so they stop at the
 * choice of runtime.
 */
#include "node/nodeprobe/pkg/micro/agent_path.h"

#include <gtest/gtest.h>

#include "node/nodeprobe/pkg/micro/runtime_agent_path.h"

namespace nodeprobe::micro {
namespace {

// Version 2.2.33 itself passes, while 2.2.4 fails because 4 < 33 as numbers, though "4" sorts
// after "33" as text. A ".jar.bak" path passes as no jar at all, and capitals fail because the
// ending ignores case but the agent's name does not.
TEST(AgentPath, AcceptsTheAgentsJarsAndRecentVersionsOnly) {
  struct Case {
    const char* path;
    bool valid;
  } cases[] = {
      {"/opt/quorix/quorix.agent.jar", true},   {"/x/quorix.agent.kube.jar", true},
      {"/x/quorix.agent.java.jar", true},       {"/x/quorix.agent-2.2.33.jar", true},
      {"/x/quorix.agent-2.3.0.jar", true},      {"/x/quorix.agent-2.2.4.jar", false},
      {"/x/quorix.agent-10.0.0.jar", true},     {"/x/other.jar", false},
      {"/x/QUORIX.AGENT-2.3.0.JAR", false},     {"/x/other.JAR", false},
      {"/x/agent.zip", true},                   {"", true},
      {"/x/quorix.agent-2.3.0.jar.bak", true},  {"/x/quorix.agent-2.2.4.jar/y.jar", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    EXPECT_EQ(IsValidAgentPath(c.path), c.valid);
  }
}

// An unreadable part gives false on either side, and with equal common parts the longer version
// ranks higher.
TEST(AgentPath, ComparesVersionsPartByPart) {
  struct Case {
    const char* a;
    const char* b;
    bool ge;
  } cases[] = {{"2.2.33", "2.2.33", true}, {"2.2", "2.2.0", false},  {"2.2.0", "2.2", true},
               {"2.10.0", "2.9.9", true},  {"1.99.99", "2.0.0", false}, {"2.x.0", "2.2.0", false},
               {"2.2.0", "2.y", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(IsVersionGreaterOrEqual(c.a, c.b), c.ge);
  }
}

TEST(AgentPath, ExtractsTheJavaagentArgument) {
  EXPECT_EQ(*ExtractJavaAgentPath({"java", "-javaagent:/opt/agent/quorix.agent.jar", "-jar"}),
            "/opt/agent/quorix.agent.jar");
  EXPECT_EQ(*ExtractJavaAgentPath({"sh", "-c", "java -javaagent:/a.jar=opt=1 -jar x.jar"}),
            "/a.jar=opt=1");
  EXPECT_FALSE(ExtractJavaAgentPath({"java", "-jar", "x.jar"}));
  EXPECT_EQ(extractJavaAgentPath({}).error().Text(), "javaagent path not found");
  // Cmd holds no agent here, so the path has to come from Entrypoint.
  EXPECT_EQ(*JavaAgentPathOfDockerInspect(
                R"({"Config":{"Cmd":["x"],"Entrypoint":["java","-javaagent:/e.jar"]}})", "c1"),
            "/e.jar");
  // A null Cmd and an absent Entrypoint both count as empty lists, not as malformed input.
  EXPECT_EQ(JavaAgentPathOfDockerInspect(R"({"Config":{"Cmd":null}})", "c1").error().Text(),
            "Java agent path not found in container c1");
}

TEST(AgentPath, ChoosesContainerdBeforeDockerBeforeCrio) {
  EXPECT_EQ(*ChosenRuntime({true, true, true}), "containerd");
  EXPECT_EQ(*ChosenRuntime({false, true, true}), "docker");
  EXPECT_EQ(*ChosenRuntime({false, false, true}), "crio");
  EXPECT_EQ(ChosenRuntime({}).error().Text(), "no container runtime detected");
  // The cleared flags stay for the rest of the process, so later tests in it see no runtime.
  SetRuntimeFlagsForTest({});
  EXPECT_EQ(InspectQuorixAgentPath("x").error().Text(), "no container runtime detected");
  EXPECT_EQ(InspectQuorixJavaAgentPathEnv("x").error().Text(), "no container runtime detected");
}

}  // namespace
}  // namespace nodeprobe::micro
