/*
 * Feeds environment and argument lists through the same load and build path as the program, then
 * checks both the resulting settings and the log lines. The exact log text matters: it tells an
 * absent key from a malformed one, and some cases require that nothing is logged.
 */
#include "master/controlplane/pkg/config/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/logcapture/captured_lines.h"

namespace controlplane::config {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// Rebuilds the C-style arrays that main receives: the environment ends with a null pointer, the
// arguments go by count. The vectors are taken by value because data() must give writable char
// pointers, and they have to stay unchanged while those pointers are in use.
Configure BuildFrom(std::vector<std::string> env, std::vector<std::string> args,
                    tests::support::CapturedLines& log) {
  std::vector<char*> e;
  for (std::string& s : env) e.push_back(s.data());
  e.push_back(nullptr);
  std::vector<char*> a;
  for (std::string& s : args) a.push_back(s.data());
  return Build(configLoad(e.data(), static_cast<int>(a.size()), a.data()), log.writer());
}

std::string Absent(const std::string& key, const std::string& def) {
  // The space after each "=" comes from Println, which separates its arguments.
  return "there is no env specified, so set to default. key= " + key + " , default value= " + def;
}

TEST(Config, ArgumentsWinAndKeysAreTakenAsGiven) {
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  // "junk" and the program path contain no "=", so both are skipped, while HOME is stored but read
  // by no setting.
  Configure c = BuildFrom({"port=7000", "HOME=/root", "junk"},
                          {"/bin/planeprobe", "port=8000", "--debug=true", "etcd_hosts=a, b,,c",
                           "cycle=+7", "etcd_port=1=2"},
                          log);
  EXPECT_EQ(c.Port, "8000");
  EXPECT_FALSE(c.Debug) << "--debug names the key -debug";
  EXPECT_THAT(c.EtcdHosts, ElementsAre("a", " b", "", "c"));
  EXPECT_EQ(c.Cycle, 7);
  EXPECT_EQ(c.EtcdPort, "1=2");
  std::vector<std::string> lines = log.Lines();
  // One dash is stripped from "--debug", leaving "-debug"; the key debug therefore counts as
  // absent.
  EXPECT_THAT(lines, Contains(Absent("debug", "false")));
  EXPECT_THAT(lines, Not(Contains(Absent("port", "9496"))));
  EXPECT_THAT(lines, Not(Contains(Absent("etcd_hosts", "[]"))));

  tests::support::CapturedLines log2{tests::support::kOwnUndatedWriter};
  // The first argument gets no special treatment, so "-debug=true" takes effect even in the
  // program name's place.
  Configure d = BuildFrom({}, {"-debug=true", "etcd_hosts=", "cycle=abc"}, log2);
  EXPECT_TRUE(d.Debug);
  EXPECT_THAT(d.EtcdHosts, IsEmpty());
  EXPECT_EQ(d.Cycle, 5);
  // "abc" is replaced by the default without a word: the fallback parses, and 5 passes the range
  // check.
  EXPECT_THAT(log2.Lines(), Not(Contains(::testing::HasSubstr("key= cycle"))));
}

TEST(Config, CycleOutOfRangeFallsBackToTheDefault) {
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  EXPECT_EQ(BuildFrom({}, {"cycle=0"}, log).Cycle, 5);
  EXPECT_EQ(BuildFrom({}, {"cycle=-3"}, log).Cycle, 5);
  // The largest int64_t parses correctly, so it is the range check that rejects it, not the
  // parser; 86400 below is the last value accepted.
  EXPECT_EQ(BuildFrom({}, {"cycle=9223372036854775807"}, log).Cycle, 5);
  EXPECT_EQ(BuildFrom({}, {"cycle=86400"}, log).Cycle, 86400);
  EXPECT_THAT(log.Lines(),
              Contains("config value out of range. key= cycle , value= 0 , default value= 5"));
}

TEST(Config, ApiserverSwitchDefaultsToTheControlPlaneSwitch) {
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  Configure c = BuildFrom({}, {"collect_control_plane_monitoring_enabled=true"}, log);
  EXPECT_TRUE(c.CollectKubeApiserverMonitoringEnabled);
  EXPECT_FALSE(c.CollectEtcdMonitoringEnabled);
  // The logged default is the text taken from the control plane switch, not the "false" in the
  // apiserver row.
  EXPECT_THAT(log.Lines(), Contains(Absent("collect_kube_apiserver_monitoring_enabled", "true")));

  tests::support::CapturedLines absent{tests::support::kOwnUndatedWriter};
  BuildFrom({}, {}, absent);
  std::vector<std::string> lines = absent.Lines();
  // Logged once for the key's own setting and once when the apiserver switch looks it up for its
  // default.
  EXPECT_EQ(std::count(lines.begin(), lines.end(),
                       Absent("collect_control_plane_monitoring_enabled", "false")),
            2);

  tests::support::CapturedLines bad{tests::support::kOwnUndatedWriter};
  // "yes" is not a boolean. The control plane switch falls back to its own "false" without a log
  // line; the absent apiserver switch inherits "yes" as value and default alike, so both parses
  // fail, the failure is logged and the result is false.
  Configure d = BuildFrom({}, {"collect_control_plane_monitoring_enabled=yes"}, bad);
  EXPECT_FALSE(d.CollectControlPlaneMonitoringEnabled);
  EXPECT_FALSE(d.CollectKubeApiserverMonitoringEnabled);
  EXPECT_THAT(bad.Lines(),
              Contains("config parse fail. key= collect_kube_apiserver_monitoring_enabled , env "
                       "value= yes , , default value= yes"));
}

TEST(Config, PrintConfDumpsEverySetting) {
  tests::support::CapturedLines log{tests::support::kOwnUndatedWriter};
  Configure c;
  // Items print with one space between them, so " b" and the empty item each add a gap: "[a  b
  // c]".
  c.EtcdHosts = {"a", " b", "", "c"};
  c.CollectEtcdMonitoringEnabled = true;
  printConf(c, log.writer());
  // ElementsAre fixes the whole output and its order, so a row added to or moved in the settings
  // table needs the same change here.
  EXPECT_THAT(log.Lines(),
              ElementsAre("===== Print Configure =====", "------ planeprobe standard config ------",
                          "debug: false", "port: 9496", "cycle: 5",
                          "collect_control_plane_monitoring_enabled: false", "",
                          "------ kube-apiserver config ------",
                          "collect_kube_apiserver_monitoring_enabled: false",
                          "kube_config_path: ", "kube_master_url: ", "kube_client_tls_verify: true",
                          "", "------ etcd config ------", "collect_etcd_monitoring_enabled: true",
                          "etcd_urls: [a  b  c]", "etcd_metrics_endpoint: /metrics",
                          "etcd_port: 2379", "etcd_ca_cert_path: /etc/kubernetes/pki/etcd/ca.crt",
                          "etcd_client_cert_path: /etc/kubernetes/pki/etcd/server.crt",
                          "etcd_client_key_path: /etc/kubernetes/pki/etcd/server.key", "",
                          "------ kube-scheduler config ------",
                          "collect_kube_scheduler_monitoring_enabled: false"));
}

}  // namespace
}  // namespace controlplane::config
