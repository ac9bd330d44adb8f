/*
 * Serves the host's disks and processes as JSON. For disks, GetHostDiskHandler copies the settings
 * into options and GetDiskUsage reads the mounts, adds the I/O rates, cleans the figures and
 * encodes them, in that order. For processes, the handler encodes the list directly. Both encoders
 * write through a Writer whose failure shows only when the text is taken, and the handlers turn
 * such an error into a 500. The mount cache and the statfs runner are shared by all disk requests
 * of the process.
 */
#include "node/nodeprobe/handler/host.h"

#include "node/nodeprobe/pkg/config/config.h"
#include "node/nodeprobe/tools/osinfo/host_facts.h"
#include "node/nodeprobe/tools/util/logger.h"
#include "platform/json/writer.h"

namespace nodeprobe::handler {

using base::Result;
using osinfo::NodeDiskPerf;
using osinfo::ProcessPerfInfo;

namespace {

// The order of the calls is the order of the keys in the answer, so a new field changes the output
// at the place where it is added.
void WriteDisk(platform::json::Writer& w, const NodeDiskPerf& d) {
  w.BeginObject()
      .Member("Device", d.Device)
      .Member("DeviceID", d.DeviceID)
      .Member("MountPoint", d.MountPoint)
      .Member("FileSystem", d.FileSystem)
      .Member("Major", d.Major)
      .Member("Minor", d.Minor)
      .Member("Type", d.Type)
      .Member("Inodes", d.Inodes)
      .Member("InodesFree", d.InodesFree)
      .Member("Capacity", d.Capacity)
      .Member("Free", d.Free)
      .Member("Available", d.Available)
      .Member("AvailablePercent", d.AvailablePercent)
      .Member("UsedSpace", d.UsedSpace)
      .Member("FreePercent", d.FreePercent)
      .Member("UsedPercent", d.UsedPercent)
      .Member("Blksize", d.Blksize)
      .Member("IOPercent", d.IOPercent)
      .Member("QueueLength", d.QueueLength)
      .Member("ReadBps", d.ReadBps)
      .Member("ReadIops", d.ReadIops)
      .Member("InodeTotal", d.InodeTotal)
      .Member("InodeUsed", d.InodeUsed)
      .Member("InodeUsedPercent", d.InodeUsedPercent)
      .Member("WriteBps", d.WriteBps)
      .Member("WriteIops", d.WriteIops)
      .EndObject();
}

void WriteProcess(platform::json::Writer& w, const ProcessPerfInfo& p) {
  w.BeginObject()
      .Member("PPid", p.PPid)
      .Member("Pid", p.Pid)
      .Member("Cpu", p.Cpu)
      .Member("MemoryBytes", p.MemoryBytes)
      .Member("MemoryPercent", p.MemoryPercent)
      .Member("Cmd1", p.Cmd1)
      .Member("Cmd2", p.Cmd2)
      .Member("User", p.User)
      .Member("State", p.State)
      .Member("CreateTime", p.CreateTime);
  // An empty Net or File list comes out as null, the same as an empty list at the top level.
  w.Key("Net").BeginArray();
  for (const osinfo::ProcNetPerf& n : p.Net) {
    w.BeginObject()
        .Member("LocalIP", n.LocalIP)
        .Member("LocalPort", static_cast<int32_t>(n.LocalPort))
        .Member("Conn", n.Conn)
        .EndObject();
  }
  w.EndArray();
  w.Key("File").BeginArray();
  for (const osinfo::FileInfo& f : p.File) {
    w.BeginObject().Member("Name", f.Name).Member("Size", f.Size).EndObject();
  }
  w.EndArray();
  w.Member("MemoryShared", p.MemoryShared)
      .Member("OpenFileDescriptors", p.OpenFileDescriptors)
      .Member("Rss", p.Rss)
      .Member("Vsz", p.Vsz)
      .Member("Thcount", p.Thcount)
      .EndObject();
}

// Built once, on first use, and never deleted, so no destructor runs at exit while another thread
// may still be using it. The cache has to outlive a request, or there would be nothing to reuse.
osinfo::MountLineCache& MountCache() {
  static osinfo::MountLineCache* cache = new osinfo::MountLineCache();
  return *cache;
}

// Made once and left alive until the process ends, for the same reason as MountCache.
const osinfo::BoundedStatfs& StatfsRunner() {
  static const osinfo::BoundedStatfs* runner = new osinfo::BoundedStatfs();
  return *runner;
}

}  // namespace

Result<std::string> EncodeNodeDiskPerfList(const std::vector<NodeDiskPerf>& disks) {
  platform::json::Writer w;
  w.BeginArray();
  for (const NodeDiskPerf& d : disks) WriteDisk(w, d);
  w.EndArray();
  // The calls above report nothing themselves; a value the writer refused turns up here as the
  // error of the whole array.
  return w.Take();
}

Result<std::string> EncodeProcessPerfList(const std::vector<ProcessPerfInfo>& list) {
  platform::json::Writer w;
  w.BeginArray();
  for (const ProcessPerfInfo& p : list) WriteProcess(w, p);
  w.EndArray();
  return w.Take();
}

Result<std::string> GetDiskUsage(const osinfo::DiskUsageOptions& options) {
  Result<std::vector<NodeDiskPerf>> disks =
      osinfo::ReadMountedDisks(options, MountCache(), StatfsRunner(), osinfo::ProcessLog());
  if (!disks.ok()) {
    util::Debugf("parseDisk", "err=%v\n", disks.error());
    return disks.error();
  }
  util::Debugln("parseDisk", "start");
  // Works on the disks just read and returns a new list with the rates, so the steps below use
  // `rated` and no longer `disks`.
  Result<std::vector<NodeDiskPerf>> rated = osinfo::ParseNativeDiskIO(*disks);
  if (!rated.ok()) {
    util::Debugf("parseDisk", "error=%v\n", rated.error());
    return rated.error();
  }
  // Has to come after the rates are computed and before encoding: the writer refuses NaN, so a
  // single bad figure would cost the answer for every disk.
  for (NodeDiskPerf& d : *rated) osinfo::SanitizeNodeDiskPerf(d, options.debug, osinfo::ProcessLog());
  Result<std::string> json = EncodeNodeDiskPerfList(*rated);
  if (!json.ok()) {
    util::Debugf("ParseDiskIO-jsonMarshal", "error=%v\n", json.error());
    return json.error();
  }
  util::Debugln("parseDisk", "ok");
  return json;
}

void GetHostDiskHandler(platform::http::Request&, platform::http::Response& res) {
  // Holding the pointer keeps one configuration alive for the three reads below, so the options
  // come from the same one.
  std::shared_ptr<const config::Config> conf = config::GetConfig();
  osinfo::DiskUsageOptions options;
  options.host_prefix = config::HostPathPrefixSnapshot();
  options.collect_nfs = conf->CollectNfsDiskEnabled;
  options.use_cached_mounts = conf->UseCachedMountPointEnabled;
  options.debug = conf->Debug;
  Result<std::string> json = GetDiskUsage(options);
  if (!json.ok()) {
    platform::http::Fail(res, 500, json.error().Text());
    return;
  }
  platform::http::Json(res, std::move(*json));
}

void GetHostProcessHandler(platform::http::Request&, platform::http::Response& res) {
  // Returns a plain list with no error to check, so the encoding is the only step here that can
  // lead to a 500.
  std::vector<ProcessPerfInfo> list = osinfo::GetProcessPerfList();
  // The temporary pointer lasts until the condition is evaluated, which is enough for a single
  // read.
  if (config::GetConfig()->Debug) {
    for (const ProcessPerfInfo& p : list) util::Infof("PHTEST", "%v", p.String());
  }
  // No step here replaces non-finite figures as GetDiskUsage does, so one process with a NaN Cpu
  // fails the whole answer.
  Result<std::string> json = EncodeProcessPerfList(list);
  if (!json.ok()) {
    util::Errorf("processPerfsJson-jsonMarshal", "error=%v\n", json.error());
    platform::http::Fail(res, 500, json.error().Text());
    return;
  }
  platform::http::Json(res, std::move(*json));
}

}  // namespace nodeprobe::handler
