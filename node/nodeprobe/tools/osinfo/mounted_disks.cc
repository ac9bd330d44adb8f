/*
 * Builds a disk record for each host mount that passes the filters and answers statfs.
 * ReadMountedDisks takes the split mountinfo lines from PopulateFileValues, lets SelectMounts drop
 * unwanted ones, runs statfs on the remaining paths under a time limit and joins line and
 * statistics in DiskRecord. The candidates point into the shared line set, which must therefore
 * live until the records are built. SanitizeNodeDiskPerf is a separate step for the caller, as the
 * percentages can come out as NaN or infinity.
 */
#include "node/nodeprobe/tools/osinfo/mounted_disks.h"

#include <cmath>
#include <map>
#include <optional>

#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "platform/format/format.h"
#include "platform/format/strconv.h"

namespace nodeprobe::osinfo {

using base::Result;
using platform::format::Sprintf;

namespace {

constexpr size_t kFirstOptionalField = 6;  // fields 1 to 6 are fixed

// The index of the file-system type: the field after the first "-" from field 7 on.
std::optional<size_t> TypeIndex(const MountLine& f) {
  // The number of optional fields varies, so the "-" has to be searched for. In "41 1 8:1 / /data
  // rw shared:7 - ext4 /dev/sda1 rw" it has index 7 and the type index 8. The source must follow
  // the type, because DiskRecord reads it.
  for (size_t i = kFirstOptionalField; i < f.size(); ++i) {
    if (f[i] == "-") return i + 2 < f.size() ? std::optional<size_t>(i + 1) : std::nullopt;
  }
  return std::nullopt;
}

// The kernel writes blanks, tabs, newlines and backslashes of mount points as "\ooo".
std::string DecodeMountPoint(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // A first digit of at most 3 keeps the value within a byte (\377 is 255). A backslash that
    // starts no such escape is copied as it is.
    if (s[i] == '\\' && i + 3 < s.size() && s[i + 1] >= '0' &&
        s[i + 1] <= '3' && s[i + 2] >= '0' && s[i + 2] <= '7' && s[i + 3] >= '0' &&
        s[i + 3] <= '7') {
      // "\040" gives 0 * 64 + 4 * 8 + 0 = 32, a blank.
      out += static_cast<char>((s[i + 1] - '0') * 64 + (s[i + 2] - '0') * 8 + (s[i + 3] - '0'));
      i += 3;
    } else {
      out += s[i];
    }
  }
  return out;
}

// A mount that passed the type and stacking rules, waiting for its statfs.
struct Candidate {
  // Points into the lines given to SelectMounts and does not own them.
  const MountLine* fields;
  size_t type_at;
  std::string path;
};

// Steps 1 to 3 of the mount rule: type and source, the NFS filter, stacked mounts.
std::vector<Candidate> SelectMounts(const MountLines& lines, const DiskUsageOptions& options,
                                    HostLog& log) {
  std::vector<Candidate> out;
  std::map<std::string_view, std::string_view> mount_points;  // by mount id
  for (const MountLine& f : lines) {
    std::optional<size_t> type_at = TypeIndex(f);
    // A type was found, so the line has at least nine fields and the fixed indices below exist.
    if (!type_at) continue;
    const std::string& type = f[*type_at];
    if (!options.collect_nfs) {
      if (options.debug) log.Debugf("NfsDisk", Sprintf("enabled=%v\n", options.collect_nfs));
      // A substring match, so "nfs4" is dropped too. Such a mount is skipped before it is
      // recorded, so it never counts as a parent below.
      if (type.find("nfs") != std::string::npos) {
        if (options.debug) log.Debugf("NfsDisk", Sprintf("filesystem=%v\n", type));
        continue;
      }
    }
    // Recorded before the stacking test, so that a whole stack collapses: with 50 on /data, 60 on
    // /data above 50 and 70 on /data above 60, both 60 and 70 are dropped.
    mount_points[f[0]] = f[4];
    auto parent = mount_points.find(f[1]);
    if (parent != mount_points.end() && parent->second == f[4]) continue;
    out.push_back(Candidate{&f, *type_at, JoinPath({options.host_prefix, DecodeMountPoint(f[4])})});
  }
  return out;
}

}  // namespace

void MountLineCache::Fill(std::shared_ptr<const MountLines> lines) {
  std::shared_ptr<const MountLines> empty;
  // Stores only into an empty cache: of two concurrent readers the first one's lines stay, and the
  // other still returns its own.
  lines_.compare_exchange_strong(empty, std::move(lines));
}

Result<std::shared_ptr<const MountLines>> PopulateFileValues(std::string_view prefix,
                                                             std::string_view path, bool use_cache,
                                                             MountLineCache& cache, HostLog& log) {
  if (use_cache) {
    // The cache is not keyed by prefix or path, so one cache must serve one file only.
    if (std::shared_ptr<const MountLines> cached = cache.Lines()) return cached;
  }
  const std::string file = JoinPath({prefix, path});
  Fd fd = Fd::Open(file);
  if (!fd.ok()) return fd.OpenError(file);
  auto lines = std::make_shared<MountLines>();
  LineScanner scanner(std::move(fd));
  std::string_view line;
  while (scanner.Next(&line)) {
    std::vector<std::string_view> fields = Fields(line);
    // The fields are copied into strings here, because their views end with the next line.
    if (!fields.empty()) lines->emplace_back(fields.begin(), fields.end());
  }
  if (base::Status s = scanner.fd().Close(); !s.ok()) {
    // Written as the line form writes its two operands: the text unformatted, then the error.
    log.Infof("getDisUsageHandler", "err=%v\n" + s.error().Text());
  }
  if (use_cache) cache.Fill(lines);
  return std::shared_ptr<const MountLines>(std::move(lines));
}

