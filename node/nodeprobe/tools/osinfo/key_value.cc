/*
 * Reads "Key: number unit" lines of a /proc file and reports each as a number of bytes.
 * ParseKeyValue lets LineScanner find the lines, splits them into fields and multiplies the number
 * by the factor ToBytes finds in the unit table.
 */
#include "node/nodeprobe/tools/osinfo/key_value.h"

#include <string>
#include <vector>

#include "node/nodeprobe/tools/osinfo/fs.h"
#include "node/nodeprobe/tools/osinfo/text.h"

namespace nodeprobe::osinfo {

namespace {

struct Unit {
  std::string_view name;
  int64_t factor;
};

constexpr Unit kUnits[] = {
    {"KB", 1024},
    {"kB", 1024},  // the kernel's "kB" is 1024 bytes
    {"MB", 1000 * 1000},
    {"mB", int64_t{1} << 20},
    {"GB", 1000 * 1000 * 1000},
    {"gB", int64_t{1} << 30},
    {"TB", int64_t{1000} * 1000 * 1000 * 1000},
    {"tB", int64_t{1} << 40},
    {"KiB", 1024},
    {"MiB", int64_t{1} << 20},
    {"GiB", int64_t{1} << 30},
    {"TiB", int64_t{1} << 40},
};

}  // namespace

int64_t ToBytes(std::string_view unit) {
  for (const Unit& u : kUnits) {
    if (u.name == unit) return u.factor;
  }
  // An unknown unit leaves the number as it is: "3 pages" gives 3.
  return 1;
}

void ParseKeyValue(std::string_view host_prefix, std::string_view pid, std::string_view file,
                   const KeyValueCallback& cb, HostLog& log) {
  const std::string path = JoinPath({host_prefix, "proc", pid, file});
  Fd fd = Fd::Open(path);
  if (!fd.ok()) {
    log.DebugFile("ParseKeyValue", fd.OpenError(path).Text());
    return;
  }
  LineScanner lines(std::move(fd));
  std::string_view line;
  while (lines.Next(&line)) {
    std::vector<std::string_view> f = Fields(line);
    if (f.size() != 3 || f[0].back() != ':') continue;
    f[0].remove_suffix(1);
    // "Pss: 120 kB" calls back with "Pss" and 120 * 1024 = 122880. The key points into the
    // scanner's buffer, so a callback that keeps it must copy it.
    cb(f[0], WrappingMul(ParseInt64OrZero(f[1]), ToBytes(f[2])));
  }
  // Closed by hand because the destructor would drop the failure.
  if (base::Status s = lines.fd().Close(); !s.ok()) {
    log.Errorf("QRX-PU-ERR-001", "closeErr=" + s.error().Text());
  }
}

}  // namespace nodeprobe::osinfo
