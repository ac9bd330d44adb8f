#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tests::support {

// A peer of the agent protocol on 127.0.0.1 that answers every connection with scripted bytes:
// it reads one request frame (0xCAFE, a 32-bit length, the body), records the body, writes the
// reply bytes as they are and closes. With `silent` it reads the request and never answers.
// Thread-safe.
class AgentPeer {
 public:
  explicit AgentPeer(std::string reply, bool silent = false);
  ~AgentPeer();
  AgentPeer(const AgentPeer&) = delete;
  AgentPeer& operator=(const AgentPeer&) = delete;

  int port() const { return port_; }
  // The bodies of the requests received so far.
  std::vector<std::string> Requests() const;

  // A whole frame around `body`: CA FE, the length, the body.
  static std::string Frame(const std::string& body);

 private:
  void Serve(std::stop_token stop);
  void Answer(int fd);

  const std::string reply_;
  const bool silent_;
  int listen_fd_ = -1;
  int port_ = 0;
  mutable std::mutex mu_;
  std::vector<std::string> requests_;  // guarded by mu_
  std::jthread task_;
};

}  // namespace tests::support
