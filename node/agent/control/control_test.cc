/*
 * Exercises Control through fake dependencies that record what they are given, over a temporary
 * home directory with real files. Most tests call Process on the test's own thread through Run and
 * look at the reply at once; the last one uses the queue and the handler task. The send fake
 * converts each reply to bytes and back, so the assertions see what a receiver would read. Every
 * Control is local to its test body and is gone before the fixture members its callbacks use.
 */
#include "node/agent/control/control.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "common/pack/pack_io.h"
#include "common/pack/text_pack.h"
#include "common/value/scalar_values.h"
#include "common/value/text_values.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/tempdir/temp_dir.h"

namespace agent::control {
namespace {

using namespace std::chrono_literals;
using common::pack::ParamPack;
using common::value::MapValue;

void WriteFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // Binary mode keeps "\n" as one byte, which the size checks rely on.
  std::ofstream(path, std::ios::binary) << content;
}

// Remote control over a temporary home, with every reply read back from its wire form.
class ControlTest : public testing::Test {
 protected:
  ControlTest() {
    WriteFile(home_.path() + "/quorix.conf", "license=secret\n");
    WriteFile(home_.path() + "/logs/a.log", "one\ntwo\n");
    WriteFile(home_.path() + "/logs/sub/b.log", "12345");
    // These two siblings begin with the same characters as "logs", so a plain prefix comparison
    // would let them through.
    WriteFile(home_.path() + "/logs-other/f", "other\n");
    WriteFile(home_.path() + "/logsX/f", "other\n");
    // The link lies inside the log directory but leads to the file that holds the secret.
    std::filesystem::create_symlink(home_.path() + "/quorix.conf", home_.path() + "/logs/link");
  }

  Deps MakeDeps() {
    return Deps{
        .send =
            [this](const common::pack::Pack& p) {
              // In the queue test this runs on the handler task while the test thread waits on the
              // same mutex.
              std::lock_guard lock(mu_);
              auto back = common::pack::ToPack(common::pack::ToBytesPack(p));
              // Control sends nothing but ParamPacks, so the cast holds.
              replies_.emplace_back(static_cast<ParamPack*>(back.release()));
              sent_.notify_all();
              return true;
            },
        .pcode = [] { return int64_t{1234}; },
        .oid = [] { return int32_t{77}; },
        .all_properties =
            [] {
              auto m = common::value::NewMapValue();
              m->PutString("license", "secret");
              m->PutString("quorix.server.host", "collector");
              m->PutString("onode", "node-1");
              return m;
            },
        .set_values = [this](const std::map<std::string, std::string>& c) { saved_.push_back(c); },
        .environment =
            [] {
              // The entries cover a plain value, one with "=" in it, an entry without "=", the
              // license and an empty value.
              return std::vector<std::string>{"PATH=/bin", "TOKEN=YWJj==", "NOEQ",
                                              "QUORIX_LICENSE=secret", "EMPTY="};
            },
        .home = home_.path(),
        .tail_log = [this](const PodLogRequest& r) -> base::Result<std::string> {
          // The request is recorded before the failure is chosen, so failed calls count in tails_
          // too.
          tails_.push_back(r);
          if (r.pod == "broken") return base::Error("pods \"broken\" not found");
          return std::string("last line\n");
        },
    };
  }

  static std::unique_ptr<ParamPack> Command(int32_t id) {
    auto p = common::pack::NewParamPack();
    p->SetId(id);
    // The number 17 should return as the response number, and "asked" shows that the request's own
    // fields survive.
    p->SetRequest(17);
    p->PutString("asked", "yes");
    return p;
  }

  // Runs one command and returns its reply, or null when none was sent.
  std::unique_ptr<ParamPack> Run(Control& c, std::unique_ptr<ParamPack> p) {
    // Process sends on the calling thread, so a count that has not grown means no reply. No lock
    // is needed while the handler task is not started.
    size_t before = replies_.size();
    c.Process(*p);
    if (replies_.size() == before) return nullptr;
    // The moved-from slot stays in the vector as null, so the count still grows with each reply.
    return std::move(replies_.back());
  }

  std::unique_ptr<ParamPack> ReadFile(Control& c, const std::string& file, int64_t pos,
                                      int64_t length) {
    auto p = Command(kReadLogFile);
    p->PutString("file", file);
    p->PutLong("pos", pos);
    p->PutLong("length", length);
    return Run(c, std::move(p));
  }

