/*
 * Runs a program with its two output streams on pipes and returns what it wrote along with its
 * exit status, or an error if it overruns the limit. The argument and environment arrays are built
 * before the fork, so the child has only system calls left to make. The parent drains both pipes
 * before it waits for the child.
 */
#include "tests/support/program/run_program.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tests::support::program {
namespace {

// The result points into texts, which must outlive it unchanged; the closing null is the end mark
// execve needs.
std::vector<char*> Pointers(std::vector<std::string>& texts) {
  std::vector<char*> out;
  for (auto& t : texts) out.push_back(t.data());
  out.push_back(nullptr);
  return out;
}

// Reads both pipes to their ends, or until the deadline; false on the deadline.
bool Drain(int out_fd, int err_fd, std::chrono::steady_clock::time_point deadline, Outcome& o) {
  // Both pipes are watched together, because a program blocked on one full pipe would never finish
  // while the parent read only the other.
  struct pollfd fds[2] = {{out_fd, POLLIN, 0}, {err_fd, POLLIN, 0}};
  std::string* sinks[2] = {&o.out, &o.err};
  int open = 2;
  while (open > 0) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0 && errno != EINTR) return false;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buf[4096];
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        sinks[i]->append(buf, static_cast<size_t>(n));
      } else if (n == 0 || errno != EINTR) {
        // poll skips negative descriptors, so a finished pipe no longer wakes the loop.
        fds[i].fd = -1;
        --open;
      }
    }
  }
  return true;
}

}  // namespace

base::Result<Outcome> RunProgram(const std::string& path, const std::vector<std::string>& args,
                                 const Options& options) {
  std::vector<std::string> argv = {path};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> env = options.env;
  std::vector<char*> argv_p = Pointers(argv);
  std::vector<char*> env_p = Pointers(env);
  int out[2], err[2];
  // Close-on-exec drops the original pipe ends at execve, while the dup2 copies on 1 and 2 stay
  // open.
  if (::pipe2(out, O_CLOEXEC) != 0) return base::Error("pipe failed");
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return base::Error("pipe failed");
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    const int null_fd = ::open("/dev/null", O_RDONLY);
    ::dup2(null_fd, 0);
    ::dup2(out[1], 1);
    ::dup2(err[1], 2);
    ::umask(options.umask);
    // A relative program path is resolved after this change of directory. A failure here and a
    // failed execve both show up as exit status 127.
    if (!options.cwd.empty() && ::chdir(options.cwd.c_str()) != 0) ::_exit(127);
    ::execve(path.c_str(), argv_p.data(), env_p.data());
    ::_exit(127);
  }
  ::close(out[1]);
  ::close(err[1]);
  if (pid < 0) {
    ::close(out[0]);
    ::close(err[0]);
    return base::Error(std::string("fork failed: ") + std::strerror(errno));
  }
  Outcome o;
  // Draining ends once every write end is closed, the parent's own included. A descendant that
  // keeps one open holds this up until the deadline, even after the program has exited.
  const bool in_time = Drain(out[0], err[0], std::chrono::steady_clock::now() + options.limit, o);
  ::close(out[0]);
  ::close(err[0]);
  // Without the kill, the wait below would last as long as the overdue program does.
  if (!in_time) ::kill(pid, SIGKILL);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!in_time) return base::Error(path + " did not end in time; its output: " + o.out + o.err);
  // A program that calls exit(3) gives 3, and one ended by a signal gives -1.
  o.exit_status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return o;
}

}  // namespace tests::support::program
