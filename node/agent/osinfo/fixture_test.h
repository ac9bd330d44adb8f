#pragma once

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "node/agent/osinfo/host.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::osinfo::testing {

// A fixture host: files under a temporary root, a clock that tests move, sleeps that only count,
// fixed load averages, a statfs table (nullopt for paths not in it) and an interface table.
struct FixtureHost {
  tests::support::TempDir dir;
  int64_t now_ns = 1'700'000'000'000'000'000;
  int sleeps = 0;
  std::map<std::string, StatFs> statfs;
  std::map<std::string, Interface> interfaces;
  std::unique_ptr<Host> host;

  FixtureHost() {
    HostEnv env;
    env.root = dir.path();
    env.unix_nanos = [this] { return now_ns; };
    env.sleep = [this](std::chrono::milliseconds) { ++sleeps; };
    env.loadavg = [] { return std::optional<std::array<double, 3>>({{2.0, 1.5, 1.0}}); };
    env.statfs = [this](const std::string& path) -> std::optional<StatFs> {
      auto it = statfs.find(path.substr(dir.path().size()));
      if (it == statfs.end()) return std::nullopt;
      return it->second;
    };
    env.interfaces = [this] { return std::optional(interfaces); };
    host = std::make_unique<Host>(std::move(env));
  }

  void Write(const std::string& rel, const std::string& content) const {
    const std::filesystem::path p = std::filesystem::path(dir.path()) / rel;
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void Remove(const std::string& rel) const {
    std::filesystem::remove_all(std::filesystem::path(dir.path()) / rel);
  }
  void Advance(int64_t ms) { now_ns += ms * 1'000'000; }
};

}  // namespace agent::osinfo::testing
