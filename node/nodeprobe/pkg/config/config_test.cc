/*
 * Drives a ConfigStore through loads, edits, deletions and bad files, then checks the path rules,
 * the settings table and the start-up printout. The fixture replaces the clock, the file path and
 * the logger, and leaves the reload task off, so a test runs each pass itself: write the file with
 * a chosen modification time, call Pass, then look at the record and the new log lines. Clock
 * steps matter twice, for the store's 3-second gate and for the 10 seconds in which the logger
 * holds back a repeated identifier. One test uses the real task, and the process-exit cases run in
 * child processes.
 */
#include "node/nodeprobe/pkg/config/config_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "node/nodeprobe/pkg/config/config.h"
#include "tests/support/logcapture/captured_lines.h"
#include "tests/support/tempdir/temp_dir.h"

namespace nodeprobe::config {
namespace {

namespace fs = std::filesystem;
using platform::format::LineWriter;
using tests::support::CapturedLines;
using tests::support::CapturedOutput;

using tests::support::TempDir;

// The modification time is set by hand because the store reloads only when its whole second
// differs; tests can so force or prevent a reload without sleeping.
void WriteFile(const std::string& path, const std::string& text, time_t mtime) {
  std::ofstream(path, std::ios::trunc) << text;
  struct timespec times[2] = {{mtime, 0}, {mtime, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
}

// A store on a file in a temporary directory, with a clock the test moves and a logger whose
// lines are captured.
class ConfigTest : public ::testing::Test {
 protected:
  ConfigTest() {
    util::Logger::Options lo;
    lo.home = dir_.path();
    lo.now = [this] { return now_.load(); };
    lo.writer = &writer_;
    logger_ = std::make_unique<util::Logger>(std::move(lo));
    // Lines reach the day's log file (and standard output), which Lines() reads.
    logger_->Start();
    // Settings fall back to environment variables of the same name, so values from the shell that
    // runs the tests would otherwise change the results.
    for (const char* key : {"debug", "host_path_prefix", "cycle", "log_sys_out", "QUORIX_CONFIG_HOME", "QUORIX_HOME",
                            "QUORIX_CONFIG", "NPBASE_REF"}) {
      ::unsetenv(key);
    }
  }
  ~ConfigTest() override {
    // The environment belongs to the whole process, so what one test sets must not reach the next.
    for (const char* key : {"debug", "host_path_prefix", "cycle", "log_sys_out", "NPBASE_REF"}) ::unsetenv(key);
  }

  std::unique_ptr<ConfigStore> MakeStore(std::string file = "") {
    ConfigStore::Options o;
    o.now = [this] { return now_.load(); };
    o.conf_file = [f = file.empty() ? conf() : file] { return f; };
    o.logger = logger_.get();
    // Without the task, passes run only on the test's own thread and at moments the test chooses.
    o.start_task = false;
    return std::make_unique<ConfigStore>(std::move(o));
  }
  // Moves the clock past the reload gate and runs one pass.
  void Pass(ConfigStore& store) {
    // Exactly one period is enough, since the gate refuses only times below the last check plus
    // 3000.
    now_ += 3000;
    store.Reload();
  }
  std::string conf() const { return dir_.path() + "/quorix.conf"; }
  // The log file's lines written since the last call.
  std::string Lines() {
    std::ifstream in(dir_.path() + "/logs/quorix-boot-20240105.log");
    std::stringstream s;
    s << in.rdbuf();
    std::string all = s.str();
    // The limit keeps substr from throwing if the text is shorter than what was read before.
    std::string fresh = all.substr(std::min(read_, all.size()));
    read_ = all.size();
    return fresh;
  }

  TempDir dir_;
  // The starting moment lies in the day named in the log file that Lines() opens. Tests move the
  // clock by seconds, which keeps them in that file.
  std::atomic<int64_t> now_{1'704'466'800'000};
  CapturedLines log_{tests::support::kOwnUndatedWriter};
  // Declared after log_, from which it is taken, and before logger_, which is therefore destroyed
  // first and does not outlive its writer.
  LineWriter& writer_ = log_.writer();
  std::unique_ptr<util::Logger> logger_;
  size_t read_ = 0;
};

TEST_F(ConfigTest, MissingFileIsCreatedAndDefaultsApply) {
  // Discards what the logger wrote when it started, so the next call returns only the store's
  // lines.
  Lines();
  auto store = MakeStore();
  auto c = store->Get();
  std::string lines = Lines();
  EXPECT_NE(lines.find("[QX212]("), std::string::npos) << lines;
  EXPECT_NE(lines.find(") config file not found " + conf() + "\n"), std::string::npos) << lines;
  EXPECT_NE(lines.find("[QX212-02]("), std::string::npos);
  EXPECT_NE(lines.find(") create file path " + conf() + "\n"), std::string::npos);
  EXPECT_NE(lines.find("[QX213]("), std::string::npos);
  EXPECT_NE(lines.find(")  Reload Config: " + conf() + "\n"), std::string::npos);
  EXPECT_TRUE(fs::exists(conf()));
  EXPECT_EQ(c->Port, "6801");
  EXPECT_EQ(c->Cycle, 5);
  EXPECT_EQ(c->HostPathPrefix, "/rootfs");
  EXPECT_EQ(c->PathSysBlock, "/sys/block");
  EXPECT_EQ(c->MasterAgentHost, kDefaultMasterAgentHost);
  EXPECT_EQ(c->ConfBaseAgentPort, 6800);
  EXPECT_TRUE(c->LogSysOut);
  EXPECT_EQ(c->CollectProcessPssTargetList.size(), 9u);
  EXPECT_EQ(c->CollectKubeNodeProcessMetricTargetList.back(), "kube-scheduler");
  // Level 1 is what Apply sets while debug is off.
  EXPECT_EQ(logger_->Level(), 1);
  Pass(*store);  // the created file is loaded now, silently
  EXPECT_EQ(Lines(), "");
  EXPECT_EQ(store->Get()->Port, "6801");
}

TEST_F(ConfigTest, FileWinsOverEnvironmentAndEmptyFileValuesFallToDefaults) {
  ::setenv("debug", "false", 1);
  ::setenv("host_path_prefix", "/from-env", 1);
  ::setenv("cycle", "9", 1);
  // Three lookups in one file: debug is present and beats the environment, host_path_prefix is
  // present but empty and so skips the environment for the default, and cycle is absent and takes
  // 9 from the environment. Outer spaces of a value are trimmed, while the one inside "kube
  // config" stays.
  WriteFile(conf(), "debug=true\nhost_path_prefix=\nkube_config_path =   /a/kube config  \n", 1000);
  auto store = MakeStore();
  auto c = store->Get();
  EXPECT_TRUE(c->Debug);
  EXPECT_EQ(logger_->Level(), 0);
  EXPECT_EQ(c->HostPathPrefix, "/rootfs");
  EXPECT_EQ(c->Cycle, 9);
  EXPECT_EQ(c->KubeConfigPath, "/a/kube config");
}

TEST_F(ConfigTest, EnvironmentAloneSetsDebug) {
  ::setenv("debug", "true", 1);
  // No file exists here, so the value comes from a lookup with an empty key set.
  auto store = MakeStore();
  EXPECT_TRUE(store->Get()->Debug);
  EXPECT_EQ(logger_->Level(), 0);
}

TEST_F(ConfigTest, ValuesThatDoNotParseKeepTheirDefaults) {
  // The default is 5, so a 5 here means the text was refused: "1.5" is not cut to 1, and
  // 2147483648 is one above the largest int32_t. The smallest, -2147483648, still parses, and " 8
  // " is trimmed first.
  struct Case {
    const char* cycle;
    int32_t want;
  } ints[] = {{"+7", 7}, {"-3", -3}, {"1.5", 5}, {"abc", 5}, {"2147483648", 5}, {"-2147483648", -2147483648},
              {"2147483647", 2147483647}, {"", 5}, {"+", 5}, {" 8 ", 8}};
  // Raised before each later write, since a repeated second would make the pass skip the file.
  time_t mtime = 1000;
  auto store = MakeStore();
  WriteFile(conf(), "", mtime);
  store->Get();
  for (const auto& c : ints) {
    SCOPED_TRACE(c.cycle);
    WriteFile(conf(), std::string("cycle=") + c.cycle + "\n", ++mtime);
    Pass(*store);
    EXPECT_EQ(store->Get()->Cycle, c.want);
  }
  // The default of debug is false, so "yes", "on" and "tRUE" give false because they do not parse.
  struct BoolCase {
    const char* text;
    bool want;
  } bools[] = {{"T", true}, {"True", true}, {"1", true}, {"yes", false}, {"on", false}, {"TRUE", true}, {"tRUE", false}};
  for (const auto& c : bools) {
    SCOPED_TRACE(c.text);
    WriteFile(conf(), std::string("debug=") + c.text + "\n", ++mtime);
    Pass(*store);
    EXPECT_EQ(store->Get()->Debug, c.want);
  }
  // Only the value as a whole is trimmed: " b" keeps its space, and the two adjacent commas leave
  // an empty element.
  WriteFile(conf(), "collect_process_pss_target_list=a, b,,c\n", ++mtime);
  Pass(*store);
  EXPECT_EQ(store->Get()->CollectProcessPssTargetList, (std::vector<std::string>{"a", " b", "", "c"}));
}

TEST_F(ConfigTest, ReferencesExpandToKeysThenEnvironment) {
  ::setenv("NPBASE_REF", "/env", 1);
  // "base" is not a setting, yet other values can refer to it because references are resolved
  // against the file's keys. A name found in neither place expands to nothing, which leaves "x".
  WriteFile(conf(),
            "base=/opt\nquorix_java_agent_path=${base}/java\nquorix_go_agent_path=${NPBASE_REF}/go\n"
            "quorix_php_agent_path=${NPBASE_UNSET_REF}x\n",
            1000);
  auto store = MakeStore();
  auto c = store->Get();
  EXPECT_EQ(c->QuorixJavaAgentPath, "/opt/java");
  EXPECT_EQ(c->QuorixGoAgentPath, "/env/go");
  EXPECT_EQ(c->QuorixPhpAgentPath, "x");
}

TEST_F(ConfigTest, ReloadsOnlyWhenTheModificationSecondChanges) {
  WriteFile(conf(), "port=1\n", 1000);
  auto store = MakeStore();
  EXPECT_EQ(store->Get()->Port, "1");
  // New content but the same second, so the pass must leave port at 1.
  WriteFile(conf(), "port=2\n", 1000);
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "1");
  now_ += 1000;  // inside the 3 s gate: no pass
  WriteFile(conf(), "port=3\n", 1001);
  // The last check was at 3000 ms after the start and the clock is now at 4000, below the 6000
  // needed. The next Pass moves it to 7000 and loads the file.
  store->Reload();
  EXPECT_EQ(store->Get()->Port, "1");
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "3");
}

TEST_F(ConfigTest, DeletedFileBringsDefaultsBackWithoutRecreatingIt) {
  WriteFile(conf(), "port=1\n", 1000);
  auto store = MakeStore();
  store->Get();
  Lines();
  fs::remove(conf());
  // The recorded time is 1000, neither -1 nor 0, so the pass restores the defaults and does not
  // create the file.
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "6801");
  EXPECT_FALSE(fs::exists(conf()));
  std::string lines = Lines();
  EXPECT_NE(lines.find("[QX213]("), std::string::npos);
  EXPECT_EQ(lines.find("QX212"), std::string::npos);
  // Moves beyond the logger's 10 seconds, so the empty output below means that nothing was logged,
  // not that a repeat was held back.
  now_ += 11'000;
  Pass(*store);
  EXPECT_EQ(Lines(), "");
  WriteFile(conf(), "port=4\n", 2000);
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "4");
}