NodeDiskPerf DiskRecord(const MountLine& f, size_t type_at, const FsStats& st) {
  NodeDiskPerf d;
  d.Device = f[type_at + 1];
  d.DeviceID = f[2];
  d.MountPoint = f[4];
  d.FileSystem = d.Type = f[type_at];
  const size_t colon = f[2].find(':');
  // "8:1" gives major 8 and minor 1. Without a colon the whole text is tried as the major number;
  // what does not parse counts 0.
  d.Major = platform::format::ParseInt(std::string_view(f[2]).substr(0, colon), 32).value_or(0);
  d.Minor =
      colon == std::string::npos
          ? 0
          : platform::format::ParseInt(std::string_view(f[2]).substr(colon + 1), 32).value_or(0);
  // The products are formed unsigned, where an overflow wraps instead of being undefined.
  const uint64_t bs = static_cast<uint64_t>(st.bsize);
  d.Capacity = static_cast<int64_t>(bs * st.blocks);
  d.Free = static_cast<int64_t>(bs * st.bfree);
  d.Available = static_cast<int64_t>(bs * st.bavail);
  d.UsedSpace = static_cast<int64_t>(bs * (st.blocks - st.bfree));
  // Used plus available blocks, leaving out those reserved for root. With 1000 blocks, 300 free
  // and 250 available this is 950: available 26.3 %, used 73.7 %, free 31.6 %, so free and used
  // add up to more than 100.
  const double w = static_cast<double>(st.blocks - st.bfree + st.bavail);
  d.AvailablePercent = static_cast<float>(static_cast<double>(st.bavail) * 100 / w);
  d.FreePercent = static_cast<float>(static_cast<double>(st.bfree) * 100 / w);
  d.UsedPercent = static_cast<float>(100 - static_cast<double>(st.bavail) * 100 / w);
  d.Blksize = static_cast<int32_t>(st.bsize);
  d.InodeTotal = static_cast<int64_t>(st.files);
  d.InodeUsed = static_cast<int64_t>(st.files - st.ffree);
  // A file system that reports no inode total gives 0 / 0, a NaN, which SanitizeNodeDiskPerf sets
  // to 0.
  d.InodeUsedPercent =
      100.0f * static_cast<float>(st.files - st.ffree) / static_cast<float>(st.files);
  return d;
}

Result<std::vector<NodeDiskPerf>> ReadMountedDisks(const DiskUsageOptions& options,
                                                   MountLineCache& cache,
                                                   const BoundedStatfs& statfs, HostLog& log) {
  Result<std::shared_ptr<const MountLines>> lines =
      PopulateFileValues(options.host_prefix, "/proc/1/mountinfo", options.use_cached_mounts,
                         cache, log);
  if (!lines.ok()) return lines.error();
  std::vector<Candidate> mounts = SelectMounts(**lines, options, log);
  std::vector<std::string> paths;
  paths.reserve(mounts.size());
  for (const Candidate& c : mounts) paths.push_back(c.path);
  std::vector<StatfsOutcome> stats = statfs.Run(paths, options.statfs_limit);
  std::vector<NodeDiskPerf> out;
  for (size_t i = 0; i < mounts.size(); ++i) {
    // Outcome i belongs to path i and so to mount i; paths must keep the order of mounts.
    const StatfsOutcome& o = stats[i];
    if (o.kind == StatfsOutcome::Kind::kTimedOut) {
      log.Infof("syscall", Sprintf("statfs %v: no answer within %v, mount left out\n",
                                   mounts[i].path, options.statfs_limit.count() / 1000.0));
      continue;
    }
    if (o.kind == StatfsOutcome::Kind::kFailed) {
      log.Debugf("syscall", Sprintf("error=%v\n", o.error));
      continue;
    }
    // Pseudo file systems such as proc report no blocks and have no capacity to show.
    if (o.stats.blocks == 0) {
      log.Debugf("BlockSize",
                 Sprintf("mountPoint=%v, stat.Blocks=%v\n", mounts[i].path, o.stats.blocks));
      continue;
    }
    out.push_back(DiskRecord(*mounts[i].fields, mounts[i].type_at, o.stats));
  }
  return out;
}

void SanitizeNodeDiskPerf(NodeDiskPerf& d, bool debug, HostLog& log) {
  // Pairs each field with its name for the log. A field missing from both tables keeps its NaN or
  // infinity, so a new floating-point field needs an entry here.
  const std::pair<const char*, float NodeDiskPerf::*> f32[] = {
      {"AvailablePercent", &NodeDiskPerf::AvailablePercent},
      {"FreePercent", &NodeDiskPerf::FreePercent},
      {"UsedPercent", &NodeDiskPerf::UsedPercent},
      {"IOPercent", &NodeDiskPerf::IOPercent},
      {"QueueLength", &NodeDiskPerf::QueueLength},
      {"InodeUsedPercent", &NodeDiskPerf::InodeUsedPercent}};
  const std::pair<const char*, double NodeDiskPerf::*> f64[] = {
      {"ReadBps", &NodeDiskPerf::ReadBps},
      {"ReadIops", &NodeDiskPerf::ReadIops},
      {"WriteBps", &NodeDiskPerf::WriteBps},
      {"WriteIops", &NodeDiskPerf::WriteIops}};
  for (const auto& [name, field] : f32) {
    if (std::isfinite(d.*field)) continue;
    if (debug) log.Debugf("SF32", Sprintf("%v=%v\n", name, d.*field));
    d.*field = 0;
  }
  for (const auto& [name, field] : f64) {
    if (std::isfinite(d.*field)) continue;
    if (debug) log.Debugf("SF64", Sprintf("%v=%v\n", name, d.*field));
    d.*field = 0;
  }
}

}  // namespace nodeprobe::osinfo
