/*
 * Runs a containerd for a test and drives it with the `ctr` command. StartWithSleeper shows the
 * order the parts need: the daemon's directory, the daemon, the root filesystem, then the
 * container. containers_ holds the namespace and id of what RunContainer started, and the
 * destructor removes those through the still running daemon before it stops it.
 */
#include "tests/support/runtimes/containerd.h"

#include <filesystem>
#include <fstream>
#include <thread>

#include "tests/support/runtimes/process.h"

namespace tests::support::runtimes {

base::Status MakeBusyboxRootfs(const std::string& dir) {
  namespace fs = std::filesystem;
  std::error_code ec;
  fs::create_directories(dir + "/bin", ec);
  for (const char* d : {"proc", "sys", "dev", "etc", "tmp"})
    fs::create_directories(dir + "/" + d, ec);
  fs::copy_file("/bin/busybox", dir + "/bin/busybox", fs::copy_options::overwrite_existing, ec);
  if (ec) return base::Error("cannot copy busybox: " + ec.message());
  for (const char* applet : {"sh", "sleep", "cat", "echo", "ls", "true"}) {
    // The target is relative, so the link leads to the copy beside it also when `dir` becomes a
    // container's root. A link left by an earlier call makes this fail, which is ignored.
    fs::create_symlink("busybox", dir + "/bin/" + applet, ec);
  }
  return base::Ok();
}

Containerd::~Containerd() {
  // A copy is walked because RemoveContainer erases from containers_, which would invalidate the
  // loop's iterators.
  for (const auto& [ns, id] : std::vector(containers_)) RemoveContainer(ns, id);
  Stop();
}

base::Status Containerd::Start() {
  if (pid_ > 0) return base::Ok();
  std::ofstream config(dir_ + "/config.toml");
  config << "version = 2\n"
         << "root = \"" << dir_ << "/root\"\n"
         << "state = \"" << dir_ << "/state\"\n"
         << "disabled_plugins = [\"io.containerd.grpc.v1.cri\"]\n"
         << "[grpc]\n  address = \"" << socket() << "\"\n"
         << "[ttrpc]\n  address = \"" << dir_ << "/containerd.sock.ttrpc\"\n"
         << "[debug]\n  address = \"" << dir_ << "/debug.sock\"\n"
         << "[plugins.\"io.containerd.internal.v1.opt\"]\n  path = \"" << dir_ << "/opt\"\n";
  // Closing flushes the text, so the daemon finds the whole configuration when it starts.
  config.close();
  base::Result<pid_t> pid =
      Spawn({"containerd", "--config", dir_ + "/config.toml"}, dir_ + "/containerd.log");
  if (!pid.ok()) return pid.error();
  // Kept before the wait, so that the destructor also stops a daemon that never opens its socket.
  pid_ = *pid;
  if (!WaitForSocket(socket(), 20000)) return base::Error("containerd did not come up");
  return base::Ok();
}

void Containerd::Stop() {
  runtimes::Stop(pid_);
  // Zero lets Start launch a new daemon and makes a second Stop do nothing.
  pid_ = 0;
}

base::Result<std::string> Containerd::Ctr(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {"ctr", "-a", socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  return Run(argv);
}

base::Status Containerd::RunContainer(const std::string& ns, const std::string& id,
                                      const std::string& rootfs,
                                      const std::vector<std::string>& command) {
  std::vector<std::string> args = {"-n", ns, "run", "-d", "--rootfs", rootfs, id};
  args.insert(args.end(), command.begin(), command.end());
  base::Result<std::string> r = Ctr(args);
  if (!r.ok()) return r.error();
  containers_.emplace_back(ns, id);
  return base::Ok();
}

void Containerd::RemoveContainer(const std::string& ns, const std::string& id) {
  (void)Ctr({"-n", ns, "task", "kill", "-s", "SIGKILL", id});
  // The task can be deleted only once the killed process has exited, so up to 50 tries are made
  // with 50 ms after each failure, 2.5 s of sleeping at most. The container's record goes last.
  for (int i = 0; i < 50; ++i) {
    if (Ctr({"-n", ns, "task", "delete", id}).ok()) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  (void)Ctr({"-n", ns, "container", "delete", id});
  // A container made directly through Ctr is not in the list; then nothing is erased.
  std::erase(containers_, std::make_pair(ns, id));
}

base::Result<std::unique_ptr<Containerd>> StartWithSleeper(const std::string& dir,
                                                           const std::string& id) {
  // Owned from here on, so an early return below also stops the daemon.
  auto daemon = std::make_unique<Containerd>(dir + "/cd");
  std::filesystem::create_directories(daemon->dir());
  if (base::Status s = daemon->Start(); !s.ok()) {
    std::ifstream log(daemon->dir() + "/containerd.log");
    std::string text((std::istreambuf_iterator<char>(log)), std::istreambuf_iterator<char>());
    return base::Error(s.error().Text() + "\n" + text);
  }
  if (base::Status s = MakeBusyboxRootfs(dir + "/rootfs"); !s.ok()) return s.error();
  if (base::Status s = daemon->RunContainer("k8s.io", id, dir + "/rootfs", {"/bin/sleep", "600"});
      !s.ok()) {
    return s.error();
  }
  return daemon;
}

}  // namespace tests::support::runtimes