TEST_F(ConfigTest, AFileThatCannotBeCreatedIsRetriedEachPass) {
  std::string missing = dir_.path() + "/missing";  // creation fails even for root
  auto store = MakeStore(missing + "/quorix.conf");
  EXPECT_EQ(store->Get()->Port, "6801");
  std::string lines = Lines();
  EXPECT_NE(lines.find("[QX212]("), std::string::npos);
  EXPECT_NE(lines.find(") create file error open " + missing + "/quorix.conf: no such file or directory\n"), std::string::npos)
      << lines;
  Pass(*store);  // 3 s later: both identifiers are still inside their 10 s
  EXPECT_EQ(Lines(), "");
  // This pass runs 14 seconds after the first messages, so the logger prints the identifiers
  // again. Their return shows that the creation was attempted once more.
  now_ += 8000;
  Pass(*store);
  lines = Lines();
  EXPECT_NE(lines.find("[QX212]("), std::string::npos);
  EXPECT_NE(lines.find("[QX212-01]("), std::string::npos);
}

TEST_F(ConfigTest, ABadFileLaterIsLoggedAndTheRecordStays) {
  WriteFile(conf(), "port=1\n", 1000);
  auto store = MakeStore();
  store->Get();
  // The time must differ from the first write's, or the broken file would not be read at all.
  WriteFile(conf(), "port=${unclosed\n", 1001);
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "1");
  EXPECT_NE(Lines().find(") malformed expression in \"port = ${unclosed\"\n"), std::string::npos);
  // Unreadable even for root: a directory where the file was.
  fs::remove(conf());
  fs::create_directory(conf());
  // The new directory's time differs from 1001, so a load is attempted and fails. Its message
  // falls within 10 seconds of the previous QX211 and does not appear.
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "1");
  // With the step in Pass, 13 seconds go by, so a second attempt would be logged again; silence
  // shows there was none.
  now_ += 10'000;
  std::string lines;
  Pass(*store);
  lines = Lines();
  EXPECT_EQ(lines, "");  // same modification time: not tried again
  fs::remove(conf());
  WriteFile(conf(), "port=5\n", 3000);
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "5");
}

