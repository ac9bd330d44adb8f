/*
 * Tests the records cache against real files in a temporary directory, with a clock the tests move
 * by hand. Each test asks through Fixture::Name, whose parse callback counts its runs, so the
 * count tells a cached answer from a fresh parse.
 */
#include "node/nodeprobe/pkg/docker/records_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::docker {
namespace {

namespace fs = std::filesystem;

struct Fixture {
  tests::support::TempDir dir;
  int parses = 0;
  int64_t now = 1000;
  // The clock reads `now` through `this` at each call, so a test that changes f.now moves the
  // cache's time.
  RecordsCache cache{[this] { return now; }, 600};

  Fixture() {
    Write("hostconfig.json", "{}");
    Write("config.v2.json", "one");
  }
  // As Docker writes a record: a new file renamed over the old one.
  void Replace(const std::string& name, const std::string& text) {
    Write(name + ".tmp", text);
    fs::rename(dir.path() + "/" + name + ".tmp", dir.path() + "/" + name);
  }
  // Truncates an existing file in place, which keeps its inode; the cache then has to notice the
  // change by size or modification time.
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(dir.path() + "/" + name, std::ios::trunc) << text;
  }
  // The parse reads config.v2.json whole into the name.
  base::Result<std::string> Name() {
    auto r = cache.Get(dir.path(), [this]() -> base::Result<Records> {
      ++parses;
      std::ifstream in(dir.path() + "/config.v2.json");
      if (!in) return base::Error("no config.v2.json");
      Records rec;
      in >> rec.params.name;
      return rec;
    });
    if (!r.ok()) return r.error();
    return r->params.name;
  }
};

TEST(RecordsCache, ParsesAgainOnlyWhenARecordIsAnotherFile) {
  struct Case {
    const char* what;
    void (*change)(Fixture&);
    const char* name;
    // Total over the three requests of a case: the first parses, the second parses again only
    // after a change, the third is a hit.
    int parses;
  } cases[] = {
      {"unchanged", [](Fixture&) {}, "one", 1},
      {"config replaced", [](Fixture& f) { f.Replace("config.v2.json", "two"); }, "two", 2},
      {"config rewritten in place, another size",
       [](Fixture& f) { f.Write("config.v2.json", "three"); }, "three", 2},
      {"hostconfig replaced", [](Fixture& f) { f.Replace("hostconfig.json", "{}"); }, "one", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Fixture f;
    ASSERT_EQ(*f.Name(), "one");
    c.change(f);
    EXPECT_EQ(*f.Name(), c.name);
    EXPECT_EQ(*f.Name(), c.name);
    EXPECT_EQ(f.parses, c.parses);
  }
}

// Takes away one file at a time. Without hostconfig.json the entry goes and the parse count stays
// at 1; without config.v2.json the parse runs and its own error comes back.
TEST(RecordsCache, MissingRecordsAreNeverServedFromTheCache) {
  Fixture f;
  ASSERT_TRUE(f.Name().ok());
  fs::remove(f.dir.path() + "/hostconfig.json");
  EXPECT_FALSE(f.Name().ok());
  EXPECT_EQ(f.parses, 1) << "no hostconfig.json ends the route before any parse";
  EXPECT_EQ(f.cache.size(), 0u);
  f.Write("hostconfig.json", "{}");
  fs::remove(f.dir.path() + "/config.v2.json");
  EXPECT_EQ(f.Name().error().Text(), "no config.v2.json");
  EXPECT_EQ(f.cache.size(), 0u);
}

// The first request sweeps at 1000. At 1599 the entry is a hit and its use time is renewed; at
// 2199 a sweep is due and the entry has been idle for exactly 600 seconds, which is enough to drop
// it, hence two parses.
TEST(RecordsCache, IdleEntriesAreDropped) {
  Fixture f;
  ASSERT_TRUE(f.Name().ok());
  f.now += 599;
  ASSERT_TRUE(f.Name().ok());
  f.now += 600;
  ASSERT_TRUE(f.Name().ok());
  EXPECT_EQ(f.parses, 2);
}

}  // namespace
}  // namespace nodeprobe::docker
