#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

#include "base/result.h"

namespace tests::support::runtimes {

// A dockerd of the test's own on a given containerd, with data root, exec root, socket and log
// under `dir` (no iptables, no bridge). The destructor removes the containers it ran and stops
// the daemon by its pid.
// Writes require external synchronization.
class Dockerd {
 public:
  Dockerd(std::string dir, std::string containerd_socket)
      : dir_(std::move(dir)), containerd_socket_(std::move(containerd_socket)) {}
  ~Dockerd();
  Dockerd(const Dockerd&) = delete;
  Dockerd& operator=(const Dockerd&) = delete;

  base::Status Start();
  std::string socket() const { return dir_ + "/docker.sock"; }
  std::string data_root() const { return dir_ + "/data"; }

  base::Result<std::string> Docker(const std::vector<std::string>& args,
                                   const std::string& input = "") const;
  // Imports `rootfs` as image `tag`.
  base::Status Import(const std::string& rootfs, const std::string& tag);
  // Runs a detached container without network: `option` (such as "--cgroup-parent=/x") is
  // passed before `args`, which start with the image. The full id.
  base::Result<std::string> Run(const std::string& option, const std::vector<std::string>& args);

 private:
  std::string dir_;
  std::string containerd_socket_;
  pid_t pid_ = 0;
  std::vector<std::string> containers_;
};

}  // namespace tests::support::runtimes