TEST_F(ConfigTest, AFileOverOneMebibyteIsRefusedAndTheRecordStays) {
  WriteFile(conf(), "port=1\n", 1000);
  auto store = MakeStore();
  store->Get();
  // The size is 7 bytes for the first line, 1 for "#", 2097152 for the filler and 1 for the last
  // newline: 2097161, the number expected in the message. The port line is valid, so a port still
  // at 1 shows that no part of the file was applied.
  WriteFile(conf(), "port=2\n#" + std::string(2 << 20, 'x') + "\n", 1001);
  Pass(*store);
  EXPECT_EQ(store->Get()->Port, "1");
  const std::string lines = Lines();
  EXPECT_NE(lines.find("[QX211 Recover]"), std::string::npos) << lines;
  EXPECT_NE(lines.find(": file of 2097161 bytes is larger than the limit of 1048576 bytes, not read\n"),
            std::string::npos)
      << lines;
}

TEST_F(ConfigTest, ABadFileAtStartUpEndsTheProcess) {
  // The two keys refer to each other, so expansion cannot finish and the load fails.
  WriteFile(conf(), "a=${b}\nb=${a}\n", 1000);
  auto store = MakeStore();
  // The first Get runs in a child process, where the failed load calls std::_Exit(1); the test
  // process itself goes on.
  EXPECT_EXIT(store->Get(), ::testing::ExitedWithCode(1), "");
}

