/*
 * Runs a dockerd for a test and drives it with the `docker` command over the daemon's own socket.
 * Start comes first; Import then makes an image from a directory, and Run starts containers whose
 * ids are kept for the destructor. That removes them while the daemon still answers, then stops
 * it.
 */
#include "tests/support/runtimes/dockerd.h"

#include <chrono>
#include <thread>

#include "tests/support/runtimes/process.h"

namespace tests::support::runtimes {

Dockerd::~Dockerd() {
  for (const std::string& id : containers_) (void)Docker({"rm", "-f", id});
  Stop(pid_, 15000);
}

base::Status Dockerd::Start() {
  base::Result<pid_t> pid =
      Spawn({"dockerd", "--data-root", data_root(), "--exec-root", dir_ + "/exec", "-H",
             "unix://" + socket(), "--pidfile", dir_ + "/docker.pid", "--iptables=false",
             "--bridge=none", "--containerd", containerd_socket_},
            dir_ + "/dockerd.log");
  if (!pid.ok()) return pid.error();
  pid_ = *pid;
  // `docker version` succeeds only when the server answers too, so it serves as the readiness
  // check: 300 tries, 100 ms apart, about 30 s plus the time the commands take.
  for (int i = 0; i < 300; ++i) {
    if (Docker({"version"}).ok()) return base::Ok();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  return base::Error("dockerd did not come up");
}

base::Result<std::string> Dockerd::Docker(const std::vector<std::string>& args,
                                          const std::string& input) const {
  std::vector<std::string> argv = {"docker", "-H", "unix://" + socket()};
  argv.insert(argv.end(), args.begin(), args.end());
  return runtimes::Run(argv, input);
}

base::Status Dockerd::Import(const std::string& rootfs, const std::string& tag) {
  // The archive's paths are relative to `rootfs`, so its content becomes the image's root. The
  // whole archive is held in memory and passed on as standard input, which "-" selects below.
  base::Result<std::string> tar = runtimes::Run({"tar", "-C", rootfs, "-c", "."});
  if (!tar.ok()) return tar.error();
  base::Result<std::string> r = Docker({"import", "-", tag}, *tar);
  if (!r.ok()) return r.error();
  return base::Ok();
}

base::Result<std::string> Dockerd::Run(const std::string& option,
                                       const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"run", "-d", "--network", "none", option};
  argv.insert(argv.end(), args.begin(), args.end());
  base::Result<std::string> r = Docker(argv);
  if (!r.ok()) return r.error();
  // The id is the last line; warnings may come before it.
  std::string id = *r;
  while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
  // With the line ends stripped, "WARNING: x\nabc" has its last newline at 10, so the id is the
  // text from 11, "abc". A single line is taken whole.
  id = id.substr(id.find_last_of('\n') == std::string::npos ? 0 : id.find_last_of('\n') + 1);
  containers_.push_back(id);
  return id;
}

}  // namespace tests::support::runtimes
