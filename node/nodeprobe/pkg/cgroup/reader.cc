/*
 * Translates a runtime's cgroups path into a file below the host prefix and feeds that file's
 * lines, split into fields, to a callback. A container's file is sought in the directory from
 * ParseRealPath first and then in the one from ParseRealPathEx. The Populate functions differ in
 * how they find the file and which lines they pass on, and they all end in ReadLines, which
 * reports a failed open but not a reading that broke off. Blkio files read through
 * PopulateCgroupValues are taken one at a time under a process-wide lock.
 */
#include "node/nodeprobe/pkg/cgroup/reader.h"

#include <sys/stat.h>

#include "common/util/stringutil/tokenizer.h"
#include "node/nodeprobe/pkg/cgroup/line_file.h"
#include "node/nodeprobe/tools/osinfo/text.h"
#include "node/nodeprobe/tools/util/logger.h"

namespace nodeprobe::cgroup {

namespace {

using base::Status;
using osinfo::JoinPath;
using osinfo::SplitFields;

// The leading "/" gives relative and absolute directories the same form: "kubepods/pod1/abc"
// becomes "/kubepods/pod1". A directory of one piece gives "/", so the caller ends at the
// controller's root.
std::string ParentDir(std::string_view dir) {
  std::string clean = JoinPath({"/", dir});
  const size_t slash = clean.rfind('/');
  return slash == 0 || slash == std::string::npos ? std::string("/") : clean.substr(0, slash);
}

std::string CgroupFile(const ReadContext& ctx, std::string_view controller, std::string_view dir,
                       std::string_view file) {
  return JoinPath({ctx.host_prefix, "/sys/fs/cgroup", controller, dir, file});
}

// Takes the file over, so its descriptor is closed when the reading is done. The fields are views
// into the line buffer and the vector is reused for the next line: a callback must copy whatever
// it keeps.
Status ReadLines(base::Result<LineFile> file, bool keep_empty, const FieldsCallback& cb) {
  if (!file.ok()) return file.error();
  std::string_view line;
  Fields fields;
  while (file->Next(line)) {
    SplitFields(line, fields);
    if (fields.empty() && !keep_empty) continue;
    cb(fields);
  }
  return base::Ok();
}

Status ReadFields(const std::string& path, bool keep_empty, const FieldsCallback& cb) {
  return ReadLines(LineFile::Open(path), keep_empty, cb);
}

// The container's file as LocateCgroupFile finds it, opened without a separate existence test
// on the common way: the test runs only when the first open fails and the fallback is another
// file.
base::Result<LineFile> OpenCgroupFile(const ReadContext& ctx, std::string_view controller,
                                      std::string_view cgroups_path, std::string_view file) {
  const std::string path = CgroupFile(ctx, controller, ParseRealPath(ctx, cgroups_path), file);
  base::Result<LineFile> opened = LineFile::Open(path);
  if (opened.ok()) return opened;
  const std::string fallback = CgroupFile(ctx, controller, ParseRealPathEx(cgroups_path), file);
  // For a cgroupfs path both forms are the same, so a second open would be pointless. When the
  // first file exists but cannot be opened, its own error is returned instead of one about the
  // fallback.
  if (fallback == path || Exists(path)) return opened;
  return LineFile::Open(fallback);
}

}  // namespace

// Built at the first call, which C++ makes safe between threads.
std::mutex& BlkioReadMutex() {
  static std::mutex mu;
  return mu;
}

// A failure for another reason than a missing file, such as a directory that may not be searched,
// also gives false.
bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

// The caller cannot tell a real 0 from text such as "max" or a number too large for 64 bits.
int64_t ParseNumber(std::string_view text) { return osinfo::ParseInt64(text).value_or(0); }

// For example, "kubepods-burstable-pod1.slice:cri-containerd:abc" becomes
// kubepods.slice/kubepods-burstable.slice/kubepods-burstable-pod1.slice/cri-containerd-abc.scope.
std::string ParseRealPath(const ReadContext& ctx, std::string_view cgroups_path) {
  if (cgroups_path.find("slice") == std::string_view::npos) {
    if (ctx.debug) util::Infof("CGROUP", "cgroup_realpath=%v, ret=%v", cgroups_path, cgroups_path);
    return std::string(cgroups_path);
  }
  const auto tokens = common::util::stringutil::Tokenizer(cgroups_path, ":");
  if (ctx.debug) util::Infof("parseRealPath", "tokens=%v", tokens);
  if (tokens.size() < 3) return "";
  const std::string scope = tokens[1] + "-" + tokens[2] + ".scope";
  std::string ret;
  // The class is looked for in the whole path, "besteffort" before "burstable". A path with
  // neither word belongs directly below kubepods.slice, where systemd keeps pods of the Guaranteed
  // class.
  if (cgroups_path.find("besteffort") != std::string_view::npos) {
    ret = JoinPath({"kubepods.slice", "kubepods-besteffort.slice", tokens[0], scope});
  } else if (cgroups_path.find("burstable") != std::string_view::npos) {
    ret = JoinPath({"kubepods.slice", "kubepods-burstable.slice", tokens[0], scope});
  } else {
    ret = JoinPath({"kubepods.slice", tokens[0], scope});
  }
  if (ctx.debug) util::Infof("CGROUP", "cgroup_realpath=%v, ret=%v", cgroups_path, ret);
  return ret;
}

// Here the colons are not separators: the whole path stays one directory name, as in
// system.slice/containerd.service/kubepods-burstable-pod1.slice:cri-containerd:abc. A path without
// "slice" or without a colon comes back unchanged.
std::string ParseRealPathEx(std::string_view cgroups_path) {
  if (cgroups_path.find("slice") == std::string_view::npos) return std::string(cgroups_path);
  const size_t colon = cgroups_path.find(':');
  if (colon == std::string_view::npos) return std::string(cgroups_path);
  const std::string_view before = cgroups_path.substr(0, colon);
  if (cgroups_path.substr(colon + 1).starts_with("cri-containerd")) {
    return JoinPath({"system.slice", "containerd.service", cgroups_path});
  }
  return JoinPath({"system.slice", std::string(before) + ".service", cgroups_path});
}

// The second path is returned untested, so the result may name a file that does not exist; the
// caller finds out when opening it.
std::string LocateCgroupFile(const ReadContext& ctx, std::string_view controller,
                             std::string_view cgroups_path, std::string_view file) {
  std::string path = CgroupFile(ctx, controller, ParseRealPath(ctx, cgroups_path), file);
  if (Exists(path)) return path;
  return CgroupFile(ctx, controller, ParseRealPathEx(cgroups_path), file);
}

Status PopulateCgroupKeyValue(const ReadContext& ctx, std::string_view controller,
                              std::string_view cgroups_path, std::string_view file,
                              const KeyValueCallback& cb) {
  return ReadLines(OpenCgroupFile(ctx, controller, cgroups_path, file), false,
                   [&](const Fields& f) {
                      // A file with the single line "4096" calls back with "" and 4096, and a line
                      // "nr_periods 7" with "nr_periods" and 7. Lines of three or more fields, as
                      // in io.stat, are passed over.
                      if (f.size() == 1) {
                        cb("", ParseNumber(f[0]));
                      } else if (f.size() == 2) {
                        cb(f[0], ParseNumber(f[1]));
                      }
                    });
}

Status PopulateCgroupValues(const ReadContext& ctx, std::string_view controller,
                            std::string_view cgroups_path, std::string_view file,
                            const FieldsCallback& cb) {
  if (controller == "blkio") {
    // The callback runs with the lock held, and the mutex is not recursive: a callback that reads
    // another blkio file through this function would block itself.
    std::lock_guard lock(BlkioReadMutex());
    return ReadLines(OpenCgroupFile(ctx, controller, cgroups_path, file), false, cb);
  }
  return ReadLines(OpenCgroupFile(ctx, controller, cgroups_path, file), false, cb);
}

Status PopulatePodCgroupValues(const ReadContext& ctx, std::string_view controller,
                               std::string_view cgroups_path, std::string_view file,
                               const FieldsCallback& cb) {
  // The parent is taken after the translation, since a systemd path shows the pod's directory only
  // then: the example at ParseRealPath gives the directory ending in
  // kubepods-burstable-pod1.slice.
  std::string path = CgroupFile(ctx, controller, ParentDir(ParseRealPath(ctx, cgroups_path)), file);
  if (!Exists(path))
    path = CgroupFile(ctx, controller, ParentDir(ParseRealPathEx(cgroups_path)), file);
  return ReadFields(path, false, cb);
}

Status PopulateFileValues(const ReadContext& ctx, std::string_view path, const FieldsCallback& cb) {
  return ReadFields(JoinPath({ctx.host_prefix, path}), false, cb);
}

// Empty lines arrive as an empty vector, so a callback must check the size before it takes a
// field, as GetMode does.
Status IterateLineFields(const std::string& path, const FieldsCallback& cb) {
  return ReadFields(path, true, cb);
}

}  // namespace nodeprobe::cgroup
