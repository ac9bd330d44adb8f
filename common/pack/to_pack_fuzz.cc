// ToPack over arbitrary bytes: it must give a pack, no pack, or raise the library exception, and
// a pack it reads must write and read back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <span>

#include "common/io/bytes.h"
#include "common/pack/pack_io.h"
#include "common/pack/stat_general_pack.h"
#include "common/pack/zip_pack.h"
#include "common/util/error.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace common;
  std::unique_ptr<pack::Pack> p;
  try {
    p = pack::ToPack(std::span<const uint8_t>(data, size));
  } catch (const util::Exception&) {
    return 0;
  }
  if (p == nullptr) {
    return 0;
  }
  const io::Bytes first = pack::ToBytesPack(*p);
  const auto back = pack::ToPack(first);
  if (back == nullptr || pack::ToBytesPack(*back) != first) {
    __builtin_trap();
  }
  (void)p->ToString();
  if (p->GetPackType() == pack::kStatGeneralPack) {
    try {
      (void)static_cast<pack::StatGeneralPack&>(*p).GetDataTable();
    } catch (const util::Exception&) {
    }
  }
  if (p->GetPackType() == pack::kZipPack) {
    auto& zip = static_cast<pack::ZipPack&>(*p);
    try {
      zip.DecompressRecords(1 << 20);
      (void)zip.GetRecords();
    } catch (const util::Exception&) {
    }
  }
  return 0;
}
