/*
 * Reads and writes a pack that carries other packs, handing each one to ReadPack or WritePack,
 * through which a nested composite comes back to these same methods.
 */
#include "common/pack/composite_pack.h"

#include <fmt/format.h>

#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/pack_io.h"
#include "common/util/error.h"
#include "common/value/read_limits.h"

namespace common::pack {
namespace {
// A pack type and the shortest header.
constexpr int64_t kMinPackBytes = 15;
}  // namespace

void CompositePack::Read(io::DataInputX& in) {
  AbstractPack::Read(in);
  // Lives until Read returns, so it covers the inner ReadPack calls and nested levels add up.
  const value::ReadDepthGuard depth;
  const int16_t n = in.ReadShort();
  if (n < 0) throw util::Exception(fmt::format("CompositePack count is negative: {}", n));
  std::vector<std::unique_ptr<Pack>> packs;
  packs.reserve(value::ReserveHint(n, in.Available(), kMinPackBytes));
  for (int16_t i = 0; i < n; ++i) {
    std::unique_ptr<Pack> p = ReadPack(in);
    if (p == nullptr) {
      throw util::Exception("CompositePack holds a pack of a type the registry does not know");
    }
    packs.push_back(std::move(p));
  }
  // Replaced only once every inner pack has been read, so a failure keeps the earlier packs.
  packs_ = std::move(packs);
}

void CompositePack::Write(io::DataOutputX& out) const {
  if (packs_.size() > static_cast<size_t>(std::numeric_limits<int16_t>::max())) {
    throw util::Exception(fmt::format("too many packs for a short count: {}", packs_.size()));
  }
  // Built apart, so an inner pack that raises leaves `out` untouched.
  io::DataOutputX body;
  body.WriteShort(static_cast<int16_t>(packs_.size()));
  for (const auto& p : packs_) WritePack(body, *p);
  AbstractPack::Write(out);
  out.WriteBytes(body.ToByteArray());
}

}  // namespace common::pack
