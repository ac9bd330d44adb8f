#pragma once

#include <sys/types.h>

#include <string>

namespace tests::support::pidns {

// A process in a PID namespace and mount namespace of its own, with /proc mounted for it:
// "unshare --pid --fork --mount-proc --kill-child sleep 600", standing in for a pod whose
// containers share one process namespace. Its /proc is seen from the host at
// ProcRoot() + "/proc"; containers join the namespace through PidNamespacePath(). The destructor
// kills the holder by its pid, which ends every process of the namespace. Needs root.
// Writes require external synchronization.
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
  // The namespace that the holder's children are in ("ctr run --with-ns pid:<this>").
  std::string PidNamespacePath() const;

 private:
  pid_t pid_ = -1;
  bool ready_ = false;
};

// A container id no other test uses at the same time.
std::string UniqueId(const std::string& stem);

}  // namespace tests::support::pidns
