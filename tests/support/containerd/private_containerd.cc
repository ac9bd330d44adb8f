/*
 * Starts real processes for container tests and cleans up after them: a containerd with its own
 * socket and state, and a holder for a separate PID namespace. Each constructor forks, then polls
 * until the result is usable or its tries run out, so callers check ready() first. Requests to
 * containerd go through the ctr client by way of Run, and the ids that Start records are the ones
 * the destructor removes.
 */
#include "tests/support/containerd/private_containerd.h"

#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

namespace tests::support::containerd {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::pair<std::string, int> Run(std::vector<std::string> args) {
  int pipefd[2];
  if (::pipe(pipefd) != 0) return {"", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(pipefd[1], 1);
    ::close(pipefd[0]);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  ::close(pipefd[1]);
  std::string out;
  char buf[4096];
  // Read to the end before waiting: a child that filled the pipe would block and never exit. The
  // end is seen only because the parent closed its own write end.
  for (ssize_t n; (n = ::read(pipefd[0], buf, sizeof(buf))) > 0;) {
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(pipefd[0]);
  int st = 0;
  ::waitpid(pid, &st, 0);
  return {out, WIFEXITED(st) ? WEXITSTATUS(st) : -1};
}

PrivateContainerd::PrivateContainerd() {
  // The shims outlive containerd briefly; adopting them lets the destructor reap them.
  ::prctl(PR_SET_CHILD_SUBREAPER, 1);
  std::string tmpl = (fs::temp_directory_path() / "qx-ctd-XXXXXX").string();
  // mkdtemp fills in the X's in place. On failure dir_ stays empty and pid_ stays -1, so the
  // destructor has nothing to stop or remove.
  if (::mkdtemp(tmpl.data()) == nullptr) return;
  dir_ = tmpl;
  sock_ = dir_ + "/c.sock";
  fs::create_directories(dir_ + "/rootfs/bin");
  fs::copy_file("/bin/busybox", dir_ + "/rootfs/bin/busybox");
  // Busybox picks its applet from the name it is called by. The relative target also resolves
  // inside the container.
  fs::create_symlink("busybox", dir_ + "/rootfs/bin/sleep");
  std::ofstream(dir_ + "/config.toml") << "version = 2\nroot = \"" << dir_ << "/root\"\nstate = \""
                                       << dir_ << "/state\"\n[grpc]\n  address = \"" << sock_
                                       << "\"\n[ttrpc]\n  address = \"" << sock_ << ".ttrpc\"\n";
  pid_ = ::fork();
  if (pid_ == 0) {
    if (std::freopen((dir_ + "/containerd.log").c_str(), "w", stdout) == nullptr) ::_exit(127);
    ::dup2(1, 2);
    ::execlp("containerd", "containerd", "--config", (dir_ + "/config.toml").c_str(),
             static_cast<char*>(nullptr));
    ::_exit(127);
  }
  for (int i = 0; i < 200 && !ready_; ++i) {
    // The socket file can exist before containerd answers on it, so a ctr call must succeed too.
    // The pauses add up to at most 10 s (200 x 50 ms).
    ready_ = fs::exists(sock_) && Ctr({"version"}).second == 0;
    if (!ready_) std::this_thread::sleep_for(50ms);
  }
}

PrivateContainerd::~PrivateContainerd() {
  for (const std::string& id : ids_) {
    Ctr({"tasks", "kill", "-s", "SIGKILL", id});
    // The kill does not wait for the process to end, and a running task cannot be deleted, so
    // retry. This needs containerd alive, hence before its SIGTERM.
    for (int i = 0; i < 50 && Ctr({"tasks", "delete", id}).second != 0; ++i) {
      std::this_thread::sleep_for(50ms);
    }
    Ctr({"containers", "delete", id});
  }
  // Without this guard the initial -1 would make kill signal every process the caller may signal.
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  // The shims of the deleted tasks end on their own; reap them once they have.
  for (int i = 0; i < 40; ++i) {
    const pid_t done = ::waitpid(-1, nullptr, WNOHANG);
    if (done < 0) break;
    if (done == 0) std::this_thread::sleep_for(50ms);
  }
  if (!dir_.empty()) {
    std::error_code ignored;
    fs::remove_all(dir_, ignored);
  }
}

std::pair<std::string, int> PrivateContainerd::Ctr(std::vector<std::string> args) {
  args.insert(args.begin(), {"ctr", "-a", sock_, "-n", "k8s.io"});
  return Run(std::move(args));
}

bool PrivateContainerd::Start(const std::string& id, const std::vector<std::string>& extra) {
  // Options go first: "--rootfs" makes the next word the first positional argument.
  std::vector<std::string> args = {"run", "-d"};
  args.insert(args.end(), extra.begin(), extra.end());
  args.insert(args.end(), {"--rootfs", dir_ + "/rootfs", id, "/bin/sleep", "600"});
  if (Ctr(args).second != 0) return false;
  ids_.push_back(id);
  return true;
}

pid_t PrivateContainerd::TaskPid(const std::string& id) {
  // "TASK PID STATUS" header, then "<id> <pid> RUNNING".
  std::istringstream in(Ctr({"tasks", "ls"}).first);
  for (std::string line; std::getline(in, line);) {
    std::istringstream fields(line);
    std::string task;
    pid_t pid = 0;
    // The header line is skipped because "PID" does not parse as a number.
    if (fields >> task >> pid && task == id) return pid;
  }
  return 0;
}

std::string PrivateContainerd::Log() const {
  std::ifstream in(dir_ + "/containerd.log");
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

PidNamespace::PidNamespace() {
  pid_ = ::fork();
  if (pid_ == 0) {
    ::execlp("unshare", "unshare", "--pid", "--fork", "--mount-proc", "--kill-child", "sleep",
             "600", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // Ready once the namespace's own /proc, where the sleeper is pid 1, is mounted.
  for (int i = 0; i < 200 && !ready_; ++i) {
    std::ifstream status(ProcRoot() + "/proc/1/status");
    std::string first;
    std::getline(status, first);
    // The holder itself is not visible there, while it is in the host's /proc.
    ready_ = first == "Name:\tsleep" && fs::exists(PidNamespacePath()) &&
             !fs::exists(ProcRoot() + "/proc/" + std::to_string(pid_));
    if (!ready_) std::this_thread::sleep_for(20ms);
  }
}

PidNamespace::~PidNamespace() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
}

std::string PidNamespace::ProcRoot() const { return "/proc/" + std::to_string(pid_) + "/root"; }

// unshare moves only its children into the new PID namespace, not itself. The holder's own ns/pid
// would therefore name the host's namespace, while pid_for_children names the new one.
std::string PidNamespace::PidNamespacePath() const {
  return "/proc/" + std::to_string(pid_) + "/ns/pid_for_children";
}

// The process id separates test binaries running at once, the counter separates calls within one:
// "web" in process 4321 gives "web-4321-1", then "web-4321-2".
std::string UniqueId(const std::string& stem) {
  static std::atomic<int> n{0};
  return stem + "-" + std::to_string(::getpid()) + "-" + std::to_string(++n);
}

}  // namespace tests::support::containerd