  tests::support::TempDir home_;
  // Guards replies_, the only record that the handler task writes in these tests.
  std::mutex mu_;
  std::condition_variable sent_;
  std::vector<std::unique_ptr<ParamPack>> replies_;
  std::vector<std::map<std::string, std::string>> saved_;
  std::vector<PodLogRequest> tails_;
};

TEST_F(ControlTest, ConfigurationReplyIsTheRequestTurnedRound) {
  Control c(MakeDeps());
  auto r = Run(c, Command(kGetConfig));
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetResponse(), 17);
  EXPECT_EQ(r->GetRequest(), 0);
  EXPECT_EQ(r->GetPCODE(), 1234);
  EXPECT_EQ(r->GetOID(), 77);
  EXPECT_EQ(r->GetString("asked"), "yes");
  EXPECT_EQ(r->GetString("quorix.server.host"), "collector");
  EXPECT_FALSE(r->Table().ContainsKey("license"));
}

TEST_F(ControlTest, EnvironmentKeepsValuesWholeAndLeavesOutTheKey) {
  Control c(MakeDeps());
  auto r = Run(c, Command(kGetEnv));
  ASSERT_NE(r, nullptr);
  auto env = r->GetMap("env");
  ASSERT_NE(env, nullptr);
  // "NOEQ" and the license are gone, "EMPTY" stays with an empty value, and the order is that of
  // the environment.
  EXPECT_EQ(env->KeyArray(), (std::vector<std::string>{"PATH", "TOKEN", "EMPTY"}));
  EXPECT_EQ(env->GetString("TOKEN"), "YWJj==");
}

TEST_F(ControlTest, SetConfigSavesTextsOfTheConfigMap) {
  Control c(MakeDeps());
  auto p = Command(kSetConfig);
  auto config = common::value::NewMapValue();
  config->PutString("logsink_enabled", "true");
  config->PutLong("number", 5);
  p->Put("config", config);
  ASSERT_NE(Run(c, std::move(p)), nullptr);
  // Here "config" is a text, not a map: the command is answered, but saved_ keeps its single
  // entry.
  auto other_type = Command(kSetConfig);
  other_type->PutString("config", "a=b");
  ASSERT_NE(Run(c, std::move(other_type)), nullptr);
  ASSERT_EQ(saved_.size(), 1u);
  // GetString gives an empty text for the number 5, so that is what gets saved for it.
  EXPECT_EQ(saved_[0],
            (std::map<std::string, std::string>{{"logsink_enabled", "true"}, {"number", ""}}));
}

TEST_F(ControlTest, ListsLogFilesWithSizes) {
  Control c(MakeDeps());
  auto r = Run(c, Command(kListLogs));
  ASSERT_NE(r, nullptr);
  auto files = r->GetMap("files");
  ASSERT_NE(files, nullptr);
  std::string logs = home_.path() + "/logs/";
  EXPECT_EQ(files->KeyArray(),
            (std::vector<std::string>{logs + "a.log", logs + "link", logs + "sub/b.log"}));
  // "one\ntwo\n" is 4 + 4 bytes. The link's size is left unchecked because it is the length of its
  // target path, which varies with the temporary directory.
  EXPECT_EQ(files->GetLong(logs + "a.log"), 8);
  EXPECT_EQ(files->GetLong(logs + "sub/b.log"), 5);
}

TEST_F(ControlTest, ReadsOnlyRegularFilesInsideTheLogDirectory) {
  Control c(MakeDeps());
  std::string h = home_.path();
  // A directory inside "logs" passes the prefix test and is refused only because it is not a
  // regular file.
  std::filesystem::create_directories(h + "/logs/dir");
  struct Case {
    std::string file;
    bool readable;
  } cases[] = {
      {h + "/logs/a.log", true},
      {h + "/logs/./sub/../a.log", true},
      {h + "/logs/../quorix.conf", false},
      {"/etc/passwd", false},
      {h + "/logs-other/f", false},
      {h + "/logsX/f", false},
      {h + "/logs/link", false},
      {h + "/logs/dir", false},
      {h + "/logs", false},
      {h + "/logs/missing", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.file);
    auto r = ReadFile(c, k.file, 0, 8000);
    ASSERT_NE(r, nullptr);
    if (k.readable) {
      EXPECT_EQ(r->GetString("text"), "one\ntwo\n");
      // The window of 8000 covers the whole 8-byte file, so there is no next position. Refusals
      // also give -1, so the text is what tells the two apart.
      EXPECT_EQ(r->GetLong("next"), -1);
    } else {
      EXPECT_EQ(r->GetLong("before"), 0);
      EXPECT_EQ(r->GetLong("next"), -1);
      // The refusal repeats the requested name but none of the file's content.
      EXPECT_EQ(r->GetString("text").find("secret"), std::string::npos);
      EXPECT_NE(r->GetString("text").find("not an available log file"), std::string::npos);
    }
  }
}

