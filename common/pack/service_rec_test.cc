/*
 * Checks the encoded form of service records, the arithmetic of merging, and how a pack takes
 * records in. Expected bytes are spelled out as hex text, so a change in field order or number
 * format shows up as a mismatch. The pack tests feed records through a small vector-backed
 * enumeration, which can be made to run out early.
 */
#include "common/pack/service_rec.h"

#include <gtest/gtest.h>

#include <limits>

#include "common/io/data_input_x.h"
#include "common/io/data_output_x.h"
#include "common/pack/record_packs.h"
#include "common/util/error.h"
#include "common/value/testing/hex.h"

namespace common::pack {
namespace {

using value::testing::ToHex;

std::string RecHex(const ServiceRec& r) {
  io::DataOutputX out;
  StatServicePack::WriteRec(out, r);
  return ToHex(out.ToByteArray());
}

// Hands out the records of a vector, as the maps' enumerations do.
class VectorEnumeration final : public hmap::Enumeration<ServiceRec> {
 public:
  explicit VectorEnumeration(std::vector<ServiceRec> recs) : recs_(std::move(recs)) {}
  bool HasMoreElements() override { return next_ < recs_.size(); }
  // Going past the end raises std::out_of_range from at(), not the util::Exception that the pack's
  // test expects.
  ServiceRec NextElement() override { return recs_.at(next_++); }

