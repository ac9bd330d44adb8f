/*
 * Maps a pack type number to a factory and uses that map to frame packs. The writer puts the type
 * in front of the pack's own bytes; the reader creates an empty pack from the type and lets it
 * read the rest. The byte-level helpers go through the same stream functions, so the framing is
 * defined in one place.
 */
#include "common/pack/pack_io.h"

#include <algorithm>
#include <array>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/counter_pack1.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/param_pack.h"
#include "common/pack/stat_general_pack.h"
#include "common/pack/tagged_pack.h"
#include "common/pack/text_pack.h"
#include "common/pack/zip_pack.h"

namespace common::pack {
namespace {

struct Registration {
  int16_t type;
  std::unique_ptr<Pack> (*make)();
};

template <typename P>
std::unique_ptr<Pack> Make() {
  return std::make_unique<P>();
}

// Sorted by type.
constexpr Registration kRegistry[] = {
    {kParamPack, &Make<ParamPack>},
    {kCounterPack1, &Make<CounterPack1>},
    {kTextPack, &Make<TextPack>},
    {kStatGeneralPack, &Make<StatGeneralPack>},
    {kTagCountPack, &Make<TagCountPack>}, {kTagLogPack, &Make<TagLogPack>},
    {kLogSinkPack, &Make<LogSinkPack>},   {kZipPack, &Make<ZipPack>},
};

constexpr auto kTypes = [] {
  std::array<int16_t, std::size(kRegistry)> types{};
  for (size_t i = 0; i < types.size(); ++i) {
    types[i] = kRegistry[i].type;
  }
  return types;
}();

// CreatePack searches by bisection, so a row out of order could make a registered type look
// unknown; this stops the build instead.
static_assert(std::is_sorted(kTypes.begin(), kTypes.end()));

}  // namespace

std::unique_ptr<Pack> CreatePack(int16_t pack_type) {
  const auto* it = std::lower_bound(std::begin(kRegistry), std::end(kRegistry), pack_type,
                                    [](const Registration& r, int16_t t) { return r.type < t; });
  // lower_bound gives the first row not below the type, which need not match: 0x0800 lands on the
  // row of kStatGeneralPack (0x0910).
  if (it == std::end(kRegistry) || it->type != pack_type) {
    return nullptr;
  }
  return it->make();
}

std::span<const int16_t> RegisteredPackTypes() { return kTypes; }

io::DataOutputX& WritePack(io::DataOutputX& out, const Pack& p) {
  out.WriteShort(p.GetPackType());
  p.Write(out);
  return out;
}

std::unique_ptr<Pack> ReadPack(io::DataInputX& in) {
  std::unique_ptr<Pack> p = CreatePack(in.ReadShort());
  if (p != nullptr) {
    p->Read(in);
  }
  return p;
}

io::Bytes ToBytesPack(const Pack& p) {
  io::DataOutputX out;
  WritePack(out, p);
  return out.TakeBytes();
}

std::unique_ptr<Pack> ToPack(std::span<const uint8_t> bytes) {
  io::DataInputX in(bytes);
  return ReadPack(in);
}

}  // namespace common::pack
