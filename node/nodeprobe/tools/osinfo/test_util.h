#pragma once

// Helpers for this folder's tests only: a temporary tree laid out like a host, a log that keeps
// its lines, and a clock that moves only when told to.

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "node/nodeprobe/tools/osinfo/clock.h"
#include "node/nodeprobe/tools/osinfo/host_log.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::osinfo::testing {

// A temporary directory removed with everything in it when the tree goes out of scope.
// Writes require external synchronization.
class TempTree {
 public:
  TempTree() = default;
  TempTree(const TempTree&) = delete;
  TempTree& operator=(const TempTree&) = delete;

  const std::string& root() const { return root_; }
  std::string Path(const std::string& rel) const { return root_ + "/" + rel; }

  // Writes `content` to `rel`, creating the directories above it.
  void Write(const std::string& rel, const std::string& content) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
  }
  void Symlink(const std::string& target, const std::string& rel) const {
    std::filesystem::path p = Path(rel);
    std::filesystem::create_directories(p.parent_path());
    std::filesystem::create_symlink(target, p);
  }
  // Copies a tree of this folder's testdata into `rel`.
  void CopyTestdata(const std::string& testdata_rel, const std::string& rel) const {
    std::filesystem::create_directories(Path(rel));
    std::filesystem::copy(TestdataPath(testdata_rel), Path(rel),
                          std::filesystem::copy_options::recursive |
                              std::filesystem::copy_options::overwrite_existing);
  }

  static std::string TestdataPath(const std::string& rel) {
    return std::string(QX_SOURCE_DIR) + "/node/nodeprobe/tools/osinfo/testdata/" + rel;
  }

 private:
  tests::support::TempDir dir_;
  const std::string root_ = dir_.path();
};

struct LogLine {
  HostLog::Level level;
  std::string id;
  std::string text;
};

// A HostLog that keeps every line and debug-file text for the test to inspect; DebugEnabled
// answers what the test chose.
// Thread-safe.
class RecordingLog : public HostLog {
 public:
  explicit RecordingLog(bool debug_enabled = true) : debug_enabled_(debug_enabled) {}

  bool DebugEnabled() const override { return debug_enabled_; }
  void DebugFile(std::string_view tag, std::string_view text) override {
    std::lock_guard<std::mutex> lock(mu_);
    debug_file_.push_back(std::string(tag) + " " + std::string(text));
  }

  std::vector<LogLine> lines() const {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }
  std::vector<std::string> debug_file() const {
    std::lock_guard<std::mutex> lock(mu_);
    return debug_file_;
  }
  bool Has(std::string_view id, std::string_view text) const {
    for (const LogLine& l : lines()) {
      if (l.id == id && l.text == text) return true;
    }
    return false;
  }

 protected:
  void Write(Level level, std::string_view id, std::string_view text,
             const util::CallSite&) override {
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(LogLine{level, std::string(id), std::string(text)});
  }

 private:
  bool debug_enabled_;
  mutable std::mutex mu_;
  std::vector<LogLine> lines_;
  std::vector<std::string> debug_file_;
};

// A clock at a set time; sleeping moves it forward without waiting.
// Writes require external synchronization.
class ManualClock {
 public:
  explicit ManualClock(int64_t unix_nanos) : now_(unix_nanos) {}
  ManualClock(const ManualClock&) = delete;
  ManualClock& operator=(const ManualClock&) = delete;

  void Advance(std::chrono::nanoseconds d) { now_ += d.count(); }
  int sleeps() const { return sleeps_; }
  const Clock& clock() const { return clock_; }

 private:
  int64_t now_;
  int sleeps_ = 0;
  Clock clock_{[this] { return now_; },
               [this](std::chrono::milliseconds d) {
                 ++sleeps_;
                 Advance(d);
               }};
};

}  // namespace nodeprobe::osinfo::testing
