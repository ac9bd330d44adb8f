/*
 * Lays out release files under a fixture root and checks which text GetOsRelease takes from them,
 * how Exists judges a path it cannot examine, and that the machine's own files give the same
 * answer as a copy of them.
 */
#include "node/agent/osinfo/os_release.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "node/agent/osinfo/fixture_test.h"
#include "node/agent/osinfo/proc_text.h"

namespace agent::osinfo {
namespace {

using testing::FixtureHost;

// Where a case has two files, the later source holds a text that must lose, or win once
// lsb-release lacks its description line.
TEST(OsRelease, SourcesInOrder) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> files;
    std::string want;
  } cases[] = {
      {"lsb description", {{"etc/lsb-release", "DISTRIB_ID=X\nDISTRIB_DESCRIPTION=\"Ubuntu 22.04\"\n"},
                           {"etc/os-release", "PRETTY_NAME=\"Other\"\n"}}, "Ubuntu 22.04"},
      {"lsb without description falls through",
       {{"etc/lsb-release", "DISTRIB_ID=X\n"}, {"etc/os-release", "PRETTY_NAME=\"Debian 12\"\n"}},
       "Debian 12"},
      {"centos whole with its line end",
       {{"etc/centos-release", "CentOS Linux release 7.9\n"}, {"etc/os-release", "NAME=x\n"}},
       "CentOS Linux release 7.9\n"},
      {"os-release name only", {{"etc/os-release", "ID=alpine\nNAME=\"Alpine Linux\"\n"}},
       "Alpine Linux"},
      {"last matching line wins", {{"etc/os-release", "PRETTY_NAME=a\nPRETTY_NAME=\"b\"\n"}}, "b"},
      {"redhat", {{"etc/redhat-release", "Red Hat 8\n"}}, "Red Hat 8\n"},
      {"nothing", {}, "unknown distribution"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for each case keeps the files of one from being found by the next.
    FixtureHost f;
    for (const auto& [rel, content] : c.files) f.Write(rel, content);
    EXPECT_EQ(GetOsRelease(*f.host), c.want);
  }
}

TEST(OsRelease, ExistsIsFalseOnlyForMissingPaths) {
  FixtureHost f;
  EXPECT_FALSE(Exists(f.host->Path("etc/none")));
  f.Write("etc/os-release", "PRETTY_NAME=x\n");
  EXPECT_TRUE(Exists(f.host->Path("etc/os-release")));
  // A path below a regular file fails with ENOTDIR, which is no proof that it is missing.
  EXPECT_TRUE(Exists(f.host->Path("etc/os-release/x")));
}

TEST(OsRelease, ThisMachineReadsAsACopyOfItsReleaseFiles) {
  Host host(SystemHostEnv());
  FixtureHost copy;
  for (const char* rel :
       {"etc/lsb-release", "etc/centos-release", "etc/os-release", "etc/redhat-release"}) {
    // A file that cannot be read is left out of the copy; either way it gives no text, so both
    // searches go on to the next source.
    if (std::optional<std::string> text = ReadText(host.Path(rel))) copy.Write(rel, *text);
  }
  EXPECT_EQ(GetOsRelease(host), GetOsRelease(*copy.host));
}

}  // namespace
}  // namespace agent::osinfo
