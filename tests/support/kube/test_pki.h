#pragma once

#include <memory>
#include <string>
#include <vector>

namespace tests::support::kube {

struct KeyPair {
  std::string cert_pem;
  std::string key_pem;
};

// A throwaway certificate authority for tests: P-256 keys made with OpenSSL, certificates
// valid from an hour ago for 30 days.
// Const methods may be called concurrently; anything else needs external synchronization.
class TestPki {
 public:
  explicit TestPki(const std::string& common_name = "test-ca");
  ~TestPki();
  TestPki(const TestPki&) = delete;
  TestPki& operator=(const TestPki&) = delete;

  const std::string& ca_pem() const { return ca_.cert_pem; }

  // A certificate signed by this CA for server and client use, with the IP and DNS subject
  // alternative names given.
  KeyPair Issue(const std::string& common_name, const std::vector<std::string>& ips,
                const std::vector<std::string>& dns_names = {}) const;

  // A self-signed certificate that no TestPki trusts.
  static KeyPair SelfSigned(const std::string& common_name, const std::vector<std::string>& ips);

 private:
  struct Key;
  std::unique_ptr<Key> key_;
  KeyPair ca_;
};

}  // namespace tests::support::kube