TEST_F(ConfigTest, LogSysOutCallsTheLoggerOnlyOnChange) {
  auto none = std::make_shared<CapturedOutput>();
  writer_.SetOutput({none->out()});  // marks "no call yet"
  ::setenv("log_sys_out", "false", 1);
  WriteFile(conf(), "", 1000);
  auto store = MakeStore();
  EXPECT_FALSE(store->Get()->LogSysOut);
  // A configured false equals the state assumed before the first apply, so the logger was not
  // called and the marker is still in place.
  EXPECT_EQ(writer_.Outputs()[0], none->out());
  WriteFile(conf(), "log_sys_out=true\n", 1001);
  Pass(*store);
  // Changing to true makes the logger set its outputs: log file and standard output.
  EXPECT_EQ(writer_.Outputs().size(), 2u);
  WriteFile(conf(), "log_sys_out=false\n", 1002);
  Pass(*store);
  EXPECT_EQ(writer_.Outputs().size(), 1u);
  // Back to one output, and it is not the marker, so the logger was called for this change as
  // well.
  EXPECT_NE(writer_.Outputs()[0], none->out());
}

TEST_F(ConfigTest, StoredCgroupModeLastsUntilTheNextApply) {
  WriteFile(conf(), "port=1\n", 1000);
  auto store = MakeStore();
  store->Get();
  // The runtime is stored next to the cgroup mode to show the difference: a reload keeps the first
  // and replaces the second.
  util::RuntimeDetection rt{true, false, false, "docker"};
  store->SetRuntime(rt);
  store->SetCgroupVersion("unified");
  auto held = store->Get();
  EXPECT_EQ(held->CgroupVersion, "unified");
  WriteFile(conf(), "port=2\n", 1001);
  Pass(*store);
  auto c = store->Get();
  // The file does not configure a mode, so the reload returns the field to empty, while Publish
  // carries the runtime fields over.
  EXPECT_EQ(c->CgroupVersion, "");
  EXPECT_EQ(c->Runtime, "docker");
  EXPECT_TRUE(c->IsRuntimeDocker);
  EXPECT_EQ(held->Port, "1");  // a held record never changes
}