 private:
  std::vector<ServiceRec> recs_;
  size_t next_ = 0;
};

TEST(ServiceRec, WireForm) {
  ServiceRec zero;
  const std::string zero_hex = RecHex(zero);
  // The 33 bytes are a four-byte hash, the profiled flag, 26 zero Decimals of one byte each and
  // one byte for each absent map. In hex each takes two digits and a space, less the last space:
  // 98 characters.
  EXPECT_EQ(zero_hex.size(), 33 * 3 - 1u);
  EXPECT_EQ(zero_hex.substr(zero_hex.size() - 5), "00 00");

  ServiceRec r;
  r.SetUrlHash(1);
  r.Profiled = true;
  r.Count = 2;
  r.SqlMap = std::make_shared<TimeCountMap>();
  r.SqlMap->Put(5, TimeCount{1, 0, 7});
  r.SqlMap->Put(100, TimeCount{2, 1, 300});
  // The integer map enumerates from the last bucket: key 100 first.
  std::string zeros;
  // These are the 25 zero fields between Count and the maps.
  for (int i = 0; i < 25; ++i) zeros += "00 ";
  // The SQL map opens with 01 02, the form that Count's 2 also takes. Key 100 follows as 00 00 00
  // 64 with its count 01 02, error 01 01 and time 300 as 02 01 2C. The final 00 is the absent
  // HttpcMap.
  EXPECT_EQ(RecHex(r), "00 00 00 01 01 01 02 " + zeros +
                           "01 02 00 00 00 64 01 02 01 01 02 01 2C 00 00 00 05 01 01 00 01 07 00");
}

TEST(ServiceRec, MergeSumsAndCopies) {
  ServiceRec mine;
  // One more call takes this past the top of its range, so the merged count must wrap to the
  // minimum.
  mine.Count = std::numeric_limits<int32_t>::max();
  mine.TimeMin = 0;
  mine.TimeMax = 5;
  mine.SqlMap = std::make_shared<TimeCountMap>();
  mine.SqlMap->Put(5, TimeCount{1, 0, 10});
  ServiceRec other;
  other.Profiled = true;
  other.Count = 1;
  other.TimeMin = 3;
  other.TimeMax = 9;
  other.TimeSum = -4;
  other.SqlMap = std::make_shared<TimeCountMap>();
  other.SqlMap->Put(5, TimeCount{2, 1, 20});
  other.SqlMap->Put(9, TimeCount{4, 0, 40});
  other.HttpcMap = std::make_shared<TimeCountMap>();
  other.HttpcMap->Put(1, TimeCount{1, 1, 1});

  mine.Merge(other);
  EXPECT_TRUE(mine.Profiled);
  EXPECT_EQ(mine.Count, std::numeric_limits<int32_t>::min());
  EXPECT_EQ(mine.TimeSum, -4);
  // A TimeMin still 0 stays 0: the sender's rule, kept on the wire.
  EXPECT_EQ(mine.TimeMin, 0);
  EXPECT_EQ(mine.TimeMax, 9);
  // Key 5 is in both maps and is summed: 1+2, 0+1 and 10+20. Key 9 is only in the other's and
  // arrives unchanged.
  EXPECT_EQ(mine.SqlMap->Get(5), (TimeCount{3, 1, 30}));
  EXPECT_EQ(mine.SqlMap->Get(9), (TimeCount{4, 0, 40}));
  ASSERT_NE(mine.HttpcMap, nullptr);
  EXPECT_EQ(mine.HttpcMap->Get(1), (TimeCount{1, 1, 1}));

  // Changing the source after the merge shows that the target holds its own map and values,
  // including the HttpcMap it had to create.
  other.SqlMap->Put(9, TimeCount{100, 100, 100});
  other.HttpcMap->Put(1, TimeCount{100, 100, 100});
  EXPECT_EQ(mine.SqlMap->Get(9), (TimeCount{4, 0, 40}));
  EXPECT_EQ(mine.HttpcMap->Get(1), (TimeCount{1, 1, 1}));

  ServiceRec empty_maps;
  empty_maps.SqlMap = std::make_shared<TimeCountMap>();
  ServiceRec target;
  target.Merge(empty_maps);
  // An empty source map must not make the target allocate one.
  EXPECT_EQ(target.SqlMap, nullptr);
  target.Profiled = true;
  // Merging an unprofiled record must not clear the flag.
  target.Merge(ServiceRec());
  EXPECT_TRUE(target.Profiled);
}

TEST(TimeCount, AddWrapsAndReadsBack) {
  TimeCount t{std::numeric_limits<int32_t>::max(), 0, std::numeric_limits<int64_t>::max()};
  // Count and Time both stand at their maximum, so adding one to each wraps both, while Error
  // simply goes from 0 to 1.
  t.Add(1, true);
  EXPECT_EQ(t, (TimeCount{std::numeric_limits<int32_t>::min(), 1,
                          std::numeric_limits<int64_t>::min()}));
  io::DataOutputX out;
  t.Write(out);
  io::DataInputX in(out.ToByteArray());
  EXPECT_EQ(TimeCount().Read(in), t);
}

TEST(StatServicePack, SetRecords) {
  StatServicePack p;
  VectorEnumeration none({});
  p.SetRecords(0, none);
  EXPECT_EQ(ToHex(p.GetRecordsBytes()), "00 00");
  EXPECT_EQ(p.GetRecordCount(), 0);

  VectorEnumeration two({ServiceRec().SetUrlHash(1), ServiceRec().SetUrlHash(2)});
  p.SetRecords(2, two);
  EXPECT_EQ(p.GetRecordCount(), 2);
  // The short count takes 2 bytes and each zero-valued record 33, which gives 68.
  EXPECT_EQ(p.GetRecordsBytes().size(), 2 + 2 * 33u);

  VectorEnumeration short_one({ServiceRec()});
  // Two records are asked for but one is available. The count must still be 2 from the earlier
  // call, as a failed set leaves the pack alone.
  EXPECT_THROW(p.SetRecords(2, short_one), util::Exception);
  EXPECT_EQ(p.GetRecordCount(), 2);
  // One more than the 32767 records this pack accepts.
  std::vector<ServiceRec> too_many(32768);
  EXPECT_THROW(p.SetRecordsList(too_many), util::Exception);
  EXPECT_EQ(p.GetRecordCount(), 2);
}

}  // namespace
}  // namespace common::pack
