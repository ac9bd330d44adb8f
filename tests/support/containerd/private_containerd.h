#pragma once

#include <sys/types.h>

#include <string>
#include <utility>
#include <vector>

namespace tests::support::containerd {

// Runs a fixed command (no shell), returning its standard output and exit status (-1 when it
// could not run).
std::pair<std::string, int> Run(std::vector<std::string> args);

// A containerd of the test's own (root, state and socket under a temporary directory) and the
// busybox containers started on it in namespace k8s.io; the destructor kills and deletes the
// containers, stops containerd by its pid and removes the directory. Needs root.
// Writes require external synchronization.
class PrivateContainerd {
 public:
  PrivateContainerd();
  ~PrivateContainerd();
  PrivateContainerd(const PrivateContainerd&) = delete;
  PrivateContainerd& operator=(const PrivateContainerd&) = delete;

  // False when containerd did not come up.
  bool ready() const { return ready_; }
  // Starts container `id` running "/bin/sleep 600" from a busybox root, with `extra` options of
  // "ctr run" (such as "--with-ns", "pid:/proc/<pid>/ns/pid"). False when ctr fails.
  bool Start(const std::string& id, const std::vector<std::string>& extra = {});
  // The host pid of the container's first process, 0 when unknown.
  pid_t TaskPid(const std::string& id);
  std::pair<std::string, int> Ctr(std::vector<std::string> args);
  std::string Log() const;

 private:
  std::string dir_;
  std::string sock_;
  std::vector<std::string> ids_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A process in a PID namespace and mount namespace of its own, with /proc mounted for it:
// "unshare --pid --fork --mount-proc --kill-child sleep 600". Its /proc is seen from the host at
// ProcRoot() + "/proc"; containers join the namespace through PidNamespacePath(). The
// destructor kills the holder by its pid, which ends every process of the namespace.
class PidNamespace {
 public:
  PidNamespace();
  ~PidNamespace();
  PidNamespace(const PidNamespace&) = delete;
  PidNamespace& operator=(const PidNamespace&) = delete;

  // False when the namespace's /proc did not appear.
  bool ready() const { return ready_; }
  // "/proc/<holder>/root": the namespace's file-system view from the host.
  std::string ProcRoot() const;
  std::string PidNamespacePath() const;

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A container id no other test uses at the same time.
std::string UniqueId(const std::string& stem);

}  // namespace tests::support::containerd
