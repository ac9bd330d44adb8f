/*
 * Drives the injector through whole pods with stubs in place of the exec and the runtime lookups.
 * Chain::Run builds a record from a pod, selects the eligible containers, runs the injection and
 * returns the changed record. The tests then check which commands were issued, in what order, and
 * whether the container was marked done. Proc parsing is tested directly against a temporary
 * directory laid out like a host root.
 */
#include "node/nodeprobe/scraper/pods/injection.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "node/nodeprobe/scraper/pods/test_pods.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::pods {
namespace {

using ::testing::ElementsAre;
using testing::MakePod;
using testing::TestContainer;

// Runs the chain with a recording exec; `fail` lists the program paths whose command fails.
struct Chain {
  std::shared_ptr<const config::Config> conf = testing::ConfigWith();
  std::vector<std::vector<std::string>> commands;
  std::vector<std::string> fail;
  ProcessedContainers processed;
  // Empty by default, so source 20 issues no command unless a test sets a path.
  base::Result<std::string> runtime_path = std::string();

  SimplePodInfo Run(const platform::kube::Pod& pod) {
    InjectionDeps deps;
    deps.config = [this] { return conf; };
    deps.exec = [this](const std::string&, const std::string&, const std::string&,
                       const std::string&, const std::vector<std::string>& args) -> base::Status {
      // Recorded before the outcome is decided, so failed commands count in `commands` too.
      commands.push_back(args);
      for (const std::string& f : fail) {
        // Compares with whole arguments at any position, so a jar path matches although the
        // program is java.
        if (std::find(args.begin(), args.end(), f) != args.end()) return base::Error("exit 1");
      }
      return base::Ok();
    };
    deps.java_agent_path_env = [](const std::string&) { return std::string("/cm/quorix.agent.jar"); };
    deps.runtime_agent_path = [this](const std::string&) { return runtime_path; };
    Injector injector(deps, processed);
    // The callback reports no container as processed, so an earlier Run on the same Chain does not
    // make a container ineligible, even with the same id.
    SimplePodInfo record = CreateSimplePodInfo(pod, [](const std::string&) { return false; });
    injector.ExecuteInjection(record, EligibleContainers(record));
    return record;
  }
};

TEST(Injection, JarAndExecutableCommands) {
  Chain chain;
  // POD_NAME is what marks the container as carrying an agent; without it EligibleContainers would
  // leave it out and no command would run.
  chain.Run(MakePod("u1", "n", {{.env = {{"POD_NAME", ""}, {"QUORIX_JAVA_AGENT_PATH", "/agent/quorix.agent.jar"}}}}));
  chain.Run(MakePod("u2", "n", {{.env = {{"POD_NAME", ""}, {"QUORIX_PYTHON_AGENT_PATH", "/opt/py/quorix-agent"}},
                                 .id = "containerd://def"}}));
  EXPECT_THAT(chain.commands,
              ElementsAre(ElementsAre("java", "-cp", "/agent/quorix.agent.jar",
                                      "quorix.agent.ContainerConf", "abc"),
                          ElementsAre("/opt/py/quorix-agent", "-c", "def")));
  EXPECT_TRUE(chain.processed.Contains("abc"));
}

TEST(Injection, JavaExecutablePrecedence) {
  struct Case {
    const char* container;
    const char* label;
    const char* conf;
    // Each row clears the strongest setting still left in the row before it, down to the built-in
    // "java".
    const char* want;
  } cases[] = {{"/jdk/bin/java", "javalabel", "/conf/java", "/jdk/bin/java"},
               {"", "javalabel", "/conf/java", "javalabel"},
               {"", "", "/conf/java", "/conf/java"},
               {"", "", "", "java"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    Chain chain;
    auto conf = std::make_shared<config::Config>(*chain.conf);
    conf->QuorixExecutableJavaPath = c.conf;
    chain.conf = conf;
    std::vector<platform::kube::EnvVar> env = {{"POD_NAME", ""},
                                               {"QUORIX_JAVA_AGENT_PATH", "/a/quorix.agent.jar"}};
    // The variable and the label are left out entirely when their column is empty, so these rows
    // cover absent settings, not ones set to "".
    if (*c.container) env.push_back({"QUORIX_EXECUTABLE_JAVA_PATH", c.container});
    std::map<std::string, std::string> labels;
    if (*c.label) labels["QUORIX_EXECUTABLE_JAVA_PATH"] = c.label;
    chain.Run(MakePod("u", "n", {{.env = env}}, labels));
    ASSERT_EQ(chain.commands.size(), 1u);
    EXPECT_EQ(chain.commands[0][0], c.want);
  }
}

TEST(Injection, FailedCommandLetsLaterSourcesRunAndMarksTheContainerDone) {
  Chain chain;
  auto conf = std::make_shared<config::Config>(*chain.conf);
  conf->QuorixJavaAgentPath = "/node/quorix.agent.kube.jar";
  chain.conf = conf;
  chain.fail = {"/env/quorix.agent.jar"};
  // The Java variable is source 1, the Go variable source 5 and the node configuration source 13.
  // The first fails, the second is refused before any exec, and the third succeeds, which makes
  // two commands.
  SimplePodInfo record = chain.Run(MakePod(
      "u", "n",
      {{.env = {{"POD_NAME", ""}, {"QUORIX_JAVA_AGENT_PATH", "/env/quorix.agent.jar"},
                {"QUORIX_GO_AGENT_PATH", "/x/quorix.agent-2.2.4.jar"}}}}));
  ASSERT_EQ(chain.commands.size(), 2u) << "sources 1 and 13; the old versioned jar is refused";
  // Index 2 is the jar, after the java program and "-cp".
  EXPECT_EQ(chain.commands[1][2], "/node/quorix.agent.kube.jar");
  EXPECT_TRUE(record.ContainerInfos[0].ExecProcessed);
  EXPECT_TRUE(EligibleContainers(record).empty());
}

TEST(Injection, ConfigMapReferenceIsResolvedByTheRuntime) {
  Chain chain;
  // The value is empty and the flag says it comes from a ConfigMap key, so the path can come only
  // from the java_agent_path_env stub.
  platform::kube::EnvVar ref{"QUORIX_JAVA_AGENT_PATH", "", true};
  chain.Run(MakePod("u", "n", {{.env = {{"POD_NAME", ""}, ref}}}));
  ASSERT_EQ(chain.commands.size(), 1u);
  EXPECT_EQ(chain.commands[0][2], "/cm/quorix.agent.jar");
}

TEST(Injection, ProcCommandLineAndRuntimeRecordAreTheLastSources) {
  tests::support::TempDir root;
  std::filesystem::create_directories(root.path() + "/proc/77");
  const char kCmdline[] = "java\0-Xmx1g\0-javaagent:/opt/a/quorix.agent.jar=x\0-jar\0app.jar";
  // sizeof counts the literal's closing NUL, so the file ends in a NUL as a real cmdline does. The
  // temporary stream closes at the end of this statement, which puts the bytes on disk before the
  // next line reads them.
  std::ofstream(root.path() + "/proc/77/cmdline") << std::string(kCmdline, sizeof(kCmdline));
  EXPECT_EQ(*GetQuorixJavaAgentPathFromCmdLine(root.path(), 77), "/opt/a/quorix.agent.jar=x");
  EXPECT_EQ(GetQuorixJavaAgentPathFromProc(root.path(), {}).error().Text(), "agentPathNotFound");

  Chain chain;
  chain.runtime_path = std::string("/rt/quorix.agent.jar");
  // The pod sets no paths and its record has no pids, so the search gets as far as the runtime's
  // record.
  chain.Run(MakePod("u", "n", {{}}));
  ASSERT_EQ(chain.commands.size(), 1u) << "source 20";
  EXPECT_EQ(chain.commands[0][2], "/rt/quorix.agent.jar");

  Chain refused;
  // A failed lookup issues no command, and a container is marked just when a command has been run.
  refused.runtime_path = base::Error("no such container");
  SimplePodInfo record = refused.Run(MakePod("u", "n", {{}}));
  EXPECT_TRUE(refused.commands.empty());
  EXPECT_FALSE(record.ContainerInfos[0].ExecProcessed) << "stays eligible for the next event";
}

TEST(Injection, PassesOverIneligibleContainersAndObeysTheSwitch) {
  Chain chain;
  const std::vector<platform::kube::EnvVar> env = {{"QUORIX_PYTHON_AGENT_PATH", "/py"}};
  // Three pods, each missing one condition: the first has no POD_NAME, the second is not running,
  // the third has no container id.
  chain.Run(MakePod("u", "n", {{.env = env}}));
  chain.Run(MakePod("u", "n", {{.env = {{"POD_NAME", ""}, env[0]}, .state = "waiting"}}));
  chain.Run(MakePod("u", "n", {{.env = {{"POD_NAME", ""}, env[0]}, .id = ""}}));
  EXPECT_TRUE(chain.commands.empty());

  auto off = std::make_shared<config::Config>(*chain.conf);
  off->InjectContainerIdToApmAgentEnabled = false;
  chain.conf = off;
  // This pod meets the conditions the earlier three missed, so the configuration switch is what
  // holds the command back.
  chain.Run(MakePod("u", "n", {{.env = {{"POD_NAME", ""}, env[0]}}}));
  EXPECT_TRUE(chain.commands.empty());
}

}  // namespace
}  // namespace nodeprobe::pods
