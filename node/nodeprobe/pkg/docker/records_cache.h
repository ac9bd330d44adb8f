#pragma once

#include <sys/types.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>

#include "base/result.h"
#include "node/nodeprobe/pkg/docker/adapter.h"

namespace nodeprobe::docker {

// What the statistics take of Docker's two records of a container.
struct Records {
  std::string cgroup_parent;  // as hostconfig.json holds it, for the debug line
  ContainerParams params;
};

// Per container directory, the records parsed from it, kept while both files are the very
// files parsed (same device, inode, size and modification time; Docker replaces a record by
// renaming a new file over it, so any change of the container shows as a new inode). A request
// then costs two stat calls instead of two reads and JSON parses. Entries unused for
// `idle_limit` seconds go at the next sweep (one per `idle_limit` at most). Thread-safe.
class RecordsCache {
 public:
  RecordsCache(std::function<int64_t()> unix_seconds, int64_t idle_limit);

  // The records in the container directory `dir`: cached, or `parse`d when a file is new or
  // changed. Fails without parsing when hostconfig.json cannot be found; a failed parse is not
  // kept.
  [[nodiscard]] base::Result<Records> Get(const std::string& dir,
                                          const std::function<base::Result<Records>()>& parse);

  size_t size();

 private:
  struct FileId {
    dev_t dev = 0;
    ino_t ino = 0;
    off_t size = 0;
    timespec mtime{};
    bool operator==(const FileId& o) const;
  };
  // Fills `id` from the file's status; the errno when it cannot be had.
  static std::optional<int> IdOf(const std::string& path, FileId& id);
  struct Entry {
    FileId host, config;
    Records records;
    int64_t used_at;
  };

  std::function<int64_t()> clock_;
  const int64_t idle_limit_;
  std::mutex mu_;
  std::unordered_map<std::string, Entry> entries_;  // guarded by mu_
  int64_t last_sweep_ = 0;                           // guarded by mu_
};

}  // namespace nodeprobe::docker
