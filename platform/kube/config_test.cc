/*
 * Checks how configurations are built from service-account files, kubeconfigs and plain URLs, and
 * how the text helpers beneath them treat edge cases. Each test that needs files writes them into
 * its own TempDir and passes their paths in, so neither the process environment nor a real
 * service-account mount is involved. Failures are matched by a part of their text.
 */
#include "platform/kube/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "platform/kube/text.h"
#include "tests/support/kube/test_pki.h"
#include "tests/support/tempdir/temp_dir.h"

namespace platform::kube {
namespace {

using ::testing::HasSubstr;
using tests::support::TempDir;

TEST(InClusterConfig, ReadsServiceAccountFiles) {
  TempDir dir;
  InClusterSource source;
  // An IPv6 host and, below, a token with a trailing newline make the bracketing and the trimming
  // visible in the results.
  source.service_host = "fd00::1";
  source.service_port = "443";
  source.token_path = dir.Write("sa/token", "abc.def\n");
  source.ca_path = dir.Write("sa/ca.crt", "PEM");
  auto c = InClusterConfig(source);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->host, "https://[fd00::1]:443");
  EXPECT_EQ(c->bearer_token, "abc.def");
  EXPECT_EQ(c->token_file, source.token_path);
  EXPECT_EQ(c->ca_file, source.ca_path);

  // The same source is damaged step by step. A missing CA file is tolerated and a missing token is
  // not; once the host is cleared too, the error has to name the variable although the token is
  // still missing, so the variables are checked first.
  source.ca_path = dir.path() + "/missing.crt";
  EXPECT_EQ(InClusterConfig(source)->ca_file, "");
  source.token_path = dir.path() + "/missing";
  EXPECT_FALSE(InClusterConfig(source).ok());
  source.service_host.clear();
  EXPECT_THAT(InClusterConfig(source).error().Text(), HasSubstr("KUBERNETES_SERVICE_HOST"));
}

TEST(ConfigFromFlags, ReadsTheCurrentContextOfAKubeconfig) {
  TempDir dir;
  dir.Write("certs/ca.crt", "CA");
  // The unused context comes first and names a cluster and user that do not exist, so taking the
  // first entry instead of the current one would fail.
  std::string path = dir.Write("kube/config", R"(apiVersion: v1
kind: Config
current-context: probe
contexts:
- name: other
  context: {cluster: wrong, user: wrong}
- name: probe
  context: {cluster: main, user: admin}
clusters:
- name: main
  cluster:
    server: https://10.0.0.1:6443
    certificate-authority: ../certs/ca.crt
users:
- name: admin
  user:
    token: t0k3n
    client-certificate-data: Q0VSVA==
    client-key: /abs/key.pem
)");
  auto c = ConfigFromFlags("", path);
  ASSERT_TRUE(c.ok()) << c.error().Text();
  EXPECT_EQ(c->host, "https://10.0.0.1:6443");
  // The relative name is joined to the kubeconfig's directory as it stands, so the ".." remains in
  // the expected path.
  EXPECT_EQ(c->ca_file, dir.path() + "/kube/../certs/ca.crt");
  EXPECT_EQ(c->bearer_token, "t0k3n");
  EXPECT_EQ(c->cert_data, "CERT");
  EXPECT_EQ(c->key_file, "/abs/key.pem");
  EXPECT_FALSE(c->insecure);

  EXPECT_EQ(ConfigFromFlags("https://override:1", path)->host, "https://override:1");
  EXPECT_EQ(ConfigFromFlags("https://only:1", "")->host, "https://only:1");
}

TEST(ConfigFromFlags, FailsClearly) {
  TempDir dir;
  struct Case {
    const char* name;
    std::string text;
    const char* message;
  };
  // The two YAML cases expect "load kubeconfig", the prefix given to caught exceptions; the others
  // expect the text of an explicit check.
  const Case cases[] = {
      {"no context", "clusters: []\n", "no current-context"},
      {"unknown context", "current-context: x\ncontexts: []\n", "context \"x\" not found"},
      {"unknown cluster", "current-context: x\ncontexts:\n- name: x\n  context: {cluster: c}\n",
       "cluster \"c\" not found"},
      {"bad yaml", "current-context: [unclosed\n", "load kubeconfig"},
      {"mistyped name", "current-context: x\ncontexts:\n- name: {a: b}\n", "load kubeconfig"},
      {"bad base64",
       "current-context: x\ncontexts:\n- name: x\n  context: {cluster: c}\nclusters:\n"
       "- name: c\n  cluster: {server: 'https://h', certificate-authority-data: '!!'}\n",
       "invalid base64"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = ConfigFromFlags("", dir.Write(std::string(c.name) + ".yaml", c.text));
    ASSERT_FALSE(r.ok());
    EXPECT_THAT(r.error().Text(), HasSubstr(c.message));
  }
  EXPECT_FALSE(ConfigFromFlags("", "").ok());
  EXPECT_FALSE(ConfigFromFlags("", dir.path() + "/absent").ok());
}

TEST(Text, Base64AndQueryEscapes) {
  EXPECT_EQ(DecodeBase64("Zm9vYmFy"), "foobar");
  // A line break inside the data is skipped, while an incomplete group, data after the padding or
  // a foreign character gives nullopt instead of a partial result.
  EXPECT_EQ(DecodeBase64("Zm9v\nYg=="), "foob");
  EXPECT_EQ(DecodeBase64(""), "");
  EXPECT_EQ(DecodeBase64("Zm9vY"), std::nullopt);
  EXPECT_EQ(DecodeBase64("Zg==Zg=="), std::nullopt);
  EXPECT_EQ(DecodeBase64("Z!=="), std::nullopt);
  EXPECT_EQ(EscapeQuery("component=kube-scheduler"), "component%3Dkube-scheduler");
  EXPECT_EQ(TrimToken("  tok\r\n"), "tok");
}

TEST(Text, SmallFilesAndTokens) {
  TempDir dir;
  // The limit is inclusive: 1048576 bytes are read and one more is refused.
  const std::string full = dir.Write("full", std::string(1 << 20, 'x'));
  const std::string over = dir.Write("over", std::string((1 << 20) + 1, 'x'));
  EXPECT_EQ(ReadSmallFile(full)->size(), 1u << 20);
  EXPECT_EQ(ReadSmallFile(over).error().Text(), "read " + over + ": larger than 1 MiB");
  EXPECT_FALSE(ReadSmallFile(dir.path() + "/absent").ok());

  EXPECT_EQ(ReadToken(dir.Write("token", " fresh\n"), "old"), "fresh");
  // A blank or missing file yields the fallback, so a caller keeps its last token.
  EXPECT_EQ(ReadToken(dir.Write("blank", "\n"), "old"), "old") << "a token being rotated";
  EXPECT_EQ(ReadToken(dir.path() + "/absent", "old"), "old");
}

}  // namespace
}  // namespace platform::kube
