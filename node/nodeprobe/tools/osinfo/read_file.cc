/*
 * Collects a file's content in fixed chunks until the data or the limit runs out.
 */
#include "node/nodeprobe/tools/osinfo/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "node/nodeprobe/tools/osinfo/fs.h"

namespace nodeprobe::osinfo {

namespace {
constexpr std::size_t kChunk = 4096;
}  // namespace

base::Result<std::string> ReadFile(const std::string& path, int64_t limit) {
  Fd fd = Fd::Open(path);
  if (!fd.ok()) return fd.OpenError(path);
  std::string out;
  char buf[kChunk];
  int64_t remaining = limit;
  while (remaining > 0) {
    ssize_t n = fd.Read(buf, sizeof(buf));
    if (n <= 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    // Can go below zero, which is why it is signed: a limit of 1 and a read of 4096 bytes leave
    // -4095.
    remaining -= n;
  }
  return out;
}

}  // namespace nodeprobe::osinfo
