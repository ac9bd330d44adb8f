/*
 * Exercises the configuration store against real files in a scratch directory per test. The
 * fixture replaces the clock and the shutdown hook, so a test moves time with Tick and counts
 * shutdowns instead of ending the process. WriteFile sets the modification time by hand, because
 * Reload notices an edit only through a new whole second. A typical test writes a file, calls
 * Init, edits, ticks, reloads, and then checks the fields and the captured log.
 */
#include "node/agent/config/config.h"

#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "common/util/hash.h"
#include "tests/support/logcapture/captured_lines.h"

namespace agent::config {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class ConfigTest : public ::testing::Test {
 protected:
  // Clears the variables named in the settings table, since a value from the shell or left by an
  // earlier test would replace a default. A new row with a variable needs its name here too.
  void SetUp() override {
    for (const char* v : {"enabled", "QUORIX_LICENSE", "QUORIX_HOST", "QUORIX_PORT",
                          "QUORIX_CYPHER_LEVEL", "QUORIX_ENCRYPT_LEVEL", "QUORIX_OKIND",
                          "NODE_NAME", "QUORIX_CONFBASE_AGENT_HOST",
                          "QUORIX_CONFBASE_AGENT_PORT", "logsink_enabled"}) {
      unsetenv(v);
    }
    // The process id and the test name keep tests that run in parallel out of each other's
    // directory.
    dir_ = fs::temp_directory_path() /
           ("qxconf" + std::to_string(getpid()) + "_" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "quorix.conf").string();
  }
  void TearDown() override {
    fs::remove_all(dir_);
  }

  // The hooks capture the fixture, so the store must not outlive it. Init is left to the test, as
  // some cases need a store that has loaded nothing.
  std::unique_ptr<ConfigStore> Store() {
    ConfigStore::Options o;
    o.path = path_;
    o.now = [this] { return now_; };
    o.shutdown = [this] { ++shutdowns_; };
    return std::make_unique<ConfigStore>(std::move(o));
  }

