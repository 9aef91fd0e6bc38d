#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>

#include "platform/os/ipc/NamedObjects.h"
#include "plugins/ztopAutoLaunch/LaunchCommandLine.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZtrunOutput.h"
#include "ztLib/TaskEnvironment.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using Keys = std::map<std::string, std::string>;

std::string joined(const std::vector<std::string>& args) {
  std::string out;
  for (const auto& a : args) out += "[" + a + "]";
  return out;
}

TEST(LaunchCommandLine, SplitTable) {
  static const struct {
    const char* text;
    const char* want;
  } kCases[] = {
      {"a b\tc", "[a][b][c]"},
      {"\"a b\" c", "[a b][c]"},
      {"a\"b c\"d", "[ab cd]"},
      {"a\\\"b", "[a\"b]"},
      {"a\\\\\"b c\"", "[a\\b c]"},
      {"a\\\\b", "[a\\\\b]"},
      {"\"a\"\"b\"", "[a\"b]"},
      {"  ", ""},
      {"\"\"", "[]"},
  };
  for (const auto& c : kCases) EXPECT_EQ(joined(splitCommandLine(c.text)), c.want) << c.text;
}

TEST(LaunchCommandLine, ValuesStayOneArgumentEach) {
  // Names a Linux folder may have: blanks, quotes, a trailing backslash.
  CTaskEnvironment env("T", 1);
  env.SetFileVariables("/in/x\\", "FILENEW", "/in/x\\/a \"quoted\" name.txt", 2);
  static const struct {
    const char* param;
    const char* want;
  } kCases[] = {
      {"\"%ZT_FILE_N%\" -x", "[a \"quoted\" name.txt][-x]"},
      {"%ZT_FILE_N%", "[a][\"quoted\"][name.txt]"},
      {"\"%ZT_DIR%\" %ZT_REASON%", "[/in/x\\][FILENEW]"},
      {"-o\"%ZT_DIR%\"%ZT_CUREVT%", "[-o/in/x\\2]"},
      {"%ZT_UNKNOWN% 100%", "[%ZT_UNKNOWN%][100%]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(joined(splitCommandLine(expandParameters(c.param, env))), c.want) << c.param;
  }
}

TEST(LaunchCommandLine, BackslashesCountAcrossTheEdgesOfValues) {
  // A folder ending in a backslash and a name that would close the quotes:
  // what a value brings next to another value, or next to the template's own
  // backslash, never opens or closes a quote.
  CTaskEnvironment env("T", 1);
  env.SetFileVariables("/in/d\\", "FILENEW", "/in/d\\/\" -rf x \"y", 2);
  static const struct {
    const char* param;
    const char* want;
  } kCases[] = {
      {"\"%ZT_DIR%%ZT_FILE_N%\"", "[/in/d\\\" -rf x \"y]"},
      // ZT_OFILE_N is empty outside renames.
      {"\"%ZT_DIR%%ZT_OFILE_N%\" next", "[/in/d\\][next]"},
      {"\"\\%ZT_FILE_N%\"", "[\\\" -rf x \"y]"},
      {"\"%ZT_DIR%\\\"\"", "[/in/d\\\"]"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(joined(splitCommandLine(expandParameters(c.param, env))), c.want) << c.param;
  }
}

class LaunchPluginTest : public ::testing::Test {
 protected:
  LaunchPluginTest() : h_(test::pluginPath("ztopAutoLaunch")) {}
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    dir_ = h_.installation().root() / "work dir";
    fs::create_directories(dir_);
  }
  std::string script(const std::string& name, const std::string& body) {
    const fs::path p = dir_ / name;
    test::writeFile(p, "#!/bin/sh\n" + body);
    fs::permissions(p, fs::perms::owner_all);
    return p.string();
  }
  int load(Keys keys, const std::string& experimental = "") {
    if (!keys.count("workdir")) keys["workdir"] = dir_.string();
    if (!keys.count("extradelayenabled")) keys["extradelayenabled"] = "0";
    return h_.load(keys, experimental.empty() ? "" : "[ZentorraExperimental]\r\n" + experimental);
  }
  int fire(const std::string& name = "f.txt") {
    return h_.event(kEventFileNew, dir_.string(), (dir_ / name).string());
  }

  test::PluginHarness h_;
  fs::path dir_;
};

TEST_F(LaunchPluginTest, LoadChecks) {
  const std::string prog = script("p.sh", "exit 0\n");
  test::writeFile(dir_ / "doc.txt", "text");
  static const struct {
    Keys keys;
    const char* error;
  } kCases[] = {
      {{{"exe", "/no/such"}, {"workdir", "/no/such/dir"}}, "Invalid working directory"},
      {{{"exe", "sh"}}, "Invalid program (not found)"},
      {{{"exe", "/no/such"}}, "Invalid program (not found)"},
      {{{"exe", (dir_ / "doc.txt").string()}}, "Invalid program (not a program)"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(load(c.keys), -1) << c.error;
    EXPECT_EQ(h_.errorMessage(), c.error);
  }
  EXPECT_EQ(load({{"exe", prog}}), 0);

  // Gone after the load: the event fails with the system's text.
  fs::remove(prog);
  EXPECT_EQ(fire(), -1);
  EXPECT_EQ(h_.errorMessage(),
            "Error Code: 2\nDescription: The system cannot find the file specified.\n");
  EXPECT_EQ(h_.countNotes(0, "Error Code: 2%"), 1) << h_.eventNotes();

  // A relative name is the program beside the host's folder, wherever the
  // program starts.
  const fs::path here = fs::current_path();
  fs::current_path(h_.installation().root());
  const std::string relative = script("rel.sh", "exit 0\n");
  EXPECT_EQ(load({{"exe", fs::relative(relative).string()}, {"workdir", "/"}}), 0);
  fs::current_path(here);
  EXPECT_EQ(fire(), 0) << h_.errorMessage();
}

TEST_F(LaunchPluginTest, ArgumentsEnvironmentWorkingFolderAndWaiting) {
  const std::string out = (dir_ / "out.txt").string();
  const std::string prog = script(
      "args.sh", "for a in \"$@\"; do printf '[%s]' \"$a\" >> '" + out +
                     "'; done\n"
                     "printf '\\n%s|%s|%s\\n' \"$ZT_REASON\" \"$ZT_FILE_N\" \"$ZT_CONFIG\" >> '" +
                     out + "'\npwd -P >> '" + out + "'\n");
  ASSERT_EQ(load({{"exe", prog}, {"param", "a~!@b c~!@ \"d e\" 'x' ~!@%ZT_FILE_N%~!@"}}), 0);
  const std::string name = "a \"b\" $(c).txt";
  EXPECT_EQ(fire(name), 0);
  EXPECT_EQ(test::readFile(out), "[ab c][d e]['x'][" + name + "]\nFILENEW|" + name + "|" +
                                     h_.installation().task() + "\n" +
                                     fs::canonical(dir_).string() + "\n");
  EXPECT_EQ(h_.eventNotes(2),
            "I:Starting program with parameters: a\"b c\" \"d e\" 'x' \"a \\\"b\\\" $(c).txt\"\n"
            "I:Waiting for application\nI:Done waiting");
}

// A QUIET event has no file, but the history recorded it: the program gets
// its number like that of any other event.
TEST_F(LaunchPluginTest, AQuietEventCarriesItsEventNumber) {
  const std::string out = (dir_ / "quiet.txt").string();
  const std::string prog =
      script("quiet.sh",
             "printf '%s|%s|%s|%s' \"$ZT_REASON\" \"$ZT_CUREVT\" \"$1\" \"${ZT_FILE-unset}\" > '" +
                 out + "'\n");
  ASSERT_EQ(load({{"exe", prog}, {"param", "%ZT_CUREVT%"}}), 0);
  ASSERT_EQ(h_.event(kEventQuiet, dir_.string(), dir_.string()), 0) << h_.errorMessage();
  const std::string id = std::to_string(getCurrentEventNumber());
  ASSERT_NE(id, "-1");
  EXPECT_EQ(test::readFile(out), "QUIET|" + id + "|" + id + "|");
}

TEST_F(LaunchPluginTest, NoWaitMeansNoWaiting) {
  // Off the test's output, which ctest reads to its end.
  const std::string prog = script("slow.sh", "exec >/dev/null 2>&1\nsleep 30\n");
  ASSERT_EQ(load({{"exe", prog}, {"wait", "2"}}), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fire(), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(h_.countNotes(2, "Waiting for application"), 0);
}

TEST_F(LaunchPluginTest, LongWaitsAreNotCutShort) {
  // Seconds that overflow 32 bits of milliseconds (to 704 ms and to 0 ms).
  for (const char* seconds : {"4294968", "536870912"}) {
    const std::string prog = script("short.sh", "sleep 1\n");
    ASSERT_EQ(load({{"exe", prog}, {"killseconds", seconds}}), 0);
    EXPECT_EQ(fire(), 0);
    EXPECT_EQ(h_.countNotes(2, "Program took too long%"), 0) << seconds << "\n" << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(2, "Done waiting"), 1) << seconds << "\n" << h_.eventNotes();
  }
}

TEST_F(LaunchPluginTest, OverstayingProgramIsAskedThenEndedWithItsGroup) {
  const fs::path pidFile = dir_ / "pid";
  const std::string stubborn =
      script("stubborn.sh", "trap '' TERM\nsleep 30 &\necho $! > '" + pidFile.string() +
                                "'\nwhile :; do sleep 1; done\n");
  ASSERT_EQ(load({{"exe", stubborn}, {"killseconds", "1"}}), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(fire(), 0);
  // One second, the grace after the request, and the kill; the program itself never ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ(h_.countNotes(2, "Program took too long. Sending close request"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "Close request was ignored. Terminating application"), 1);
  const int grandchild = std::stoi(test::readFile(pidFile));
  EXPECT_TRUE(test::eventually([&] { return ::kill(grandchild, 0) != 0; }));

  // One that honours the request ends with it; killseconds 0 asks at once.
  // The program is the sleep itself: a shell would leave it behind, holding
  // the test's output open.
  const std::string polite = script("polite.sh", "exec sleep 30\n");
  ASSERT_EQ(load({{"exe", polite}, {"killseconds", "0"}}), 0);
  EXPECT_EQ(fire(), 0);
  EXPECT_EQ(h_.countNotes(2, "Program took too long. Sending close request"), 1);
  EXPECT_EQ(h_.countNotes(2, "Close request was ignored. Terminating application"), 0);
}

TEST_F(LaunchPluginTest, QuitEndsTheDelayAndTheWaitAtOnce) {
  auto quit =
      os::Event::create("ztLaunchTestQuit" + std::to_string(getpid()), true, false, nullptr);
  ASSERT_TRUE(quit);
  setGlobalQuitHandle(toEventHandle(quit.get()));
  const fs::path pidFile = dir_ / "pid";
  const std::string prog =
      script("long.sh", "exec >/dev/null 2>&1\necho $$ > '" + pidFile.string() + "'\nsleep 1\n");
  static const struct {
    const char* delay;
    const char* wait;
  } kCases[] = {{"1", "0"}, {"0", "1"}};
  for (const auto& c : kCases) {
    fs::remove(pidFile);
    quit->reset();
    ASSERT_EQ(load({{"exe", prog},
                    {"extradelayenabled", c.delay},
                    {"extradelay", "30"},
                    {"wait", c.wait},
                    {"killseconds", "30"}}),
              0);
    std::thread setter([&] {
      test::eventually([&] { return fs::exists(pidFile) && fs::file_size(pidFile) > 0; });
      quit->set();
    });
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(fire(), 0) << c.delay;
    // Far less than the 30 s of the delay or the wait.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << c.delay;
    setter.join();
    // The program goes on, and is reaped when it ends: no zombie stays.
    const int pid = std::stoi(test::readFile(pidFile));
    EXPECT_TRUE(test::eventually([&] { return ::kill(pid, 0) != 0; })) << c.delay;
  }
  setGlobalQuitHandle(nullptr);
}

TEST_F(LaunchPluginTest, PriorityFromTheTaskOptions) {
  const std::string out = (dir_ / "nice.txt").string();
  static const struct {
    const char* experimental;
    const char* nice;
    bool needsRoot;
  } kCases[] = {
      // nice and scheduling policy (5: idle); null: the test's own nice,
      // which a normal priority keeps (the suite may run under nice)
      {"ProcessPriority=idle\r\n", "19 5", false},
      {"Other=1\r\nPROCESSPRIORITY=Unknown\r\n", nullptr, false},
      {"ProcessPriority=normal\r\n", nullptr, false},
      {"processpriority=High\r\n", "-10 0", true},
  };
  const std::string inherited = std::to_string(getpriority(PRIO_PROCESS, 0)) + " 0";
  for (const auto& c : kCases) {
    if (c.needsRoot && !test::runsAsRoot()) continue;
    const std::string want = c.nice ? std::string(c.nice) : inherited;
    // The plug-in sets the priority once the program runs: it reads its own
    // once that has come (or after 5 s).
    const std::string stat = "$(cut -d' ' -f19,41 /proc/$$/stat)";
    const std::string prog =
        script("nice.sh", "i=0\nwhile [ \"" + stat + "\" != '" + want +
                              "' ] && [ $i -lt 500 ]; do sleep 0.01; i=$((i+1)); done\necho \"" +
                              stat + "\" > '" + out + "'\n");
    ASSERT_EQ(load({{"exe", prog}}, c.experimental), 0);
    ASSERT_EQ(fire(), 0);
    EXPECT_EQ(test::readFile(out), want + "\n") << c.experimental;
  }
}

// The shipped demo, run by the staged ztrun: each new file gets its line.
TEST(LaunchDemo, EachNewFileStartsTheProgram) {
  test::TempDir root;
  const fs::path demo = root.path() / "launch demo";
  std::string out;
  ASSERT_EQ(0, test::runCapturingOutput({"bash", (test::sourceDir() / "scripts" / "demo").string(),
                                         "--setup", demo.string(), "launch"},
                                        out))
      << out;
  const std::string in = (demo / "in").string();
  test::PipedChild host(
      {(test::stageDir() / "ztrun").string(), "--config-dir", (demo / "config").string(), "launch"},
      {"LD_LIBRARY_PATH=" + test::stageDir().string(),
       // Its task's objects are named after the task: this test's own.
       "ZT_OBJECT_NAMESPACE=launchdemo" + std::to_string(::getpid())});
  bool watching = false;
  for (int i = 0; i < 10 && !watching; ++i)
    watching = test::nextZtrunLine(host) == "Watching " + in;
  ASSERT_TRUE(watching);
  test::writeFile(demo / "in" / "it's a \"test\".txt", "x");
  EXPECT_EQ("FILENEW " + in + "/it's a \"test\".txt done", test::nextZtrunLine(host));
  const std::string line = test::readFile(demo / "out" / "launched.txt");
  EXPECT_NE(line.find(" started for " + in + "/it's a \"test\".txt\n"), std::string::npos) << line;
  EXPECT_EQ(0, ::kill(host.pid(), SIGINT));
  EXPECT_EQ(0, host.wait());
}

}  // namespace
}  // namespace zt
