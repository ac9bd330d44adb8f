#pragma once

#include <atomic>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/collector/fake_collector.h"
#include "tests/support/confbase/fake_confbase.h"
#include "tests/support/kube/fake_api_server.h"
#include "tests/support/kube/test_pki.h"

namespace tests::support::podwatch {

// The project of a fixture run: its access key and the key bytes the collector expects.
inline constexpr char kLicense[] = "x416i200020g3-x81860s40i2gb-xo38e1s000000";
inline constexpr int64_t kPcode = 1234;
inline constexpr char kNode[] = "node-1";
inline constexpr char kToken[] = "fixture-token";

// Everything a podwatch run talks to, on 127.0.0.1: a collector of project kPcode, a
// Kubernetes API serving one pod of node kNode whose container writes a log line a second, and
// a configuration service that maps the pod's namespace to the project. Writes the
// service-account files (token, ca.crt) into `account_dir`.
// Thread-safe.
class Fixtures {
 public:
  explicit Fixtures(const std::string& account_dir);
  ~Fixtures();
  Fixtures(const Fixtures&) = delete;
  Fixtures& operator=(const Fixtures&) = delete;

  // The environment podwatch needs, as "NAME=value" lines.
  std::string Environment() const;
  // One line of counts: key exchanges, frames, configuration requests, open log streams.
  std::string Status() const;

  collector::FakeCollector& collector() { return *collector_; }
  kube::FakeApiServer& api() { return *api_; }

 private:
  kube::TestPki pki_;
  std::unique_ptr<collector::FakeCollector> collector_;
  std::unique_ptr<kube::FakeApiServer> api_;
  std::unique_ptr<confbase::FakeConfbase> confbase_;
  std::jthread writer_;
};

}  // namespace tests::support::podwatch