  // Writes the file with a modification time `second` seconds after a fixed point, so that two
  // writes within one test always differ in whole seconds.
  void WriteFile(const std::string& text, int second) {
    { std::ofstream(path_, std::ios::binary | std::ios::trunc) << text; }
    // The stream above is already closed by its own block; a later flush would overwrite the time
    // set here.
    timeval times[2] = {{1700000000 + second, 0}, {1700000000 + second, 0}};
    ASSERT_EQ(utimes(path_.c_str(), times), 0);
  }
  std::string ReadFile() {
    std::ifstream in(path_, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }
  // Just past the default period of 3000 ms, so the next Reload gets through the gate.
  void Tick() { now_ += 3001ms; }

  fs::path dir_;
  std::string path_;
  tests::support::CapturedLines captured_;
  int shutdowns_ = 0;
  std::chrono::steady_clock::time_point now_{std::chrono::hours(1)};
};

// Init creates the empty file before it loads, so these defaults come from a file without keys,
// not from a failed stat.
TEST_F(ConfigTest, DefaultsWithoutFileOrEnvironment) {
  auto s = Store();
  s->Init();
  const Config& c = s->config();
  EXPECT_TRUE(c.Enabled());
  EXPECT_EQ(c.CypherLevel(), 128);
  EXPECT_EQ(c.EncryptLevel(), 2);
  EXPECT_EQ(c.QuorixPort(), 6600);
  EXPECT_EQ(c.ConfbasePort(), 6800);
  EXPECT_EQ(c.ConfbaseHost(), kDefaultConfbaseHost);
  EXPECT_FALSE(c.LogsinkEnabled());
  EXPECT_TRUE(c.QuorixHost().empty());
  EXPECT_EQ(c.OID(), 0);
  EXPECT_EQ(c.PCODE(), 0);
  EXPECT_EQ(c.LicenseHash64(), 0);
  // The missing file was created, readable by its owner only.
  struct stat st{};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600);
}

// Covers the three sources in turn. An empty or unparsable entry still hides the environment:
// cypher_level ends at 128, not 0, and encrypt_level at 2. The port is absent from the file and so
// comes from the environment as 7000, and oname follows onode.
TEST_F(ConfigTest, FileWinsOverEnvironmentEvenWhenEmpty) {
  setenv("QUORIX_CYPHER_LEVEL", "0", 1);
  setenv("QUORIX_LICENSE", "from-env", 1);
  setenv("QUORIX_PORT", "7000", 1);
  setenv("NODE_NAME", "node-1", 1);
  WriteFile("cypher_level=\nlicense=\nquorix.server.host=a/b,c:6600\nlogsink_enabled= True \n"
            "encrypt_level=x\nconfbase_agent_port=+-5\n",
            1);
  auto s = Store();
  s->Init();
  const Config& c = s->config();
  EXPECT_EQ(c.CypherLevel(), 128);
  EXPECT_EQ(c.License(), "");
  EXPECT_EQ(c.QuorixHost(), (std::vector<std::string>{"a", "b", "c", "6600"}));
  EXPECT_EQ(c.QuorixPort(), 7000);
  EXPECT_EQ(c.EncryptLevel(), 2);
  EXPECT_EQ(c.ConfbasePort(), 6800);
  EXPECT_TRUE(c.LogsinkEnabled());
  EXPECT_EQ(c.ONODE(), "node-1");
  EXPECT_EQ(c.ONAME(), "node-1");
  EXPECT_EQ(c.OID(), 334634079);
}

// The project code is parsed out of the license text, while the hash covers the whole text as
// written.
TEST_F(ConfigTest, DerivesProjectCodeAndKeyHash) {
  const std::string key = "x416i200020g3-x81860s40i2gb-xo38e1s000000";
  WriteFile("license=" + key + "\nquorix.server.host=\n", 1);
  auto s = Store();
  s->Init();
  EXPECT_EQ(s->config().PCODE(), 1234);
  EXPECT_EQ(s->config().LicenseHash64(), common::util::hash::Hash64Str(key));
  EXPECT_TRUE(s->config().QuorixHost().empty());
}

TEST_F(ConfigTest, ReloadFollowsTheFileThroughTheGate) {
  WriteFile("quorix.server.port=7001\n", 1);
  auto s = Store();
  std::vector<int32_t> seen;
  // Registered before Init, so nothing is loaded yet and the first call comes from Apply, not from
  // the registration.
  s->AddObserver([&](const Config& c) { seen.push_back(c.QuorixPort()); });
  s->Init();
  WriteFile("quorix.server.port=7002\n", 2);
  s->Reload();  // within the 3 s gate: not checked
  EXPECT_EQ(s->config().QuorixPort(), 7001);
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002);
  WriteFile("quorix.server.port=7003\n", 2);  // same whole second: not noticed
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002);
  WriteFile("k=\\u00G1\n", 3);  // a bad edit keeps the settings
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002);
  EXPECT_NE(captured_.Text().find("invalid unicode literal"), std::string::npos);
  fs::remove(path_);  // a deleted file keeps them too
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002);
  EXPECT_NE(captured_.Text().find("Config File stat failed"), std::string::npos);
  // Only two loads were applied. The gated call, the edit within the same second, the bad edit and
  // the deletion did not reach the observer.
  EXPECT_EQ(seen, (std::vector<int32_t>{7001, 7002}));
}