TEST_F(ConfigTest, ObserversRunAfterEachLoadAndAFailureIsContained) {
  WriteFile(conf(), "", 1000);
  auto store = MakeStore();
  int runs = 0;
  // Registered before the first Get so that it also counts the initial load. The file has to exist
  // for that, because a missing file runs no observers.
  store->AddObserver([&] { ++runs; });
  store->Get();
  EXPECT_EQ(runs, 1);
  // Registered second, so the counting observer still runs before the exception ends the round.
  store->AddObserver([] { throw std::runtime_error("observer broke"); });
  WriteFile(conf(), "port=2\n", 1001);
  Pass(*store);
  EXPECT_EQ(runs, 2);
  // The logger puts no space between its text arguments, hence "Recoverobserver".
  EXPECT_NE(Lines().find(")  Recoverobserver broke\n"), std::string::npos);
}

TEST_F(ConfigTest, ReloadTaskPicksUpChangesWithAShortPeriod) {
  ConfigStore::Options o;
  // The clock is not replaced here, so 20 ms of real time serves as both the pause of the task and
  // the gate of the pass.
  o.reload_period = std::chrono::milliseconds(20);
  o.conf_file = [f = conf()] { return f; };
  o.logger = logger_.get();
  // A local store is destroyed before the fixture's members, so its task has ended before the
  // logger goes away.
  ConfigStore store(std::move(o));
  WriteFile(conf(), "port=1\n", 1000);
  EXPECT_EQ(store.Get()->Port, "1");
  WriteFile(conf(), "port=2\n", 1001);
  // Waits at most about 2 seconds (200 steps of 10 ms) and stops as soon as the change is seen.
  for (int i = 0; i < 200 && store.Get()->Port != "2"; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(store.Get()->Port, "2");
}

TEST(GetConfFile, FollowsTheEnvironment) {
  struct Case {
    const char* config_home;
    const char* home;
    const char* name;
    const char* want;
  } cases[] = {
      {"/etc/agent", nullptr, nullptr, "/etc/agent/quorix.conf"},
      {"/etc/agent", "/qh", "x.conf", "/etc/agent/x.conf"},
      {nullptr, "/qh", nullptr, "/qh/quorix.conf"},
      {nullptr, nullptr, nullptr, "quorix.conf"},
      {nullptr, nullptr, "/abs/name.conf", "abs/name.conf"},
      {"a//b/./c", nullptr, nullptr, "a/b/c/quorix.conf"},
  };
  // A null entry unsets the variable, so nothing from the previous case remains.
  auto set = [](const char* name, const char* v) { v ? ::setenv(name, v, 1) : ::unsetenv(name); };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.want);
    set("QUORIX_CONFIG_HOME", c.config_home);
    set("QUORIX_HOME", c.home);
    set("QUORIX_CONFIG", c.name);
    EXPECT_EQ(GetConfFile(), c.want);
  }
  for (const char* n : {"QUORIX_CONFIG_HOME", "QUORIX_HOME", "QUORIX_CONFIG"}) ::unsetenv(n);
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof(cwd)), nullptr);
  // With all three variables unset the path is relative, so the working directory is put in front.
  EXPECT_EQ(GetConfFilePath(), std::string(cwd) + "/quorix.conf");
  ::setenv("QUORIX_CONFIG_HOME", "/etc/agent", 1);
  EXPECT_EQ(GetConfFilePath(), "/etc/agent/quorix.conf");
  ::unsetenv("QUORIX_CONFIG_HOME");
}

// A row may have a key without a label or a label without a key, so the two totals count different
// sets of rows even though both are 35.
TEST(Settings, EveryKeyOnceAndEveryPrintLineOnce) {
  std::set<std::string> keys;
  std::set<std::string> labels;
  size_t printed = 0;
  for (const Setting& s : Settings()) {
    if (s.key != nullptr) {
      EXPECT_TRUE(keys.insert(s.key).second) << s.key;
    }
    if (s.label != nullptr) {
      EXPECT_TRUE(labels.insert(s.label).second) << s.label;
      ++printed;
    }
  }
  EXPECT_EQ(keys.size(), 35u);
  EXPECT_EQ(printed, 35u);
}

