// diagtool as the operator meets it: the built program, its exit status, its output file and
// what reaches standard output and standard error.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/program/run_program.h"
#include "tests/support/tempdir/temp_dir.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using tests::support::Slurp;
using tests::support::TempDir;
using tests::support::program::Outcome;
using tests::support::program::RunProgram;

// A loopback port that nothing listens on (bound, then released).
int ClosedPort() {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ::bind(fd, reinterpret_cast<sockaddr*>(&a), len);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  ::close(fd);
  return ntohs(a.sin_port);
}

// One run in a fresh tree: the output directory "out" and file "out/d.out" come from the
// environment unless `env` names them again (a later entry wins).
struct DiagtoolRun {
  TempDir dir;
  std::string out_dir = dir.path() + "/out";
  std::string out_file = out_dir + "/d.out";
  Outcome outcome;

  Outcome& Go(const std::vector<std::string>& args, const std::vector<std::string>& env = {},
              mode_t umask = 022) {
    std::filesystem::create_directories(dir.path() + "/home/logs");
    tests::support::program::Options o;
    o.env = {"PATH=/usr/bin:/bin", "QUORIX_HOME=" + dir.path() + "/home",
             "OUT_PREFIX=" + out_dir, "OUT_FILE=" + out_file};
    // getenv takes the first entry of a name: put the case's own in front.
    o.env.insert(o.env.begin(), env.begin(), env.end());
    o.cwd = dir.path();
    o.umask = umask;
    auto r = RunProgram(QX_DIAGTOOL_BIN, args, o);
    EXPECT_TRUE(r.ok()) << r.error().Text();
    if (r.ok()) outcome = *r;
    return outcome;
  }
};

TEST(DiagtoolProgram, ExitStatusesAndWhereTheLinesGo) {
  struct Case {
    const char* name;
    std::vector<std::string> args;  // "@" stands for the run's directory
    std::vector<std::string> env;
    int status;
    bool header;        // the OUT_PREFIX line reached standard output and the file
    bool file_made;     // the output file exists afterwards
    std::string err;    // a text standard error holds; empty: nothing checked
  } cases[] = {
      {"no command", {}, {}, 0, true, true, ""},
      {"no such command word", {"Run"}, {}, 0, true, true, ""},
      {"help", {"-h"}, {}, 0, false, true, "Usage of diagtool:"},
      // The file is opened before the flags are parsed, so it exists even when they are wrong.
      {"undefined flag", {"-nosuch=1", "run"}, {}, 2, false, true,
       "flag provided but not defined: -nosuch"},
      {"value that does not parse", {"-confbasePort=abc"}, {}, 2, false, true,
       "invalid value \"abc\" for flag -confbasePort"},
      {"flag without its value", {"-containerId"}, {}, 2, false, true, "flag needs an argument"},
      {"output directory cannot be made", {"run"}, {"OUT_PREFIX=@/plain/sub"}, 2, false, false,
       "mkdir @/plain"},
      {"a peer check fails", {"-confbaseHost=127.0.0.1", "-confbasePort=PORT", "run"}, {}, 1,
       true, true, ""},
      {"output file full", {}, {"OUT_FILE=/dev/full"}, 1, true, false, "/dev/full"},
  };
  const std::string port = std::to_string(ClosedPort());
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    DiagtoolRun run;
    run.dir.Write("plain", "a file, not a directory");
    auto fill = [&](std::string s) {
      for (size_t at; (at = s.find('@')) != std::string::npos;) s.replace(at, 1, run.dir.path());
      if (size_t at = s.find("PORT"); at != std::string::npos) s.replace(at, 4, port);
      return s;
    };
    std::vector<std::string> args, env;
    for (const auto& a : c.args) args.push_back(fill(a));
    for (const auto& e : c.env) env.push_back(fill(e));
    const Outcome& o = run.Go(args, env);
    EXPECT_EQ(o.exit_status, c.status) << o.err;
    const std::string header = "OUT_PREFIX: ";
    EXPECT_EQ(o.out.find(header) != std::string::npos, c.header);
    EXPECT_EQ(std::filesystem::exists(run.out_file), c.file_made);
    if (c.file_made) {
      EXPECT_EQ(Slurp(run.out_file).find(header) != std::string::npos, c.header);
    }
    if (!c.err.empty()) {
      EXPECT_THAT(o.err, HasSubstr(fill(c.err)));
    }
  }
}

// Every line of the program goes to the file, then to standard output; a file that takes no
// line is said once on standard error.
TEST(DiagtoolProgram, FileAndStandardOutputHoldTheSameLines) {
  DiagtoolRun ok;
  const Outcome& o = ok.Go({"-confbaseHost=127.0.0.1", "-confbasePort=" + std::to_string(ClosedPort()), "run"});
  const std::string file = Slurp(ok.out_file);
  ASSERT_THAT(file, HasSubstr("= Status : PROBLEM"));
  EXPECT_THAT(o.out, HasSubstr(file));
  EXPECT_THAT(o.err, Not(HasSubstr("output file")));

  DiagtoolRun full;
  const Outcome& f = full.Go({"-confbaseHost=127.0.0.1", "-confbasePort=1", "run"},
                             {"OUT_FILE=/dev/full"});
  EXPECT_THAT(f.out, HasSubstr("= Status : PROBLEM"));
  EXPECT_EQ(f.err, "writing the output file /dev/full failed: No space left on device\n");
}

// The command line's outprefix and outfile change the first line only: the directory and file
// were opened from the environment before the flags were read.
TEST(DiagtoolProgram, OutputIsOpenedBeforeTheFlagsAndKeptPrivate) {
  DiagtoolRun run;
  const Outcome& o =
      run.Go({"-outprefix=" + run.dir.path() + "/other", "-outfile=" + run.dir.path() + "/o.out"},
             {}, /*umask=*/0);
  EXPECT_EQ(o.exit_status, 0);
  EXPECT_FALSE(std::filesystem::exists(run.dir.path() + "/other"));
  EXPECT_FALSE(std::filesystem::exists(run.dir.path() + "/o.out"));
  EXPECT_THAT(Slurp(run.out_file), HasSubstr("OUT_PREFIX: " + run.dir.path() + "/other  OUT_FILE: " +
                                             run.dir.path() + "/o.out\n"));
  struct stat st {};
  ASSERT_EQ(::stat(run.out_file.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat(run.out_dir.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

}  // namespace
