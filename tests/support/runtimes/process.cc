/*
 * Starts child processes for the tests and waits for them. Run covers a program that ends by
 * itself, feeding its input from a thread while the caller's thread collects the output. Spawn,
 * WaitForSocket and Stop cover a daemon: the pid that Spawn returns must go to Stop, which reaps
 * it.
 */
#include "tests/support/runtimes/process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

extern char** environ;

namespace tests::support::runtimes {
namespace {

// The pointers borrow the strings of `argv`, which must outlive the result and stay unchanged. The
// null pointer at the end is the terminator that posix_spawnp needs.
std::vector<char*> Argv(const std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (const std::string& a : argv) out.push_back(const_cast<char*>(a.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

base::Result<std::string> Run(const std::vector<std::string>& argv, const std::string& input) {
  int out[2];
  int in[2];
  // Close-on-exec leaves the child only the copies made by dup2 below. If it inherited the write
  // end of its own input, it would never see the end of that input.
  if (pipe2(out, O_CLOEXEC) != 0 || pipe2(in, O_CLOEXEC) != 0) return base::Error("pipe failed");
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, in[0], 0);
  posix_spawn_file_actions_adddup2(&fa, out[1], 1);
  posix_spawn_file_actions_adddup2(&fa, out[1], 2);
  pid_t pid = 0;
  std::vector<char*> args = Argv(argv);
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent gives up the child's ends. With its own copy of out[1] open, the read loop below
  // would never reach end of file.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    return base::Error("cannot start " + argv[0] + ": " + strerror(rc));
  }
  // Input is written while output is read: with large input and output, doing one after the other
  // could leave both processes blocked on full pipes. Closing the descriptor at the end tells the
  // child that its input is over.
  std::thread feeder([fd = in[1], &input] {
    for (size_t done = 0; done < input.size();) {
      ssize_t n = write(fd, input.data() + done, input.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
    close(fd);
  });
  std::string text;
  char buf[4096];
  for (ssize_t n; (n = read(out[0], buf, sizeof buf)) > 0;)
    text.append(buf, static_cast<size_t>(n));
  close(out[0]);
  feeder.join();
  int status = 0;
  waitpid(pid, &status, 0);
  // The message carries the raw wait status, not the exit code: on Linux, exit code 1 shows as
  // 256.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    return base::Error(argv[0] + " failed (status " + std::to_string(status) + "): " + text);
  }
  return text;
}

base::Result<pid_t> Spawn(const std::vector<std::string>& argv, const std::string& log_path) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The actions run in order: descriptor 1 is opened on the log first, then 2 becomes its copy.
  // Appending keeps the log of an earlier start.
  posix_spawn_file_actions_addopen(&fa, 1, log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
  posix_spawn_file_actions_adddup2(&fa, 1, 2);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  pid_t pid = 0;
  std::vector<char*> args = Argv(argv);
  int rc = posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return base::Error("cannot start " + argv[0] + ": " + strerror(rc));
  return pid;
}

void Stop(pid_t pid, int grace_ms) {
  // To kill(), 0 means the caller's own process group and -1 every process it may signal, so
  // neither may get through.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  for (int waited = 0; waited < grace_ms; waited += 10) {
    // This also reaps the child, so no SIGKILL follows that could hit a reused pid.
    if (waitpid(pid, nullptr, WNOHANG) == pid) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

bool WaitForSocket(const std::string& path, int limit_ms) {
  sockaddr_un addr{};
  // The path needs room for a closing NUL, which the zeroed address supplies: with the 108 bytes
  // Linux has, 107 is the longest.
  if (path.size() >= sizeof addr.sun_path) return false;
  addr.sun_family = AF_UNIX;
  memcpy(addr.sun_path, path.data(), path.size());
  for (int waited = 0; waited < limit_ms; waited += 20) {
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Connecting tests more than the file's existence, since a socket file can be there with
    // nobody listening. Each try uses a new descriptor.
    bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
    close(fd);
    if (ok) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tests::support::runtimes
