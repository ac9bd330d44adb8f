/*
 * Serves a directory's records from memory while the identities of both files match those stored
 * with them, and otherwise runs the caller's parse. Get makes its stat calls and parses without
 * holding mu_, so slow file work blocks no other caller; two callers that miss together may both
 * parse, and the later store stays.
 */
#include "node/nodeprobe/pkg/docker/records_cache.h"

#include <sys/stat.h>

#include <cerrno>

#include "node/tools/util/path_util.h"

namespace nodeprobe::docker {

using base::Error;
using base::Result;

bool RecordsCache::FileId::operator==(const FileId& o) const {
  return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec;
}

std::optional<int> RecordsCache::IdOf(const std::string& path, FileId& id) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return errno;
  id = {st.st_dev, st.st_ino, st.st_size, st.st_mtim};
  return std::nullopt;
}

RecordsCache::RecordsCache(std::function<int64_t()> unix_seconds, int64_t idle_limit)
    : clock_(std::move(unix_seconds)), idle_limit_(idle_limit) {}

Result<Records> RecordsCache::Get(const std::string& dir,
                                  const std::function<Result<Records>()>& parse) {
  const int64_t now = clock_();
  FileId host, config;
  const std::string host_path = dir + "/hostconfig.json";
  if (std::optional<int> err = IdOf(host_path, host)) {
    std::lock_guard<std::mutex> lock(mu_);
    // Without this the entry would stay until a sweep, although its file can no longer be found.
    entries_.erase(dir);
    return Error(tools::util::PathError("stat", host_path, *err));
  }
  // A missing config.v2.json is the parse's failure to report.
  const bool config_known = !IdOf(dir + "/config.v2.json", config);
  {
    std::lock_guard<std::mutex> lock(mu_);
    // The sweep comes before the lookup, so the entry asked for can go as well: with a limit of
    // 600, one last used at 1599 is dropped at 2199 and parsed anew.
    if (now - last_sweep_ >= idle_limit_) {
      last_sweep_ = now;
      std::erase_if(entries_,
                    [&](const auto& kv) { return now - kv.second.used_at >= idle_limit_; });
    }
    auto it = entries_.find(dir);
    if (it != entries_.end() && config_known && it->second.host == host &&
        it->second.config == config) {
      it->second.used_at = now;
      return it->second.records;
    }
  }
  // Identities taken before the parse: a file replaced meanwhile differs at the next request.
  Result<Records> parsed = parse();
  std::lock_guard<std::mutex> lock(mu_);
  // Without an identity for config.v2.json a later request would have nothing to compare, so even
  // a successful parse is returned but not stored.
  if (!parsed.ok() || !config_known) {
    entries_.erase(dir);
    return parsed;
  }
  entries_[dir] = {host, config, *parsed, now};
  return parsed;
}

size_t RecordsCache::size() {
  std::lock_guard<std::mutex> lock(mu_);
  return entries_.size();
}

}  // namespace nodeprobe::docker
