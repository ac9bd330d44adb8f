// Every registered pack type under hostile input: each prefix and a set of single-byte changes of
// a filled sample either read (and then write and read back to the same bytes) or raise the
// library exception, and no single allocation grows past a small multiple of the input.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>

#include "common/pack/pack_io.h"
#include "common/pack/record_packs.h"
#include "common/pack/stat_general_pack.h"
#include "common/pack/testing/sample_packs.h"
#include "common/util/error.h"

namespace {
std::atomic<bool> g_tracking{false};
std::atomic<size_t> g_largest{0};

void* Allocate(size_t n) {
  if (g_tracking.load(std::memory_order_relaxed)) {
    size_t seen = g_largest.load(std::memory_order_relaxed);
    while (n > seen && !g_largest.compare_exchange_weak(seen, n)) {
    }
  }
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
}  // namespace

void* operator new(size_t n) { return Allocate(n); }
void* operator new[](size_t n) { return Allocate(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

namespace common::pack {
namespace {

// Decodes what a pack keeps encoded, as a receiver that uses it would.
void DecodeHeld(Pack& p) {
  try {
    switch (p.GetPackType()) {
      case kStatGeneralPack:
        (void)static_cast<StatGeneralPack&>(p).GetDataTable();
        break;
      case kStatSqlPack:
        (void)static_cast<StatSqlPack&>(p).GetRecords();
        break;
      case kStatHttpcPack:
        (void)static_cast<StatHttpcPack&>(p).GetRecords();
        break;
      case kStatErrorPack:
        (void)static_cast<StatErrorPack&>(p).GetRecords();
        break;
      default:
        break;
    }
  } catch (const util::Exception&) {
  }
}

// The largest single allocation while reading `bytes`; a pack read must write and read back to
// the same bytes.
size_t ReadUnderWatch(std::span<const uint8_t> bytes) {
  g_largest = 0;
  g_tracking = true;
  std::unique_ptr<Pack> p;
  try {
    p = ToPack(bytes);
    if (p != nullptr) DecodeHeld(*p);
  } catch (const util::Exception&) {
  }
  g_tracking = false;
  const size_t largest = g_largest;
  if (p != nullptr) {
    const io::Bytes first = ToBytesPack(*p);
    auto back = ToPack(first);
    EXPECT_NE(back, nullptr);
    if (back != nullptr) {
      EXPECT_EQ(ToBytesPack(*back), first);
    }
  }
  return largest;
}

TEST(HostileInput, EveryTypeReadsOrRaisesWithinBoundedMemory) {
  for (int16_t type : RegisteredPackTypes()) {
    SCOPED_TRACE(type);
    const io::Bytes good = ToBytesPack(*testing::SamplePack(type, true));
    const size_t limit = 64 * 1024 + 16 * good.size();
    // Reading a whole pack allocates, so the watch sees what the reader asks for.
    EXPECT_GT(ReadUnderWatch(good), 0u);
    for (size_t cut = 0; cut <= good.size(); ++cut) {
      ASSERT_LE(ReadUnderWatch(std::span(good).first(cut)), limit) << "cut at " << cut;
    }
    for (size_t i = 0; i < good.size(); ++i) {
      for (uint8_t b : {0x00, 0x01, 0x05, 0x08, 0x09, 0x46, 0x50, 0x51, 0x7F, 0x80, 0xFE, 0xFF}) {
        io::Bytes bad = good;
        bad[i] = b;
        ASSERT_LE(ReadUnderWatch(bad), limit) << "byte " << i << " set to " << int{b};
      }
    }
  }
}

TEST(HostileInput, RegistryHoldsEveryTypeOfTheProtocol) {
  EXPECT_THAT(RegisteredPackTypes(),
              ::testing::ElementsAre(kParamPack, kCounterPack1, kProfilePack, kActiveStackPack,
                                     kTextPack, kErrorSnapPack1, kStatServicePack,
                                     kStatGeneralPack, kStatSqlPack, kStatHttpcPack,
                                     kStatErrorPack, kRealtimeUserPack, kStatRemoteIpPack,
                                     kStatUserAgentPack, kEventPack, kHitMapPack1, kExtensionPack,
                                     kTagCountPack, kTagLogPack, kCompositePack, kLogSinkPack,
                                     kZipPack, kServerInfoPack));
}

}  // namespace
}  // namespace common::pack