TEST_F(ConfigTest, FileOverTheSizeLimitIsRefusedUnread) {
  WriteFile("quorix.server.port=7001\n", 1);
  auto s = Store();
  s->Init();
  // Fills up with a comment line to the exact size; the 2 stands for "#" and the newline. For the
  // 24-byte setting and the limit of 1048576 that makes 1048550 fill characters.
  auto padded = [](const std::string& text, size_t size) {
    return text + "#" + std::string(size - text.size() - 2, 'x') + "\n";
  };
  WriteFile(padded("quorix.server.port=7002\n", kMaxConfFileBytes), 2);
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002) << "a file of exactly the limit is read";
  // Valid settings, one byte past the limit: refused for their size alone.
  WriteFile(padded("quorix.server.port=7003\n", kMaxConfFileBytes + 1), 3);
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7002);
  EXPECT_NE(captured_.Text().find("file of 1048577 bytes is over the limit of 1048576 bytes"),
            std::string::npos)
      << captured_.Text();
  // SetValues checks the size by itself, before reading, so the file keeps its length.
  s->SetValues({{"oname", "x"}});
  EXPECT_EQ(fs::file_size(path_), kMaxConfFileBytes + 1) << "nor is it rewritten";
}

// The hook returns here, unlike the default one, so Init comes back and the call can be counted.
TEST_F(ConfigTest, DisabledAgentShutsDown) {
  WriteFile("enabled=false\n", 1);
  auto s = Store();
  s->Init();
  EXPECT_EQ(shutdowns_, 1);
  EXPECT_NE(captured_.Text().find("Received Agent Status Closed redeived. Shutting down..."),
            std::string::npos);
}

// The unclosed "${" makes the load fail with the key's text in hand; the log must give the reason
// but not the value.
TEST_F(ConfigTest, ParseErrorsNeverShowTheAccessKey) {
  WriteFile("license=secret${x\n", 1);
  auto s = Store();
  s->Init();
  EXPECT_EQ(captured_.Text().find("secret"), std::string::npos);
  EXPECT_NE(captured_.Text().find("malformed expression"), std::string::npos);
  EXPECT_EQ(s->config().QuorixPort(), 6600);  // nothing loaded yet: the defaults apply
}