TEST(SettingLines, PrintTheDefaultsInOrder) {
  Config c;
  // Get is not called on this store, so it creates no file and starts no task. It serves only to
  // split the default lists through a key that is not set.
  ConfigStore store(ConfigStore::Options{});
  EXPECT_EQ(c.CollectProcessPssTargetList, store.getList("npbase-unset", kDefaultPssTargets));
  EXPECT_EQ(c.CollectKubeNodeProcessMetricTargetList, store.getList("npbase-unset", kDefaultNodeProcessTargets));
  // Short values replace the long defaults to keep the expected text readable; the list also shows
  // its printed form, with brackets and spaces.
  c.MasterAgentHost = "m";
  c.ConfBaseAgentHost = "m";
  c.CollectKubeNodeProcessMetricTargetList = {"kubelet", "containerd"};
  c.Runtime = "unknown";
  std::string want =
      "-DEBUG: false\n-DebugPprofEnabled: false\n-Runtime: unknown\n-HostPathPrefix: /rootfs\n-KubeConfigPath: \n"
      "-KubeMasterUrl: \n-MasterAgentHost: m\n-MasterAgentPort: 6600\n-ConfBaseAgentHost: m\n-ConfBaseAgentPort: 6800\n"
      "-VERSION: \n-PORT: 6801\n-CYCLE: 5s\n-ConfFilePath: /w/quorix.conf\n-Test: false\n-TestContainerId: \n"
      "-LogSysOut: true\n-InjectContainerIdToApmAgentEnabled: true\n-UseCachedMountPointEnabled: false\n"
      "-CollectVolumeDetailEnabled: true\n-CollectNfsDiskEnabled: true\n-CollectProcessIO: false\n"
      "-CollectProcessFD: true\n-CollectKubeNodeProcessMetricEnabled: true\n"
      "-CollectKubeNodeProcessMetricTargetList: [kubelet containerd]\n-InspectQuorixAgentPathFromProc: true\n"
      "-DefaultJavaAgentPath: \n-DefaultPythonAgentPath: \n-DefaultPhpAgentPath: \n-DefaultGoAgentPath: \n"
      "-DefaultDotnetAgentPath: \n-ExecutableJavaPath: \n-IsRuntimeDocker: false\n-IsRuntimeContainerd: false\n"
      "-IsRuntimeCrio: false\n";
  EXPECT_EQ(SettingLines(c, "/w/quorix.conf"), want);
}

// The start-up code in an empty directory, in a child process: banner, 35 setting lines for the
// defaults, the "=" line, and a new ./quorix.conf.
TEST(StartUp, PrintsBannerSettingsAndRuleInAnEmptyDirectory) {
  TempDir dir;
  std::string out_path = dir.path() + "/out.txt";
  // The child process keeps the changed directory, the environment and the process-wide store with
  // its reload task away from the other tests. It closes the output before std::_Exit, which need
  // not flush it.
  EXPECT_EXIT(
      {
        for (const char* n : {"QUORIX_CONFIG_HOME", "QUORIX_HOME", "QUORIX_CONFIG", "log_sys_out"}) ::unsetenv(n);
        if (::chdir(dir.path().c_str()) != 0) std::_Exit(2);
        std::FILE* out = std::fopen(out_path.c_str(), "w");
        StartUp(out);
        std::fclose(out);
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  EXPECT_TRUE(fs::exists(dir.path() + "/quorix.conf"));
  std::ifstream in(out_path);
  std::stringstream s;
  s << in.rdbuf();
  std::string text = s.str();
  ASSERT_TRUE(text.starts_with(Banner())) << text;
  text = text.substr(Banner().size());
  std::vector<std::string> lines;
  std::istringstream split(text);
  for (std::string line; std::getline(split, line);) lines.push_back(line);
  // The 35 setting lines and the closing rule remain once the banner is cut off.
  ASSERT_EQ(lines.size(), 36u) << text;
  // Only the label is compared, because the detected runtime depends on the machine.
  EXPECT_EQ(lines[2].substr(0, 10), "-Runtime: ");
  // The printed path starts with what getcwd returns, which has symbolic links resolved, so the
  // temporary directory is made canonical before comparing.
  EXPECT_EQ(lines[13], "-ConfFilePath: " + fs::canonical(dir.path()).string() + "/quorix.conf");
  EXPECT_EQ(lines[24],
            "-CollectKubeNodeProcessMetricTargetList: [kubelet containerd dockerd crio coredns kube-proxy "
            "aws-k8s-agent kube-apiserver etcd kube-controller kube-scheduler]");
  EXPECT_EQ(lines[35], std::string(91, '='));
  for (size_t i = 0; i < 35; ++i) EXPECT_EQ(lines[i][0], '-') << lines[i];
}

}  // namespace
}  // namespace nodeprobe::config
