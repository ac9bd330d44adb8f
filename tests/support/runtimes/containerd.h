#pragma once

#include <sys/types.h>

#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace tests::support::runtimes {

// A busybox rootfs (the static busybox and its applet links) in `dir`.
base::Status MakeBusyboxRootfs(const std::string& dir);

// A containerd daemon of the test's own, with root, state, sockets and log under `dir`. The
// destructor removes the containers it started and stops the daemon by its pid.
// Writes require external synchronization.
class Containerd {
 public:
  explicit Containerd(std::string dir) : dir_(std::move(dir)) {}
  ~Containerd();
  Containerd(const Containerd&) = delete;
  Containerd& operator=(const Containerd&) = delete;

  // Starts (or starts again after Stop) and waits for the socket.
  base::Status Start();
  void Stop();

  std::string socket() const { return dir_ + "/containerd.sock"; }
  // The daemon's pid; 0 while it is not running.
  pid_t pid() const { return pid_; }
  const std::string& dir() const { return dir_; }

  // `ctr` against this daemon.
  base::Result<std::string> Ctr(const std::vector<std::string>& args) const;
  // A detached container from `rootfs` running `command` in namespace `ns`.
  base::Status RunContainer(const std::string& ns, const std::string& id, const std::string& rootfs,
                            const std::vector<std::string>& command);
  void RemoveContainer(const std::string& ns, const std::string& id);

 private:
  std::string dir_;
  pid_t pid_ = 0;
  std::vector<std::pair<std::string, std::string>> containers_;  // ns, id
};

// A containerd under `dir`/cd running one container `id` of a busybox rootfs (made in
// `dir`/rootfs) in namespace "k8s.io", sleeping for ten minutes. A failed start carries the
// daemon's log in its error.
base::Result<std::unique_ptr<Containerd>> StartWithSleeper(const std::string& dir,
                                                           const std::string& id);

}  // namespace tests::support::runtimes