// Each row gives the file's text before and after one call. The changes sit in a sorted map, so
// x=5 is replaced in place while b and c are appended in that order, whatever order the row lists
// them in. A value continued over two lines is replaced as one entry.
TEST_F(ConfigTest, SetValuesChangesOnlyTheGivenKeys) {
  struct Case {
    const char* name;
    const char* before;  // nullptr: no file
    std::map<std::string, std::string> changes;
    const char* after;
  } cases[] = {
      {"missing file", nullptr, {{"b", "2"}}, "b=2\n"},
      {"empty file", "", {{"b", "2"}}, "b=2\n"},
      {"replaces in place and appends sorted",
       "# agent\nlicense=k1\nx=1\n", {{"x", "5"}, {"c", "3"}, {"b", "2"}},
       "# agent\nlicense=k1\nx=5\nb=2\nc=3\n"},
      {"colon, blank and continuation forms",
       "a: 1\nb 2\nc=long\\\n  tail\nd=4", {{"a", "9"}, {"c", "x"}},
       "a=9\nb 2\nc=x\nd=4\n"},
      {"protected keys are never taken", "x=1\n", {{"oid", "5"}, {"createdtime", "1"}}, "x=1\n"},
      {"later duplicates dropped", "x=1\ny=2\nx=3\n", {{"x", "7"}}, "x=7\ny=2\n"},
      {"escapes round trip", "", {{"path", "C:\\dir"}, {"sp", " lead"}},
       "path=C:\\\\dir\nsp=\\ lead\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Removes the previous row's result, so that a row without `before` really starts with no
    // file.
    fs::remove(path_);
    if (c.before != nullptr) WriteFile(c.before, 1);
    auto s = Store();
    s->SetValues(c.changes);
    EXPECT_EQ(ReadFile(), c.after);
    if (c.changes.count("oid") != 0) continue;  // nothing to write: the file is untouched
    EXPECT_FALSE(fs::exists(path_ + ".bak"));
    struct stat st{};
    ASSERT_EQ(stat(path_.c_str(), &st), 0);
    // WriteFile creates the file with the usual default mode; 0600 shows that the rewritten file
    // took its place.
    EXPECT_EQ(st.st_mode & 0777, 0600);
  }
}

// Reads the result back with the properties parser itself, so the escaping is checked against the
// reader and not against a fixed spelling. The keys hold a blank, a colon, an equals sign and a
// leading "#", which would otherwise end the key or start a comment.
TEST_F(ConfigTest, SetValuesWritesWhatTheReaderGivesBack) {
  const std::map<std::string, std::string> changes = {
      {"path", "C:\\dir\\x"}, {"sp", " lead"}, {"k ey:=", "v=1:2"}, {"#c", "u"}};
  auto s = Store();
  s->SetValues(changes);
  auto p = platform::properties::MustLoadString(ReadFile(), platform::properties::kUtf8);
  for (const auto& [k, v] : changes) EXPECT_EQ(p.Get(k).value_or("?"), v) << k;
}

// Three pairs are refused, for a line end in the value, a "${" reference and a line end in the
// key. The fourth is still written, so one bad pair does not block the rest.
TEST_F(ConfigTest, SetValuesRefusesInjection) {
  WriteFile("x=1\n", 1);
  auto s = Store();
  s->SetValues({{"y", "2\nlicense=stolen"}, {"z", "${license}"}, {"a\nb", "1"}, {"ok", "1"}});
  EXPECT_EQ(ReadFile(), "x=1\nok=1\n");
  EXPECT_NE(captured_.Text().find("Config.SetValues refused key y"), std::string::npos);
}

TEST_F(ConfigTest, SetValuesIsReadBackByTheReload) {
  WriteFile("license=k\n", 1);
  auto s = Store();
  s->Init();
  s->SetValues({{"quorix.server.port", "7100"}});
  // Sets a fixed time that differs from the first write, so the reload does not depend on when the
  // rewrite happened.
  timeval times[2] = {{1700000100, 0}, {1700000100, 0}};
  ASSERT_EQ(utimes(path_.c_str(), times), 0);
  Tick();
  s->Reload();
  EXPECT_EQ(s->config().QuorixPort(), 7100);
  auto all = s->GetAllPropertiesMapValue();
  ASSERT_NE(all, nullptr);
  // Only the file's two keys appear; defaults such as cypher_level are not part of the map.
  EXPECT_EQ(all->ToString(), "{license=k,quorix.server.port=7100}");
}

// Uses the real clock with a 20 ms period. The task may catch the file half written, but the time
// set last by WriteFile makes it read again; the loop allows up to 200 waits of 10 ms, about two
// seconds.
TEST_F(ConfigTest, ReloadTaskPicksUpChanges) {
  WriteFile("quorix.server.port=7001\n", 1);
  ConfigStore::Options o;
  o.path = path_;
  o.period = 20ms;
  ConfigStore s(std::move(o));
  s.Init();
  s.StartReloadTask();
  WriteFile("quorix.server.port=7009\n", 5);
  for (int i = 0; i < 200 && s.config().QuorixPort() != 7009; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(s.config().QuorixPort(), 7009);
}

// Needs no fixture, as it touches no file. It drops one variable at a time, so each default is
// seen on its own, and the trailing slash and the "." must both vanish from the result.
TEST(GetConfFile, JoinsHomeAndName) {
  setenv("QUORIX_HOME", "/opt/q/", 1);
  setenv("QUORIX_CONFIG", "a.conf", 1);
  EXPECT_EQ(GetConfFile(), "/opt/q/a.conf");
  unsetenv("QUORIX_CONFIG");
  EXPECT_EQ(GetConfFile(), "/opt/q/quorix.conf");
  unsetenv("QUORIX_HOME");
  EXPECT_EQ(GetConfFile(), "quorix.conf");
}

}  // namespace
}  // namespace agent::config