TEST_F(ControlTest, ReadWindowIsAtMost8000Bytes) {
  std::string line(99, 'x');
  std::string content;
  for (int i = 0; i < 200; ++i) content += line + "\n";
  WriteFile(home_.path() + "/logs/big.log", content);
  Control c(MakeDeps());
  auto r = ReadFile(c, home_.path() + "/logs/big.log", 0, 100000);
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetString("text").size(), 8000u);
  EXPECT_EQ(r->GetLong("next"), 8000);
  // The length -5 is clamped to 0, which reads one line; position 100 is the start of the second
  // line.
  auto negative = ReadFile(c, home_.path() + "/logs/big.log", 100, -5);
  ASSERT_NE(negative, nullptr);
  EXPECT_EQ(negative->GetString("text"), line + "\n");
}

TEST_F(ControlTest, LastLogAsksTheContainersOwnNamespace) {
  tests::support::CapturedLines lines;
  Control c(MakeDeps());
  c.OnNamespaceDetected("ns-a");
  c.OnContainerDetected("c1", "ns-a", "pod-a", "app");
  // "ns-b" is now the last namespace reported, so c1 would be asked for in the wrong one if that
  // took precedence over its own.
  c.OnNamespaceDetected("ns-b");
  c.OnContainerDetected("c2", "ns-b", "broken", "app");
  auto ask = [&](const char* id) {
    auto p = Command(kKubeCommand);
    p->PutString("cmd", "getLastLog");
    p->PutString("containerid", id);
    p->PutLong("taillines", 20);
    return Run(c, std::move(p));
  };
  auto r = ask("c1");
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->GetString("log"), "last line\n");
  ASSERT_EQ(tails_.size(), 1u);
  EXPECT_EQ(tails_[0].ns, "ns-a");
  EXPECT_EQ(tails_[0].pod, "pod-a");
  EXPECT_EQ(tails_[0].container, "app");
  EXPECT_EQ(tails_[0].tail_lines, 20);
  EXPECT_EQ(tails_[0].limit_bytes, 4 << 20);

  // "c2" is found but its log request fails; "unknown" fails at the lookup and never reaches
  // tail_log. That is why tails_ ends at 2 and not 3.
  for (const char* id : {"c2", "unknown"}) {
    SCOPED_TRACE(id);
    auto failed = ask(id);
    ASSERT_NE(failed, nullptr);
    EXPECT_FALSE(failed->Table().ContainsKey("log"));
  }
  EXPECT_NE(lines.Text().find("kubernetes cmd:getLastLog"), std::string::npos);
  EXPECT_NE(lines.Text().find("GetLastLog podname: broken"), std::string::npos);
  EXPECT_NE(lines.Text().find("kubernetes containerid:unknown not found"), std::string::npos);
  EXPECT_EQ(tails_.size(), 2u);

  // An unknown cmd still gets a reply, unlike an unknown command Id.
  auto other = Command(kKubeCommand);
  other->PutString("cmd", "restart");
  ASSERT_NE(Run(c, std::move(other)), nullptr);
}

TEST_F(ControlTest, ContainersUnseenForTenMinutesAreForgotten) {
  // The clock starts an hour past its epoch, where last_prune_ begins, so the first report already
  // scans. The second comes 11 minutes later, passes the one-minute gate and removes "old".
  auto now = std::chrono::steady_clock::time_point() + 1h;
  Deps deps = MakeDeps();
  deps.now = [&now] { return now; };
  Control c(std::move(deps));
  c.OnContainerDetected("old", "ns", "pod-old", "app");
  now += 11min;
  c.OnContainerDetected("new", "ns", "pod-new", "app");
  auto p = Command(kKubeCommand);
  p->PutString("cmd", "getLastLog");
  p->PutString("containerid", "old");
  // The command is answered all the same; the empty tails_ shows that the lookup failed.
  ASSERT_NE(Run(c, std::move(p)), nullptr);
  EXPECT_TRUE(tails_.empty());
}

TEST_F(ControlTest, OtherPacksAndCommandsGetNoReply) {
  Control c(MakeDeps());
  // No command has the Id 5.
  EXPECT_EQ(Run(c, Command(5)), nullptr);
  common::pack::TextPack text;
  c.Process(text);
  EXPECT_TRUE(replies_.empty());
}

TEST_F(ControlTest, QueueHoldsAHundredAndTheTaskAnswersThem) {
  Control c(MakeDeps());
  // The task is not started yet, so nothing leaves the queue and the 101st pack is dropped.
  for (int i = 0; i < 101; ++i) c.PackObserver(Command(kGetConfig));
  EXPECT_EQ(c.Queued(), 100u);
  c.Start();
  // The wait releases the mutex so that the send fake can record replies. The lock is declared
  // after c and so is released before c joins its task, which might otherwise be blocked in send.
  std::unique_lock lock(mu_);
  EXPECT_TRUE(sent_.wait_for(lock, 5s, [&] { return replies_.size() == 100; }));
}

}  // namespace
}  // namespace agent::control
