/*
 * Runs the containerd lookup against a real daemon in a temporary directory, and checks the rule
 * for lost-connection error texts without one. The first test is a single sequence on one daemon:
 * no namespace, a container behind an empty namespace, a miss, then a namespace added late. Each
 * step builds on the state left by the one before, so their order matters. SetSocketsForTest both
 * points the lookup at the daemon and serves as the reset.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "node/nodeprobe/pkg/client/clients.h"
#include "tests/support/runtimes/containerd.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::client {
namespace {

using tests::support::runtimes::Containerd;

TEST(LoadContainerD, ResetsWithoutNamespacesAndSearchesEveryNamespace) {
  if (geteuid() != 0) GTEST_SKIP() << "needs root to run containerd and runc";
  tests::support::TempDir dir;
  Containerd daemon(dir.path() + "/cd");
  std::filesystem::create_directories(daemon.dir());
  ASSERT_TRUE(daemon.Start().ok());
  SetSocketsForTest(daemon.socket(), dir.path() + "/docker.sock");
  // The process id keeps the container ids of concurrent runs apart.
  const std::string id = "np-ns-" + std::to_string(getpid());

  // A fresh daemon has no namespace: the client is dropped and connects again next time.
  auto none = LoadContainerD(id);
  EXPECT_EQ(none.error().Text(), "no containerd namespaces available, retrying on next request");

  ASSERT_TRUE(tests::support::runtimes::MakeBusyboxRootfs(dir.path() + "/rootfs").ok());
  // This namespace holds no container and sorts before "zz-second", so finding the id shows that
  // the search goes on past a namespace without it.
  ASSERT_TRUE(daemon.Ctr({"namespaces", "create", "aa-empty"}).ok());
  ASSERT_TRUE(
      daemon.RunContainer("zz-second", id, dir.path() + "/rootfs", {"/bin/sleep", "60"}).ok());
  auto found = LoadContainerD(id);
  ASSERT_TRUE(found.ok()) << found.error().Text();
  EXPECT_EQ(found->ns, "zz-second");
  EXPECT_EQ(found->container.id, id);
  auto task = found->client->GetTask(found->ns, id);
  ASSERT_TRUE(task.ok()) << task.error().Text();
  EXPECT_GT(task->pid, 0u);
  EXPECT_EQ(task->status, platform::containerd::TaskStatus::kRunning);

  // An ordinary miss keeps the client.
  auto held = GetContainerdClient();
  EXPECT_EQ(LoadContainerD(id + "-x").error().Text(), "container " + id + "-x not found");
  // Equal raw pointers show that the miss did not replace the client.
  EXPECT_EQ(GetContainerdClient()->get(), held->get());
  // A namespace made after connecting is not searched until a reset.
  ASSERT_TRUE(
      daemon.RunContainer("zz-third", id + "-3", dir.path() + "/rootfs", {"/bin/sleep", "60"})
          .ok());
  EXPECT_EQ(LoadContainerD(id + "-3").error().Text(), "container " + id + "-3 not found");
  // Setting the same sockets again is the reset that makes "zz-third" visible.
  SetSocketsForTest(daemon.socket(), dir.path() + "/docker.sock");
  EXPECT_TRUE(LoadContainerD(id + "-3").ok());
}

// The false cases mark the limits: an rpc error with another code is an answer over a working
// connection, and the word "Unavailable" without its code prefix does not count.
TEST(IsGrpcConnectionError, FragmentsAndTheUnavailableCode) {
  struct Case {
    const char* text;
    bool lost;
  } cases[] = {
      {"rpc error: code = Unavailable desc = Broken pipe", true},
      {"rpc error: code = Unknown desc = transport is closing", true},
      {"dial: connection refused", true},
      {"unexpected EOF", true},
      {"connection error: desc = x", true},
      {"rpc error: code = NotFound desc = container \"x\" in namespace \"k8s.io\": not found",
       false},
      {"Unavailable", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsGrpcConnectionError(base::Error(c.text)), c.lost);
  }
}

}  // namespace
}  // namespace nodeprobe::client
