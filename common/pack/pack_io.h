#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/io/bytes.h"
#include "common/pack/pack.h"

namespace common::io {
class DataInputX;
class DataOutputX;
}  // namespace common::io

namespace common::pack {

// A new empty pack of a registered pack type; null for any other type. The registry is the
// table in pack_io.cc: a pack type joins it (one line) together with the pack that gives its
// layout, and stays out of it while it has none, so that an unregistered type reads as "no
// pack" exactly like an unknown one. Packs that are only sent (SMDiskPerfPack, KubeNodePack,
// SMNetPerfPack, SMBasePack) never join.
std::unique_ptr<Pack> CreatePack(int16_t pack_type);

// The registered pack types, in ascending order.
std::span<const int16_t> RegisteredPackTypes();

// The pack type as a short, then the pack's Write. Returns `out`.
io::DataOutputX& WritePack(io::DataOutputX& out, const Pack& p);

// Reads a pack type and, for a registered one, the pack; null (nothing more read) otherwise.
// Raises common::util::Exception for a malformed header or body.
std::unique_ptr<Pack> ReadPack(io::DataInputX& in);

// WritePack into new bytes.
io::Bytes ToBytesPack(const Pack& p);

// ReadPack over the bytes; what follows the pack is ignored.
std::unique_ptr<Pack> ToPack(std::span<const uint8_t> bytes);

}  // namespace common::pack
