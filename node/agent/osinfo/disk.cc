/*
 * Lists the mounts worth reporting, with their space, inode and I/O figures. ReadMounts filters
 * proc/self/mountinfo and fills in the statfs values, then ParseNativeDiskIO adds rates measured
 * against the sample in the host's cache. GetDisk ties the two together and tries a second time
 * after a second, which also gives devices first seen in the first pass the two readings a rate
 * needs.
 */
#include "node/agent/osinfo/disk.h"

#include <unistd.h>

#include <algorithm>
#include <array>
#include <map>

#include "node/agent/osinfo/disk_io.h"
#include "node/agent/osinfo/proc_text.h"
#include "node/agentlib/stringutil/stringutil.h"

namespace agent::osinfo {
namespace {

constexpr std::array<std::string_view, 24> kFileSystems = {
    "btrfs", "ext2", "ext3", "ext4", "reiser", "xfs",  "ffs",  "ufs",   "jfs",   "jfs2",
    "vxfs",  "hfs",  "ntfs", "fat32", "zfs",   "refs", "nfs",  "nfs2",  "nfs3",  "nfs4",
    "cifs",  "ocfs2", "fuse", "fuse.glusterfs"};

// The source, or the target of the link it names, as the link reads.
std::string DeviceIdOf(const Host& host, std::string_view source) {
  // Only absolute paths can be links; a network source such as "server:/export" is returned as it
  // stands.
  if (source.empty() || source.front() != '/') return std::string(source);
  char buf[4096];
  const ssize_t n = ::readlink(host.Path(source).c_str(), buf, sizeof(buf));
  // readlink fails on a path that is not a link, and the source itself is then the device. It also
  // writes no terminating zero, so the length has to come from `n`.
  if (n <= 0) return std::string(source);
  return std::string(buf, static_cast<size_t>(n));
}

float Pct(double num, double den) { return static_cast<float>(Ratio(num * 100, den)); }

// Needs d.MountPoint to be set already. If statfs fails the figures are all zero and the mount is
// still reported.
void FillStatFs(const Host& host, DiskPerf& d) {
  const StatFs s = host.env().statfs(host.Path(d.MountPoint)).value_or(StatFs{});
  d.TotalSpace = s.bsize * s.blocks;
  d.UsedSpace = s.bsize * (s.blocks - s.bfree);
  d.FreeSpace = s.bsize * s.bavail;
  // Blocks reserved for the superuser are excluded: with 100 blocks, 30 free and 20 available,
  // usable is 90, so free is 22.2 percent and used 77.8. Working in double avoids unsigned
  // wrap-around.
  const double usable = static_cast<double>(s.blocks) + static_cast<double>(s.bavail) -
                        static_cast<double>(s.bfree);
  d.FreePercent = Pct(static_cast<double>(s.bavail), usable);
  // Without the test a file system of no size would show as 100 percent used.
  d.UsedPercent = usable == 0 ? 0 : 100 - d.FreePercent;
  d.Blksize = static_cast<int32_t>(s.bsize);
  d.InodeTotal = static_cast<int64_t>(s.files);
  d.InodeUsed = static_cast<int64_t>(s.files - s.ffree);
  d.InodeUsedPercent = Pct(static_cast<double>(d.InodeUsed), static_cast<double>(s.files));
}

// The views point into the mountinfo text held by ReadMounts and must not outlive it.
struct Seen {
  std::map<std::string_view, std::string_view> mount_point_of;  // mount id -> raw mount point
};

// Whether the mount repeats one already taken: stacked on its parent's mount point, or a zfs
// dataset under a zfs parent that is recorded already.
bool Repeats(const Seen& seen, const std::vector<DiskPerf>& taken, std::string_view parent,
             std::string_view mount_point, std::string_view type) {
  const auto p = seen.mount_point_of.find(parent);
  // Only mounts of reported types are recorded, so a parent of another type is unknown here and
  // hides nothing.
  if (p == seen.mount_point_of.end()) return false;
  if (p->second == mount_point) return true;
  if (type != "zfs") return false;
  // Taken mounts store the converted path, so the parent's raw one needs the same conversion
  // before comparing.
  const std::string parent_point = agentlib::stringutil::EscapeSpace(p->second);
  return std::any_of(taken.begin(), taken.end(), [&](const DiskPerf& d) {
    return d.MountPoint == parent_point && d.FileSystem == "zfs";
  });
}

}  // namespace

// Names are compared whole: "fuse.glusterfs" is reported, "fuse.sshfs" is not.
bool IsReportedFileSystem(std::string_view type) {
  return std::find(kFileSystems.begin(), kFileSystems.end(), type) != kFileSystems.end();
}

base::Result<std::vector<DiskPerf>> ReadMounts(Host& host) {
  const std::string path = host.Path("proc/self/mountinfo");
  const std::optional<std::string> text = ReadText(path);
  if (!text) return base::Error("open " + path + ": cannot be read");
  std::vector<DiskPerf> out;
  Seen seen;
  Lines lines(*text);
  std::string_view line;
  std::vector<std::string_view> f;
  while (out.size() < kMaxDisks && lines.Next(line)) {
    SplitFields(line, f);
    // Six fixed fields, optional ones, "-", then type and source.
    const auto sep = std::find(f.begin() + std::min<size_t>(f.size(), 6), f.end(), "-");
    // The dash must be followed by at least a type and a source. The search starts after the six
    // fixed fields, or at the end of a shorter line, so a dash among them is not taken for the
    // separator.
    if (sep == f.end() || f.end() - sep < 3) continue;
    const std::string_view type = sep[1];
    if (!IsReportedFileSystem(type)) continue;
    // Recorded before the repeat test, so that a mount left out below still counts as the parent
    // of one stacked on it.
    seen.mount_point_of[f[0]] = f[4];
    if (Repeats(seen, out, f[1], f[4], type)) continue;
    DiskPerf& d = out.emplace_back();
    d.DeviceID = DeviceIdOf(host, sep[2]);
    d.MountPoint = agentlib::stringutil::EscapeSpace(f[4]);
    d.FileSystem = std::string(type);
    d.MajorMinor = std::string(f[2]);
    d.MountOption = std::string(f[5]);
    FillStatFs(host, d);
  }
  return out;
}

namespace {

// The mounts with rates, and whether everything could be read.
std::pair<std::vector<DiskPerf>, bool> ReadDisks(Host& host) {
  base::Result<std::vector<DiskPerf>> mounts = ReadMounts(host);
  if (!mounts.ok()) return {{}, false};
  base::Result<std::vector<DiskPerf>> rated = ParseNativeDiskIO(host, *mounts);
  // ParseNativeDiskIO was given a copy, so the mounts are still intact to be returned without
  // rates.
  if (!rated.ok()) return {std::move(*mounts), false};
  return {std::move(*rated), true};
}

}  // namespace

std::vector<DiskPerf> GetDisk(Host& host) {
  auto [disks, ok] = ReadDisks(host);
  // An empty list may just mean that each device was seen for the first time, so it is retried
  // like a failure.
  if (ok && !disks.empty()) return std::move(disks);
  host.env().sleep(std::chrono::seconds(1));
  return ReadDisks(host).first;
}

}  // namespace agent::osinfo
