/*
 * Tests ZipPack and the gzip functions under it: the body bytes, the header values handed to
 * unpacked records, where unpacking stops or raises, and the limits on decompression. One test
 * also runs the gzip command, so it needs that program and a writable temporary directory.
 */
#include "common/pack/zip_pack.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "common/pack/gzip.h"
#include "common/pack/log_sink_pack.h"
#include "common/pack/pack_io.h"
#include "common/pack/testing/sample_packs.h"
#include "common/pack/text_pack.h"
#include "common/util/error.h"

namespace common::pack {
namespace {

using testing::BodyHex;
using value::testing::ToHex;

std::vector<std::unique_ptr<Pack>> TwoLogLines() {
  std::vector<std::unique_ptr<Pack>> packs;
  for (int i = 1; i <= 2; ++i) {
    auto p = NewLogSinkPack();
    p->SetCategory("AppLog");
    p->Tags().PutString("container", "c" + std::to_string(i));
    p->SetLine(i);
    // Each content is one letter repeated 300 times, 'b' for the first pack and 'c' for the
    // second, so the records shrink under gzip.
    p->SetContent(std::string(300, static_cast<char>('a' + i)));
    p->SetTime(1000 + i);
    packs.push_back(std::move(p));
  }
  return packs;
}

TEST(ZipPack, Body) {
  ZipPack p;
  p.SetStatus(ZipPack::kGzip);
  p.SetRecountCount(3);
  p.SetRecordsBytes(io::Bytes(100, 0xAB));
  // Status 1, then the Decimal 3 as 01 03, then the Blob length 100 as 64 and its first bytes.
  EXPECT_THAT(BodyHex(p), ::testing::StartsWith("01 01 03 64 AB AB"));
  EXPECT_EQ(BodyHex(ZipPack()), "00 00 00");
}

TEST(ZipPack, RecordsCarryTheBatchHeader) {
  TextPack a;
  a.AddText({1, 2, "x"});
  a.SetTime(5);
  TextPack b;
  b.SetTime(6);
  const Pack* packs[] = {&a, &b};
  ZipPack zip;
  zip.SetPCODE(11);
  zip.SetOID(12);
  zip.SetOKIND(13);
  zip.SetONODE(14);
  zip.SetRecords(packs);
  EXPECT_EQ(zip.GetRecountCount(), 2);
  io::Bytes both = ToBytesPack(a);
  const io::Bytes second = ToBytesPack(b);
  // The records stand back to back with no separator, each as ToBytesPack gives it.
  both.insert(both.end(), second.begin(), second.end());
  EXPECT_EQ(*zip.GetRecordsBytes(), both);

  auto back = zip.GetRecords();
  ASSERT_TRUE(back.has_value());
  ASSERT_EQ(back->size(), 2u);
  const auto& first = static_cast<const TextPack&>(*(*back)[0]);
  EXPECT_EQ(first.Records().size(), 1u);
  EXPECT_EQ(first.GetPCODE(), 11);
  EXPECT_EQ(first.GetOID(), 12);
  EXPECT_EQ(first.GetOKIND(), 13);
  EXPECT_EQ(first.GetONODE(), 14);
  // Time is the one header field that stays the record's own, so the two packs keep 5 and 6.
  EXPECT_EQ(first.GetTime(), 5);
  EXPECT_EQ((*back)[1]->GetTime(), 6);

  EXPECT_FALSE(ZipPack().GetRecords().has_value());
}

TEST(ZipPack, GetRecordsStopsAtAnUnregisteredType) {
  TextPack a;
  io::Bytes records = ToBytesPack(a);
  // The type 0x3001 is not registered, so reading ends here with one pack, and the good record
  // after it is not reached.
  records.insert(records.end(), {0x30, 0x01, 0x00});
  const io::Bytes more = ToBytesPack(a);
  records.insert(records.end(), more.begin(), more.end());
  ZipPack zip;
  zip.SetRecordsBytes(records);
  zip.SetRecountCount(3);
  auto back = zip.GetRecords();
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(back->size(), 1u);

  zip.SetRecordsBytes(ToBytesPack(a));
  zip.SetRecountCount(2);  // More than the records hold.
  // Running out of bytes raises, unlike an unknown type, which ends the list quietly.
  EXPECT_THROW(zip.GetRecords(), util::Exception);
}

// The records compressed by our code are a gzip stream that the system's gzip reads back.
TEST(ZipPack, SystemGzipDecompressesTheRecords) {
  ZipPack zip;
  zip.SetRecords(TwoLogLines());
  // This has to be a copy, because CompressRecords replaces the bytes that the getter refers to.
  const io::Bytes plain = *zip.GetRecordsBytes();
  zip.CompressRecords();
  EXPECT_EQ(zip.GetStatus(), ZipPack::kGzip);
  const io::Bytes& gz = *zip.GetRecordsBytes();
  ASSERT_GE(gz.size(), 2u);
  // Every gzip stream starts with the two bytes 1F 8B.
  EXPECT_EQ(gz[0], 0x1F);
  EXPECT_EQ(gz[1], 0x8B);
  EXPECT_LT(gz.size(), plain.size());

  // The process id in the name keeps test processes running at the same time out of each other's
  // directory.
  const std::filesystem::path dir = std::filesystem::path(::testing::TempDir()) /
                                    ("zip_pack_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::filesystem::path file = dir / "records.gz";
  {
    // The inner block closes the stream, so all bytes are in the file before gzip opens it.
    std::ofstream out(file, std::ios::binary);
    out.write(reinterpret_cast<const char*>(gz.data()), static_cast<std::streamsize>(gz.size()));
  }
  // gzip drops the .gz suffix and leaves its output in "records", which is read below.
  const std::string command = "gzip -d -f '" + file.string() + "'";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::ifstream in(dir / "records", std::ios::binary);
  const io::Bytes unzipped((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::filesystem::remove_all(dir);
  EXPECT_EQ(unzipped, plain);

  // And in process, through the wire: the same packs again.
  auto back = ToPack(ToBytesPack(zip));
  ASSERT_NE(back, nullptr);
  auto& read = static_cast<ZipPack&>(*back);
  // The status travels with the pack, so the copy that was read is still compressed and must be
  // unpacked before GetRecords.
  read.DecompressRecords(1 << 20);
  EXPECT_EQ(read.GetStatus(), ZipPack::kPlain);
  EXPECT_EQ(*read.GetRecordsBytes(), plain);
  auto packs = read.GetRecords();
  ASSERT_TRUE(packs.has_value());
  ASSERT_EQ(packs->size(), 2u);
  EXPECT_EQ(static_cast<LogSinkPack&>(*(*packs)[1]).GetContent(), std::string(300, 'c'));
}

TEST(Gzip, DecompressRefusesBombsAndGarbage) {
  const io::Bytes zeros(1 << 20, 0);
  const io::Bytes gz = GzipCompress(zeros);
  EXPECT_LT(gz.size(), 4096u);
  EXPECT_EQ(GzipDecompress(gz, zeros.size()), zeros);
  // The limit is inclusive: 1048576 zeros pass with a limit of 1048576 and raise with 1048575.
  EXPECT_THROW(GzipDecompress(gz, zeros.size() - 1), util::Exception);
  EXPECT_THROW(GzipDecompress(io::Bytes{1, 2, 3}, 100), util::Exception);
  // A stream cut in half must raise and not return the part that could be decompressed.
  EXPECT_THROW(GzipDecompress(std::span(gz).first(gz.size() / 2), zeros.size()), util::Exception);
  // Empty input still makes a valid stream, and its zero bytes fit a limit of 0.
  EXPECT_EQ(GzipDecompress(GzipCompress({}), 0), io::Bytes());
}

TEST(ZipPack, TextForm) {
  ZipPack p;
  p.SetRecordsBytes(io::Bytes(7));
  // The header's text begins and ends with a newline of its own, which is why the line breaks
  // around it.
  EXPECT_EQ(p.ToString(),
            "ZipPack  \nPcode= 0 ,Oid= 0 ,Okind= 0 ,ONode= 0 ,Time= 0\n  records= 7  bytes\n");
}

}  // namespace
}  // namespace common::pack
