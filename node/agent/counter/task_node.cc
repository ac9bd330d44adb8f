/*
 * Samples the node's processors, memory, disks and network interfaces on each pass and sends them
 * as a base, a disk and a network pack. Names travel in the packs as hashes, so the matching texts
 * are handed to the text sender while the packs are being filled. The packs go to the own project
 * first, then as copies to the project of the node's namespace if that is another one. Processor
 * and memory percentages are also left in the shared context.
 */
#include "node/agent/counter/task_node.h"

#include <optional>
#include <vector>

#include "common/pack/sm_base_pack.h"
#include "common/pack/sm_disk_perf_pack.h"
#include "common/pack/sm_net_perf_pack.h"
#include "common/util/hash.h"
#include "node/agent/osinfo/cpu_stat.h"
#include "node/agent/osinfo/disk.h"
#include "node/agent/osinfo/memory_stat.h"
#include "node/agent/osinfo/nic_traffic.h"

namespace agent::counter {
namespace {

using common::pack::kOsAgent;
using common::util::hash::HashStr;

void Header(common::pack::AbstractPack& p, int64_t pcode, int32_t oid, int64_t now) {
  p.SetPCODE(pcode);
  p.SetOID(oid);
  p.SetTime(now);
}

// Names become hashes here; process sends the text behind each one. An empty mount option keeps
// the hash 0 instead of the hash of an empty string.
common::pack::DiskPerf ToRecord(const osinfo::DiskPerf& d) {
  common::pack::DiskPerf r;
  r.Blksize = d.Blksize;
  r.DeviceID = HashStr(d.DeviceID);
  r.FileSystem = HashStr(d.FileSystem);
  r.FreePercent = d.FreePercent;
  r.FreeSpace = static_cast<int64_t>(d.FreeSpace);
  r.MountPoint = HashStr(d.MountPoint);
  r.ReadBps = d.ReadBps;
  r.ReadIops = d.ReadIops;
  r.TotalSpace = static_cast<int64_t>(d.TotalSpace);
  r.UsedPercent = d.UsedPercent;
  r.UsedSpace = static_cast<int64_t>(d.UsedSpace);
  r.WriteBps = d.WriteBps;
  r.WriteIops = d.WriteIops;
  r.IOPercent = d.IOPercent;
  r.QueueLength = d.QueueLength;
  r.InodeTotal = d.InodeTotal;
  r.InodeUsed = d.InodeUsed;
  r.InodeUsedPercent = d.InodeUsedPercent;
  r.MountOption = d.MountOption.empty() ? 0 : HashStr(d.MountOption);
  return r;
}

}  // namespace

base::Status TaskNode::process(int64_t now) {
  const Context& ctx = *deps_.context;
  const int64_t own = ctx.namespaces().Own().pcode;
  const int32_t oid = deps_.oid();
  std::optional<OwnProject> other;
  // Stays empty when the node's namespace belongs to the own project, which is what prevents a
  // second copy to the same place.
  if (OwnProject t = ctx.namespaces().Resolve(ctx.nodeNamespace()); t.pcode != own) other = t;
  text::TextSender& texts = *deps_.texts;

  // The base pack carries the processor figures: without them only it is left out.
  base::Result<osinfo::CpuUtil> cpu = osinfo::GetCPUUtil(*deps_.host);
  common::pack::SMBasePack base;
  Header(base, own, oid, now);
  base.OS = kOsAgent;
  base.memory = std::make_unique<common::pack::MemoryLinux>(osinfo::GetMemoryUtil(*deps_.host));
  // Whole seconds: 1'700'000'000'900'000'000 ns gives 1'700'000'000.
  base.EpochTime = deps_.host->env().unix_nanos() / 1'000'000'000;
  base.IP = deps_.my_addr();
  if (cpu.ok()) {
    base.cpu = std::make_unique<common::pack::CpuLinux>(cpu->total);
    for (const common::pack::CpuLinux& c : cpu->cores) {
      base.CpuCore.push_back(std::make_unique<common::pack::CpuLinux>(c));
    }
    deps_.context->SetNodeFigures(base.cpu->Percent(), base.memory->Percent());
  } else {
    // Passes the current processor figure back in, so that just the memory figure is renewed.
    deps_.context->SetNodeFigures(deps_.context->gcpu(), base.memory->Percent());
  }

  common::pack::SMDiskPerfPack disk;
  Header(disk, own, oid, now);
  disk.SetOS(kOsAgent);
  for (const osinfo::DiskPerf& d : osinfo::GetDisk(*deps_.host)) {
    const common::pack::DiskPerf& r = disk.Disk().emplace_back(ToRecord(d));
    texts.SendHashText(text::kDivDevice, r.DeviceID, d.DeviceID);
    texts.SendHashText(text::kDivFileSystem, r.FileSystem, d.FileSystem);
    texts.SendHashText(text::kDivMountPoint, r.MountPoint, d.MountPoint);
    // Nothing to send for the hash 0 of an empty option.
    if (d.MountOption.empty()) continue;
    texts.SendHashText(text::kDivMountOption, r.MountOption, d.MountOption);
    if (other) {
      texts.SendHashTextOneway(other->pcode, other->key_hash, text::kDivMountOption, r.MountOption,
                               d.MountOption);
    }
  }

  common::pack::SMNetPerfPack net;
  Header(net, own, oid, now);
  net.OS = kOsAgent;
  net.Net = osinfo::GetNicUtil(*deps_.host, [&](uint8_t div, int32_t hash, const std::string& name) {
    texts.SendHashText(div, hash, name);
    if (other) texts.SendHashTextOneway(other->pcode, other->key_hash, div, hash, name);
  });

  // Pointers to locals, valid because the sends below happen before the function returns. The base
  // pack goes in front when there is one.
  std::vector<common::pack::AbstractPack*> packs = {&disk, &net};
  if (cpu.ok()) packs.insert(packs.begin(), &base);
  for (common::pack::AbstractPack* p : packs) ctx.sender().SendHide(*p);
  if (other) {
    for (common::pack::AbstractPack* p : packs) ctx.SendNodeCopy(*p);
  }
  // Reported after the sends, so a failed processor reading does not hold back the disk and
  // network packs.
  if (!cpu.ok()) return base::Error("worker node cpu", cpu.error());
  return base::Ok();
}

}  // namespace agent::counter
