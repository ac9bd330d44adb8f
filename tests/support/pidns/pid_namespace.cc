#include "tests/support/pidns/pid_namespace.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

namespace tests::support::pidns {

PidNamespace::PidNamespace() {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sleep",
             "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once the namespace's own /proc, where the sleeper is pid 1, is mounted.
  for (int i = 0; i < 200 && !ready_ && pid_ > 0; ++i) {
    std::ifstream status(ProcRoot() + "/proc/1/status");
    std::string first;
    std::getline(status, first);
    // The holder itself is not visible there, while it is in the host's /proc.
    ready_ = first == "Name:\tsleep" && std::filesystem::exists(PidNamespacePath()) &&
             !std::filesystem::exists(ProcRoot() + "/proc/" + std::to_string(pid_));
    if (!ready_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

PidNamespace::~PidNamespace() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string PidNamespace::ProcRoot() const { return "/proc/" + std::to_string(pid_) + "/root"; }

std::string PidNamespace::PidNamespacePath() const {
  return "/proc/" + std::to_string(pid_) + "/ns/pid_for_children";
}

std::string UniqueId(const std::string& stem) {
  static std::atomic<int> n{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

}  // namespace tests::support::pidns
