/*
 * Checks the tags of a log pack, the times the parser accepts and refuses, and the cursor's
 * handling of lines sent twice. The cursor test feeds raw lines through SplitStamp first, as the
 * stream reader does, so it covers both together.
 */
#include "node/agent/logsink/log_line.h"

#include <gtest/gtest.h>

#include <cstdint>

#include "common/util/hash.h"

namespace agent::logsink {
namespace {

using common::util::hash::HashStr;

TEST(CreateLogSink, CarriesTheContainersTags) {
  auto p = CreateLogSink({.pcode = 12, .oid = 34, .onode_name = "node-1"},
                         {.id = "cid", .ns = "ns", .pod = "pod", .name = "app"}, 6, "hello", 99);
  EXPECT_EQ(p->GetPCODE(), 12);
  EXPECT_EQ(p->GetOID(), 34);
  EXPECT_EQ(p->GetTime(), 99);
  EXPECT_EQ(p->GetCategory(), "container_stdout");
  // Compares the keys as a list, so a changed order fails as well as a missing tag.
  EXPECT_EQ(p->Tags().KeyArray(),
            (std::vector<std::string>{"namespace", "pod", "podHash", "container", "containerId",
                                      "containerKey", "onodeName", "onode"}));
  // The three numeric tags must be the hashes of the pod name, the container id and the node name,
  // each of which is also sent as text.
  EXPECT_EQ(p->Tags().GetLong("podHash"), HashStr("pod"));
  EXPECT_EQ(p->Tags().GetLong("containerKey"), HashStr("cid"));
  EXPECT_EQ(p->Tags().GetLong("onode"), HashStr("node-1"));
  EXPECT_EQ(p->Tags().GetString("onodeName"), "node-1");
  EXPECT_EQ(p->GetLine(), 6);
  EXPECT_EQ(p->GetContent(), "hello");
}

// Noon at +02:00 and 10:00 at Z give the same number. Digits after the ninth decimal are cut, so
// .1234567891 gives 123456789, and half a second before the epoch gives -500000000.
TEST(ParseRfc3339, Table) {
  struct Case {
    const char* text;
    std::optional<int64_t> ns;
  } cases[] = {
      {"1970-01-01T00:00:00Z", 0},
      {"1970-01-01T00:00:01.5Z", 1500000000},
      {"2024-05-01T10:00:00.123456789Z", 1714557600123456789},
      {"2024-05-01T12:00:00.123456789+02:00", 1714557600123456789},
      {"1970-01-01T00:00:00.1234567891Z", 123456789},
      {"2024-05-01 10:00:00Z", std::nullopt},
      {"2024-05-01T10:00:00", std::nullopt},
      {"2024-05-01T10:00:00.Z", std::nullopt},
      {"hello world", std::nullopt},
      {"1969-12-31T23:59:59.5Z", -500000000},
      {"2024-02-29T00:00:00Z", 1709164800000000000},
      // The ends of what 64-bit nanoseconds hold.
      {"2262-04-11T23:47:16.854775807Z", INT64_MAX},
      {"1677-09-21T00:12:43.145224192Z", INT64_MIN},
      {"2262-04-11T23:47:16.854775808Z", std::nullopt},
      {"1677-09-21T00:12:43.145224191Z", std::nullopt},
      {"9999-12-31T23:59:59Z", std::nullopt},
      // Signs, and fields out of their ranges.
      {"-001-01-01T00:00:00Z", std::nullopt},
      {"2024--1-01T00:00:00Z", std::nullopt},
      {"2024-01-01T-1:00:00Z", std::nullopt},
      {"2024-01-01T00:00:00+-1:00", std::nullopt},
      {"2024-00-01T00:00:00Z", std::nullopt},
      {"2024-13-01T00:00:00Z", std::nullopt},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2024-04-31T00:00:00Z", std::nullopt},
      {"2024-01-00T00:00:00Z", std::nullopt},
      {"2024-01-01T24:00:00Z", std::nullopt},
      {"2024-01-01T00:60:00Z", std::nullopt},
      {"2024-01-01T00:00:60Z", std::nullopt},
      {"2024-01-01T00:00:00+24:00", std::nullopt},
      {"2024-01-01T00:00:00+01:60", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the failing text in the output, as the loop shares one expectation among all the
    // cases.
    SCOPED_TRACE(c.text);
    EXPECT_EQ(ParseRfc3339(c.text), c.ns);
  }
}

// The first word looks like a stamp but has a sign or lies beyond 64-bit nanoseconds. The line
// must then be forwarded whole, with nothing cut off.
TEST(SplitStamp, RefusedStampStaysInTheForwardedLine) {
  for (const char* line : {"-001-01-01T00:00:00Z boot", "9999-12-31T23:59:59Z boot"}) {
    SCOPED_TRACE(line);
    StampedLine s = SplitStamp(line);
    EXPECT_EQ(s.stamp, "");
    EXPECT_EQ(s.content, line);
  }
}

TEST(Cursor, ResumedStreamSkipsWhatWasTaken) {
  Cursor cursor;
  auto take = [&](const char* line) { return cursor.Take(SplitStamp(line)); };
  EXPECT_TRUE(take("2024-05-01T10:00:01Z a"));
  EXPECT_TRUE(take("2024-05-01T10:00:02Z b"));
  // A second line with the same stamp is new while no restart is pending; it raises the count for
  // 10:00:02 to two.
  EXPECT_TRUE(take("2024-05-01T10:00:02Z c"));
  EXPECT_EQ(cursor.SinceTime(), "2024-05-01T10:00:02Z");
  // Turns that count of two into two lines to skip.
  cursor.Restart();
  // The server resends from the since time on: the two lines of 10:00:02 are known.
  EXPECT_FALSE(take("2024-05-01T10:00:01Z a"));
  // Skipping goes by stamp and count, not by content: "b" and "c" use up the two skips, so "d"
  // with the same stamp is taken as new.
  EXPECT_FALSE(take("2024-05-01T10:00:02Z b"));
  EXPECT_FALSE(take("2024-05-01T10:00:02Z c"));
  EXPECT_TRUE(take("2024-05-01T10:00:02Z d"));
  EXPECT_TRUE(take("2024-05-01T10:00:03Z e"));
  // A line without a stamp cannot be compared, so it is taken and leaves the cursor where it was.
  EXPECT_TRUE(take("no stamp at all"));
  // Only the first blank separates; later ones stay in the content.
  EXPECT_EQ(SplitStamp("2024-05-01T10:00:03Z e f").content, "e f");
  EXPECT_EQ(SplitStamp("plain text").content, "plain text");
}

}  // namespace
}  // namespace agent::logsink
