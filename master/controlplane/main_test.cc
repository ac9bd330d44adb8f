// planeprobe as it is started: the built program, its exit status and the order of its lines.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/program/run_program.h"

namespace {

using tests::support::program::Outcome;
using tests::support::program::RunProgram;

Outcome Start(const std::vector<std::string>& args) {
  tests::support::program::Options o;
  o.env = {"PATH=/usr/bin:/bin"};
  o.limit = std::chrono::seconds(20);
  auto r = RunProgram(QX_PLANEPROBE_BIN, args, o);
  EXPECT_TRUE(r.ok()) << r.error().Text();
  return r.ok() ? *r : Outcome{};
}

// Each text appears in the log, after the one before it.
void ExpectInOrder(const std::string& log, const std::vector<std::string>& texts) {
  size_t from = 0;
  for (const auto& t : texts) {
    const size_t at = log.find(t, from);
    ASSERT_NE(at, std::string::npos) << "missing, or out of order: " << t << "\n" << log;
    from = at + t.size();
  }
}

TEST(PlaneprobeProgram, WithNoScraperEnabledItEndsAtOnceWithStatusZero) {
  const auto started = std::chrono::steady_clock::now();
  const Outcome o = Start({});
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_EQ(o.out, "");
  ExpectInOrder(o.err, {"===== Print Configure =====",
                        "kube-apiserver monitoring config is disabled.",
                        "etcd monitoring config is disabled.",
                        "kube-scheduler monitoring config is disabled."});
  EXPECT_THAT(o.err, ::testing::Not(::testing::HasSubstr("http server error")));
}

// Settings, then the scrapers in their order, then serving: a port that is taken ends the
// program after the scraper has started.
TEST(PlaneprobeProgram, ServingFailsLastWhenThePortIsTaken) {
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&a), len), 0);
  ASSERT_EQ(::listen(held, 1), 0);
  ::getsockname(held, reinterpret_cast<sockaddr*>(&a), &len);
  const std::string port = std::to_string(ntohs(a.sin_port));
  const Outcome o = Start({"collect_etcd_monitoring_enabled=true", "etcd_hosts=127.0.0.1",
                           "etcd_port=1", "port=" + port});
  ::close(held);
  EXPECT_EQ(o.exit_status, 1);
  ExpectInOrder(o.err, {"===== Print Configure =====",
                        "kube-apiserver monitoring config is disabled.",
                        "etcd monitoring config is enabled. etcd metrics scraper started...",
                        "kube-scheduler monitoring config is disabled.",
                        "http server error listen tcp :" + port});
}

}  // namespace
