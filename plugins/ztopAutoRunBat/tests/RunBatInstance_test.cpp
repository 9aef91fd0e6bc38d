// The batch plug-in through its real exports, with real shell scripts, the
// real ztAnnotate and a real history database; the waits of no-wait mode
// through the instance itself, with shortened timing.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <thread>

#include "platform/os/files/Files.h"
#include "platform/os/processes/Environment.h"
#include "platform/os/system/Clock.h"
#include "plugins/ztopAutoRunBat/RunBatInstance.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/TaskConfig.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// The configuration section every test loads; a values section is named by adding "-values", as in
// "[mainplugin-values]".
constexpr char kSection[] = "mainplugin";

// Splits NUL-separated "NAME=value" entries, as "env -0" writes them, into a map. Each entry
// splits at its first '=', so a value may hold '=' itself. An entry with no '=' is dropped, and a
// later duplicate name overwrites the earlier one. For example, "A=1\0B=x=y\0" gives A as "1" and
// B as "x=y".
std::map<std::string, std::string> parseEnv(const std::string& text) {
  std::map<std::string, std::string> vars;
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find('\0', pos);
    // The last entry may have no trailing NUL; taking the rest of the text keeps it.
    if (end == std::string::npos) end = text.size();
    const std::string entry = text.substr(pos, end - pos);
    const size_t eq = entry.find('=');
    if (eq != std::string::npos) vars[entry.substr(0, eq)] = entry.substr(eq + 1);
    // Steps over the NUL; when end is text.size() this puts pos past the end and ends the loop.
    pos = end + 1;
  }
  return vars;
}

// Each test gets a fresh harness with an installation, a task, ztAnnotate installed from the
// staged build and an empty watched folder named "in".
class RunBatTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    // Installing ztAnnotate gives $ANNOTATE a real program; the library path lets the dynamic
    // loader find the staged shared libraries it needs.
    h_.installation().installProgram(test::stageDir() / "ztAnnotate", "ztAnnotate");
    os::setEnvironmentVariable("LD_LIBRARY_PATH", test::stageDir().string());
    watched_ = h_.installation().file("in");
    fs::create_directories(watched_);
  }
  void TearDown() override {
    // The fake clock and the creation-time overrides are process-wide, so they are cleared here to
    // keep one test's times out of the next.
    os::resetClockForTesting();
    os::clearCreationTimeOverridesForTesting();
  }
  // The script the plugin runs for the task; tests rewrite it before an event to change what runs.
  std::string batchFile() const { return (h_.installation().taskDir() / "zt.bat").string(); }
  void script(const std::string& body) { writeFile(batchFile(), body); }
  // The log is output_<run>_<event>.log in the task folder. The run number is read at call time,
  // so this must be called after the event it names.
  std::string logOf(int64_t event) const {
    return readFile(h_.installation().taskDir() / ("output_" + std::to_string(getCurrentRun()) +
                                                   "_" + std::to_string(event) + ".log"));
  }

  // Built before SetUp from the plugin's path and section; SetUp asserts that it became ready.
  test::PluginHarness h_{test::pluginPath("ztopAutoRunBat"), kSection};
  std::string watched_;
};

TEST_F(RunBatTest, EnvironmentOfEachEvent) {
  // The script dumps its whole environment to a file named after the event number, so each case
  // reads back only its own event's variables.
  script("env -0 > \"$ZT_TASKDIR/env.$ZT_CUREVT\"\n");
  // The values section gives MYVAR, which every script must see as an ordinary variable.
  ASSERT_EQ(0, h_.load({}, std::string("[") + kSection + "-values]\r\nMYVAR=my value\r\n"));
  writeFile(watched_ + "/noext", "12345");
  writeFile(watched_ + "/sub1/sub2/a.b.txt", "x");
  const std::string big = watched_ + "/big.bin";
  writeFile(big, "");
  // The file is sparse at 5 << 30 = 5368709120 bytes, which needs more than 32 bits; the case
  // below expects 5120 for MB and 5 for GB.
  fs::resize_file(big, uintmax_t{5} << 30);
  // Left over from elsewhere in the host: never seen by a script.
  os::setEnvironmentVariable("ZT_OFILE", "stale");

  // Each case is one event and the variables its script must see. A leading "@" in a value stands
  // for the watched folder. Only the listed names are checked, so each case covers just what
  // differs.
  static const struct {
    EventKind kind;
    const char* path;
    const char* prev;
    std::map<std::string, std::string> expect;  // "<unset>" for a missing one
  } kCases[] = {
      {kEventFileNew,
       "noext",
       "",
       {{"ZT_REASON", "FILENEW"},
        {"ZT_FILE_E", ""},
        {"ZT_FILE_B", "noext"},
        {"ZT_FILE_N", "noext"},
        {"ZT_RELDIR", ""},
        {"ZT_FILE_SIZE", "5"},
        {"ZT_FILE_SIZE_KB", "0"},
        {"ZT_OFILE", "<unset>"},
        {"MYVAR", "my value"}}},
      {kEventFileChange,
       "sub1/sub2/a.b.txt",
       "",
       {{"ZT_FILE_E", "TXT"},
        {"ZT_FILE_B", "a.b"},
        {"ZT_RELDIR", "sub1/sub2"},
        {"ZT_FILE_D", "@/sub1/sub2/"},
        {"ZT_FILE_SHORTNAME", "a.b.txt"}}},
      {kEventFileDelete,
       "gone.txt",
       "",
       {{"ZT_FILE", "@/gone.txt"},
        {"ZT_FILE_N", "gone.txt"},
        {"ZT_FILE_SIZE", "<unset>"},
        {"ZT_FILE_DATE_CR", "<unset>"},
        {"ZT_FILE_OWNER", "<unset>"},
        {"ZT_FILE_SHORTPATH", "<unset>"}}},
      {kEventFileRename,
       "sub1/sub2/a.b.txt",
       "old.doc",
       {{"ZT_REASON", "FILEREN"},
        {"ZT_OFILE", "@/old.doc"},
        {"ZT_OFILE_E", "DOC"},
        {"ZT_OFILE_B", "old"},
        {"ZT_ORELDIR", ""},
        {"ZT_OFILE_SIZE", "<unset>"},
        {"ZT_FILE_SIZE", "1"}}},
      {kEventFileNew,
       "big.bin",
       "",
       {{"ZT_OFILE", "<unset>"},
        {"ZT_OFILE_N", "<unset>"},
        {"ZT_FILE_SIZE", "5368709120"},
        {"ZT_FILE_SIZE_MB", "5120"},
        {"ZT_FILE_SIZE_GB", "5"}}},
  };
  for (const auto& c : kCases) {
    const std::string path = watched_ + "/" + c.path;
    // An empty prev means the event has no old path. For the rename case the old path is built
    // under the watched folder, although no such file exists.
    const int r = h_.event(c.kind, watched_, path, *c.prev ? watched_ + "/" + c.prev : "");
    ASSERT_EQ(0, r) << c.path;
    // The event number is still the one just handled, so it names the file this case's script
    // wrote.
    const auto vars = parseEnv(
        readFile(h_.installation().taskDir() / ("env." + std::to_string(getCurrentEventNumber()))));
    // An empty map means the script never ran or wrote nothing, which would make every check below
    // meaningless.
    ASSERT_FALSE(vars.empty()) << c.path;
    for (const auto& [name, value] : c.expect) {
      const auto it = vars.find(name);
      if (value == "<unset>") {
        EXPECT_EQ(vars.end(), it) << c.path << ": " << name;
        continue;
      }
      std::string want = value;
      // For an empty expected value, want[0] is the string's terminating null character, so the
      // test is false and "" is compared as it stands.
      if (want[0] == '@') want = watched_ + want.substr(1);
      ASSERT_NE(vars.end(), it) << c.path << ": " << name;
      EXPECT_EQ(want, it->second) << c.path << ": " << name;
    }
    // These four hold for every event, whatever its kind.
    EXPECT_EQ(h_.installation().task(), vars.at("ZT_CONFIG"));
    EXPECT_EQ(h_.installation().taskDir().string(), vars.at("ZT_TASKDIR"));
    EXPECT_EQ((h_.installation().inst() / "ztAnnotate").string(), vars.at("ANNOTATE"));
    EXPECT_EQ(std::to_string(getCurrentEventNumber()), vars.at("ZT_CUREVT"));
  }
}

// Two tasks in one host: each script sees its own task's values and notes
// through its own channel, whichever task loaded last.
TEST_F(RunBatTest, TwoTasksInOneHostKeepTheirOwnValues) {
  // The first task's script records its config, task folder and MYVAR, and writes one info note
  // through ztAnnotate.
  script(
      "printf '%s|%s|%s' \"$ZT_CONFIG\" \"$ZT_TASKDIR\" \"$MYVAR\" > \"$ZT_TASKDIR/seen\"\n"
      "\"$ANNOTATE\" info mine\n");
  ASSERT_EQ(0, h_.load({}, std::string("[") + kSection + "-values]\r\nMYVAR=first\r\n"));
  // The second task's config file and task folder sit side by side in the config folder, as its
  // script's "seen" file expects.
  const fs::path otherFile = h_.installation().cfg() / "other.config";
  const fs::path otherDir = h_.installation().cfg() / "other";
  fs::create_directories(otherDir);
  writeFile(otherFile, std::string("[") + kSection + "-values]\r\nMYVAR=second\r\n");
  writeFile(otherDir / "zt.bat",
            "printf '%s|%s|%s' \"$ZT_CONFIG\" \"$ZT_TASKDIR\" \"$MYVAR\" > "
            "\"$ZT_TASKDIR/seen\"\n");
  // A second instance in the same host, loaded after the first, so the first is checked after
  // another task has loaded.
  PluginInstance other = h_.module().newInstance(kLoadModeRun);
  ASSERT_TRUE(other);
  // It passes the harness's task argument, yet its script is expected to see "other" as ZT_CONFIG
  // and its own folder, both taken from its config file.
  ASSERT_EQ(0, h_.exports().loadConfiguration(other, otherFile.c_str(), kSection, h_.task()));

  // The first instance must still give "first" and relay its note to the harness, even though the
  // other task loaded after it.
  EXPECT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/x"));
  const fs::path mine = h_.installation().taskDir();
  EXPECT_EQ(h_.installation().task() + "|" + mine.string() + "|first", readFile(mine / "seen"));
  EXPECT_EQ("I:mine ", h_.eventNotes());
  // The other task's script writes no note, so only its seen file is checked.
  EXPECT_EQ(0, h_.exports().eventFILENEW(other, watched_.c_str(), (watched_ + "/y").c_str()));
  EXPECT_EQ("other|" + otherDir.string() + "|second", readFile(otherDir / "seen"));
  // The extra instance is unloaded here; the harness unloads its own.
  h_.exports().beforeUnload(other);
}

TEST_F(RunBatTest, EscapeSpecialMarksTheNamesButReadsTheRealFile) {
  script("env -0 > \"$ZT_TASKDIR/env\"\n");
  // With escapespecial on, '&' and '^' in names get a '^' before them, while the size is still
  // read from the file whose name is unescaped.
  ASSERT_EQ(0, h_.load({{"escapespecial", "1"}}));
  writeFile(watched_ + "/a&b^c.txt", "abc");
  ASSERT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/a&b^c.txt"));
  const auto vars = parseEnv(readFile(h_.installation().taskDir() / "env"));
  EXPECT_EQ("a^&b^^c.txt", vars.at("ZT_FILE_N"));
  // Three bytes, the size of "abc", proves the real file "a&b^c.txt" was read, not the escaped
  // name.
  EXPECT_EQ("3", vars.at("ZT_FILE_SIZE"));
}

TEST_F(RunBatTest, OutputIsEchoedRawAndLoggedNormalised) {
  // More than one read of output, with a CR exactly at a read's end.
  std::string raw =
      std::string(255, 'a') + "\r\n" + "b\r\rc\n\n\n\nd\r\n\r\n" + std::string(600, 'e') + "\n";
  writeFile(h_.installation().file("raw"), raw);
  // This relative path reaches the raw file only because the task folder lies two levels below the
  // folder that file("raw") writes into.
  script("cat \"$ZT_TASKDIR/../../raw\"\n");
  ASSERT_EQ(0, h_.load({}));
  // The host's standard output into a file for the event.
  const std::string echo = h_.installation().file("stdout");
  // Flushing first keeps output the process has already buffered out of the capture file; fd 1 is
  // saved with dup so it can be restored after the event.
  fflush(stdout);
  const int saved = ::dup(1);
  const int fd = ::open(echo.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  ::dup2(fd, 1);
  ::close(fd);
  // With umask 022 a new file would get 0644 by default, so the 0660 checked below must come from
  // the plugin setting the mode itself.
  const mode_t umaskBefore = ::umask(022);
  const int r = h_.event(kEventFileNew, watched_, watched_ + "/x");
  ::umask(umaskBefore);
  // Flushed before restoring fd 1, so the buffered echo lands in the file and not on the terminal.
  fflush(stdout);
  ::dup2(saved, 1);
  ::close(saved);
  EXPECT_EQ(0, r);
  const std::string log = logOf(getCurrentEventNumber());
  EXPECT_EQ(std::string(255, 'a') + "\r\nb\r\nc\r\n\r\nd\r\n" + std::string(600, 'e') + "\r\n",
            log);
  const std::string logPath = h_.installation().taskDir().string() + "/output_" +
                              std::to_string(getCurrentRun()) + "_" +
                              std::to_string(getCurrentEventNumber()) + ".log";
  // Whatever the host printed before is skipped by starting at the header. After the header the
  // raw bytes must appear unchanged, then the line naming the log.
  EXPECT_EQ("bat file output:\n" + raw + ".bat file output written to " + logPath + "\n",
            readFile(echo).substr(readFile(echo).find("bat file output:\n")));
  // As private as the history beside it, whatever the umask.
  struct stat st {};
  ASSERT_EQ(0, ::stat(logPath.c_str(), &st));
  // Only the permission bits are compared; the file-type bits are masked off.
  EXPECT_EQ(0660u, st.st_mode & 0777);
}

// A folder in the log's place makes writing the log fail. The event still returns 0, but the echo
// must report the failure, not claim the log was written.
TEST_F(RunBatTest, UnwritableLogIsReportedAsSuch) {
  script("echo hi\n");
  ASSERT_EQ(0, h_.load({}));
  // A folder where the log would go.
  const std::string path = watched_ + "/x";
  // beginEvent comes first, so the run and event numbers read next are the ones this event's log
  // will use.
  h_.beginEvent(path);
  fs::create_directories(h_.installation().taskDir() /
                         ("output_" + std::to_string(getCurrentRun()) + "_" +
                          std::to_string(getCurrentEventNumber()) + ".log"));
  // gtest captures fd 1, so the echo is read back without redirecting by hand.
  testing::internal::CaptureStdout();
  EXPECT_EQ(0, h_.exports().eventFILENEW(h_.instance(), watched_.c_str(), path.c_str()));
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(std::string::npos, out.find(".bat file output written to")) << out;
  EXPECT_NE(std::string::npos, out.find(".bat file output could not be written to")) << out;
}

TEST_F(RunBatTest, AnnotationsFromTheScriptReachTheHistory) {
  script(
      "\"$ANNOTATE\" info hello there\n"
      "echo between\n"
      "\"$ANNOTATE\" '!warn' for the run\n"
      "\"$ANNOTATE\" debug detail\n"
      "\"$ANNOTATE\" error it failed\n"
      "sleep 1\n"
      "echo after\n");
  // The script writes info, a run-level warning, debug and error notes, then sleeps and prints
  // once more.
  ASSERT_EQ(0, h_.load({}));
  const int r = h_.event(kEventFileNew, watched_, watched_ + "/x");
  // An error note fails the event with -1, and its text becomes the event's error message.
  EXPECT_EQ(-1, r);
  EXPECT_EQ("it failed ", h_.errorMessage());
  // Plain levels go to the event's notes in order; the "!" prefix sends the warning to the run's
  // notes instead.
  EXPECT_EQ("I:hello there \nD:detail \nE:it failed ", h_.eventNotes());
  EXPECT_NE(std::string::npos, h_.runNotes().find("W:for the run ")) << h_.runNotes();
  // The script as the source, with no line. A blank in the temporary folder's
  // path quotes the script's path there, and the closing quote stays on its name.
  const std::string origins = h_.eventOrigins();
  const bool quoted = batchFile().find(' ') != std::string::npos;
  EXPECT_NE(std::string::npos,
            origins.find(std::string("hello there |zt.bat") + (quoted ? "\"" : "") + " (-1)"))
      << origins;
  const std::string log = logOf(getCurrentEventNumber());
  EXPECT_NE(std::string::npos, log.find("between"));
  // The event ends at the error note, so the echo after the sleep is never read into the log.
  EXPECT_EQ(std::string::npos, log.find("after")) << "output after the error is not read";

  // A run error stops the event just the same; the next event works again.
  script("\"$ANNOTATE\" '!error' run broke\n");
  EXPECT_EQ(-1, h_.event(kEventFileNew, watched_, watched_ + "/y"));
  EXPECT_EQ("run broke ", h_.errorMessage());
  // A clean script next shows that the failed state does not carry over to the following event.
  script("exit 0\n");
  EXPECT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/z"));
}

TEST_F(RunBatTest, TheEventWaitsForWhatHoldsTheOutput) {
  // The first background job keeps standard output open and writes a second later. The second
  // redirects away from the pipe and sleeps 30 s. The event must wait for "late" but not for the
  // sleeper.
  script("(sleep 1; echo late) &\nsleep 30 > /dev/null 2>&1 &\necho now\n");
  ASSERT_EQ(0, h_.load({}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/x"));
  // The 20 s bound lies well below the 30 s sleep, so a pass shows the event did not wait for a
  // job that holds no output.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20));
  EXPECT_EQ("now\r\nlate\r\n", logOf(getCurrentEventNumber()));
}

TEST_F(RunBatTest, NotesCountUntilAScriptWhoseOutputGoesElsewhereEnds) {
  ASSERT_EQ(0, h_.load({}));
  // Its own log, or no output at all: the pipe closes at its first line.
  for (const char* redirect : {"exec >>\"$ZT_TASKDIR/own.log\" 2>&1\n", "exec >&- 2>&-\n"}) {
    script(std::string(redirect) +
           "sleep 0.3\n"
           "\"$ANNOTATE\" info still here\n"
           "sleep 0.3\n"
           "\"$ANNOTATE\" error late failure\n");
    // Both notes come after the pipe has closed, spaced by 0.3 s sleeps; the event must keep
    // collecting them until the script exits, then fail on the error.
    EXPECT_EQ(-1, h_.event(kEventFileNew, watched_, watched_ + "/x")) << redirect;
    EXPECT_EQ("late failure ", h_.errorMessage()) << redirect;
    EXPECT_EQ("I:still here \nE:late failure ", h_.eventNotes()) << redirect;
  }
  // With the pipe closed and no notes, the event waits out the sleep and returns 0.
  script("exec >&-\nsleep 0.2\n");
  EXPECT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/y"));
}

TEST_F(RunBatTest, ScriptThatCannotStartFailsTheEvent) {
  script("echo hi\n");
  // The interpreter in common.ini's [batch] section points to a shell that does not exist, so the
  // script cannot start at all.
  writeFile(h_.installation().cfg() / "common.ini", "[batch]\r\ninterpreter=/no/such/shell\r\n");
  ASSERT_EQ(0, h_.load({}));
  EXPECT_EQ(-1, h_.event(kEventFileNew, watched_, watched_ + "/x"));
  EXPECT_EQ(0u, h_.errorMessage().find("Could not start .bat file: ")) << h_.errorMessage();
  // The start failure is both the event's error message and exactly one note in the history.
  EXPECT_EQ(1, h_.countNotes(0, "Could not start .bat file: %"));
}

// A second instance for the same task loads and handles an event with 0, even though its script
// calls $ANNOTATE; only the return codes are checked.
TEST_F(RunBatTest, SecondInstanceOfATaskHasNoRelayAndNoError) {
  ASSERT_EQ(0, h_.load({}));
  PluginInstance second = h_.module().newInstance(kLoadModeRun);
  ASSERT_TRUE(second);
  EXPECT_EQ(0,
            h_.exports().loadConfiguration(second, h_.configPath().c_str(), kSection, h_.task()));
  script("\"$ANNOTATE\" info lost\n");
  EXPECT_EQ(0, h_.exports().eventFILENEW(second, watched_.c_str(), (watched_ + "/x").c_str()));
  h_.exports().beforeUnload(second);
}

TEST_F(RunBatTest, TimerRemovesOldLogsByCreationTime) {
  // With captureoutput off, the timer returns 0; the instance is then reloaded with defaults for
  // the rest of the test.
  ASSERT_EQ(0, h_.load({{"captureoutput", "0"}}));
  EXPECT_EQ(0, h_.exports().timerFunc(h_.instance()));
  ASSERT_EQ(0, h_.load({}));
  const fs::path dir = h_.installation().taskDir();
  // Every age below is subtracted from this fixed clock value, so creation times are exact.
  const int64_t now = 1800000000;
  os::setClockForTesting([&] { return os::Timestamp{now, 0}; });
  // Four days old is removed and 3 days 23 hours stays, so the age limit lies between them.
  // other.log is older still but does not have the output_ log name, and it stays.
  const struct {
    const char* name;
    int64_t age;
    bool stays;
  } kFiles[] = {
      {"output_1_1.log", 4 * 86400, false},
      {"output_1_2.log", 3 * 86400 + 23 * 3600, true},
      {"other.log", 10 * 86400, true},
  };
  for (const auto& f : kFiles) {
    writeFile(dir / f.name, "x");
    os::setCreationTimeOverrideForTesting((dir / f.name).string(), {now - f.age, 0});
  }
  // The first call of the process only says when to come back.
  EXPECT_EQ(300, h_.exports().timerFunc(h_.instance()));
  for (const auto& f : kFiles) EXPECT_TRUE(fs::exists(dir / f.name)) << f.name;
  // The second call does the removal and asks to be called again in 3600 s.
  EXPECT_EQ(3600, h_.exports().timerFunc(h_.instance()));
  for (const auto& f : kFiles) EXPECT_EQ(f.stays, fs::exists(dir / f.name)) << f.name;
  const std::string notes = h_.runNotes();
  // Each deleted file gets a debug note with its full path, and one info note gives the count and
  // the folder.
  EXPECT_NE(std::string::npos, notes.find("D:Deleted file " + (dir / "output_1_1.log").string()));
  EXPECT_NE(std::string::npos, notes.find("I:Removed 1 files from directory " + dir.string()));
}

TEST_F(RunBatTest, PostConfigureCopiesTheTemplateOnce) {
  // postConfigure copies templates/<plugin-child>.template to zt.bat only when zt.bat is absent.
  const fs::path templates = h_.installation().inst() / "plugins/ztopAutoRunBat/templates";
  fs::create_directories(templates);
  writeFile(templates / "hello.template", "echo template\n");
  writeFile(h_.installation().taskFile(),
            std::string("[") + kSection + "]\r\nplugin-child=hello\r\n");
  PluginInstance in = h_.module().newInstance(kLoadModeDesign);
  ASSERT_TRUE(in);
  // zt.bat is removed so the first call has something to create.
  fs::remove(batchFile());
  EXPECT_EQ(0, h_.exports().postConfigure(in, h_.configPath().c_str(), kSection));
  EXPECT_EQ("echo template\n", readFile(batchFile()));
  // An existing zt.bat is left untouched by the second call.
  writeFile(batchFile(), "mine\n");
  EXPECT_EQ(0, h_.exports().postConfigure(in, h_.configPath().c_str(), kSection));
  EXPECT_EQ("mine\n", readFile(batchFile()));
  fs::remove(batchFile());
  writeFile(h_.installation().taskFile(),
            std::string("[") + kSection + "]\r\nplugin-child=missing\r\n");
  // A missing template makes postConfigure return 1 and leaves its reason in the event error
  // message.
  EXPECT_EQ(1, h_.exports().postConfigure(in, h_.configPath().c_str(), kSection));
  char err[512];
  h_.exports().getEventErrorMessage(in, err);
  EXPECT_NE(std::string::npos, std::string(err).find("Error Code: 2")) << err;
  // Both files are named: the system's text alone names neither.
  EXPECT_EQ(0u,
            std::string(err).rfind("Could not copy " + (templates / "missing.template").string() +
                                       " to " + batchFile() + ": ",
                                   0))
      << err;
  // The failed copy leaves no partial zt.bat behind.
  EXPECT_FALSE(fs::exists(batchFile()));
  h_.exports().beforeUnload(in);
}

// Without a display configure cancels and leaves the task file alone, the
// template's values included; without an instance it only fails.
TEST_F(RunBatTest, ConfigureWithoutDisplayWritesNothing) {
  // The task file's text before configure; it must be byte for byte the same afterwards.
  const std::string before = std::string("[") + kSection + "]\r\nwait=1\r\nplugin-child=copyto\r\n";
  writeFile(h_.installation().taskFile(), before);
  PluginInstance in = h_.module().newInstance(kLoadModeDesign);
  ASSERT_TRUE(in);
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");
  ::unsetenv("QT_QPA_PLATFORM");
  // With DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM all unset, both the real instance and a null
  // one get -1.
  EXPECT_EQ(-1, h_.exports().configure(in, h_.configPath().c_str(), kSection));
  EXPECT_EQ(-1, h_.exports().configure(nullptr, h_.configPath().c_str(), kSection));
  EXPECT_EQ(before, readFile(h_.installation().taskFile()));
  h_.exports().beforeUnload(in);
}

// The shipped templates, copied by postConfigure and run for one new file.
TEST_F(RunBatTest, ShippedTemplatesRunUnderTheShell) {
  const fs::path templates = h_.installation().inst() / "plugins/ztopAutoRunBat/templates";
  fs::create_directories(templates.parent_path());
  // The shipped templates are copied from the staged build into the installation where
  // postConfigure looks for them.
  fs::copy(test::stageDir() / "plugins/ztopAutoRunBat/templates", templates);
  const std::string target = h_.installation().file("target");
  const std::string log = h_.installation().file("events.log");
  fs::create_directories(target);
  writeFile(watched_ + "/new file.txt", "content");
  // The cases run in order and share the target folder, so the second copyto finds the file the
  // first copied and must warn instead. "@" tags in values and notes are replaced with real paths
  // by expand.
  static const struct {
    const char* child;
    const char* values;
    const char* note;  // the event's notes
  } kCases[] = {
      {"empty", "", ""},
      {"logevents", "LOGFILE=@log", ""},
      {"copyto", "TARGETDIR=@target", "I:copied to @target/new file.txt "},
      {"copyto", "TARGETDIR=@target", "W:new file.txt exists in @target, not copied "},
      {"compress", "METHOD=gz\r\nTARGETDIR=@target\r\nKEEP=Y",
       "I:compressed to @target/new file.txt.gz "},
      {"matchlines", "PATTERNS=@patterns\r\nLEVEL=warn",
       "W:new file.txt: 1 lines match @patterns "},
      {"runscript", "SCRIPT=@script\r\nARGUMENTS=-a  *", "I:@script done "},
  };
  const std::string patterns = h_.installation().file("patterns.txt");
  // "^cont" matches the line "content" and "nothing" does not, giving the one matching line the
  // note expects.
  writeFile(patterns, "^cont\nnothing\n");
  const std::string script = h_.installation().file("my script.sh");
  const std::string args = h_.installation().file("args");
  // The user's script writes each argument followed by "|" to the args file, so the splitting of
  // ARGUMENTS can be checked exactly.
  writeFile(script, "printf '%s|' \"$@\" > '" + args + "'\n");
  const auto expand = [&](std::string text) {
    for (const auto& [tag, value] : {std::pair<std::string, std::string>{"@target", target},
                                     {"@log", log},
                                     {"@patterns", patterns},
                                     {"@script", script}}) {
      // Every occurrence of the tag is replaced, not only the first.
      for (size_t at; (at = text.find(tag)) != std::string::npos;)
        text.replace(at, tag.size(), value);
    }
    return text;
  };
  for (const auto& c : kCases) {
    fs::remove(batchFile());
    writeFile(h_.installation().taskFile(),
              std::string("[") + kSection + "]\r\nplugin-child=" + c.child + "\r\n");
    PluginInstance design = h_.module().newInstance(kLoadModeDesign);
    // A design-mode instance copies the case's template into zt.bat and is unloaded before the run
    // instance loads the same child.
    ASSERT_EQ(0, h_.exports().postConfigure(design, h_.configPath().c_str(), kSection)) << c.child;
    h_.exports().beforeUnload(design);
    ASSERT_EQ(0, h_.load({{"plugin-child", c.child}},
                         std::string("[") + kSection + "-values]\r\n" + expand(c.values) + "\r\n"))
        << c.child;
    EXPECT_EQ(0, h_.event(kEventFileNew, watched_, watched_ + "/new file.txt")) << c.child;
    EXPECT_EQ(expand(c.note), h_.eventNotes()) << c.child;
  }
  // The first copyto case's copy and the compressed copy are both still in the target at the end.
  EXPECT_EQ("content", readFile(target + "/new file.txt"));
  EXPECT_TRUE(fs::exists(target + "/new file.txt.gz"));
  // The words are split at blanks, not expanded.
  EXPECT_EQ("-a|*|" + watched_ + "/new file.txt|", readFile(args));
  const std::string logged = readFile(log);
  // The logevents template writes a line ending in " FILENEW " and the file's full path.
  EXPECT_NE(std::string::npos, logged.find(" FILENEW " + watched_ + "/new file.txt\n")) << logged;
}

TEST(RunBatPathsTest, BatchFileReplacesOnlyTheLastExtension) {
  static const struct {
    const char* config;
    const char* batch;
  } kCases[] = {
      {"/cfg/My Task.config", "/cfg/My Task/zt.bat"},
      {"/home/u/.config/zt/Job.config", "/home/u/.config/zt/Job/zt.bat"},
      {"/cfg/a.b.config", "/cfg/a.b/zt.bat"},
      {"/c.d/task", "/c.d/task/zt.bat"},
  };
  // Only the last extension of the config name is dropped and "/zt.bat" added; "/c.d/task" has a
  // dot only in a folder, so nothing is dropped.
  for (const auto& c : kCases) EXPECT_EQ(c.batch, batchFileFor(c.config)) << c.config;
}

// No-wait mode, on the instance with short slot waits.
class RunBatNoWaitTest : public RunBatTest {
 protected:
  // Writes the task file from the given keys and builds the instance directly, without the
  // exports, so that runningCount can be read. Each call returns a fresh instance owned by the
  // caller.
  std::unique_ptr<RunBatInstance> load(const std::map<std::string, std::string>& keys) {
    std::string text = std::string("[") + kSection + "]\r\n";
    for (const auto& [k, v] : keys) text += k + "=" + v + "\r\n";
    writeFile(h_.installation().taskFile(), text);
    auto bat = std::make_unique<RunBatInstance>("about", SlotTiming{1, 50, 3});
    bat->loadConfiguration(h_.configPath(), kSection, h_.task());
    return bat;
  }
  // Counts children of this process in state Z from /proc/<pid>/stat. The command name is in
  // parentheses and may hold spaces or ')', so fields are read after the last ')': the state two
  // characters on, the parent pid from four on.
  static int zombies() {
    int count = 0;
    for (const auto& e : fs::directory_iterator("/proc")) {
      const std::string stat = readFile(e.path() / "stat");
      const size_t close = stat.rfind(')');
      // Text without ')' or too short to hold the state and parent pid is skipped.
      if (close == std::string::npos || close + 4 >= stat.size()) continue;
      int ppid = 0;
      char state = stat[close + 2];
      if (std::sscanf(stat.c_str() + close + 4, "%d", &ppid) == 1 && ppid == ::getpid() &&
          state == 'Z') {
        ++count;
      }
    }
    return count;
  }
};

TEST_F(RunBatNoWaitTest, SlotLimitGivesUpOnTheOldestAfterItsPasses) {
  script("echo \"$ZT_FILE\" >> \"$ZT_TASKDIR/started\"\nsleep 30\n");
  // Three 30 s scripts with two slots: the third event must give up on the oldest so it can start.
  auto bat = load({{"dontwait", "1"}, {"howmanyrun", "2"}});
  const std::string started = (h_.installation().taskDir() / "started").string();
  for (const char* f : {"1", "2", "3"}) {
    h_.beginEvent(watched_ + "/" + f);
    EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/" + f)) << f;
  }
  EXPECT_TRUE(
      test::eventually([&] { return readFile(started).size() == 3 * (watched_.size() + 3); }));
  // After giving up, only two scripts are counted as running.
  EXPECT_EQ(2u, bat->runningCount());
  EXPECT_NE(std::string::npos,
            h_.runNotes().find("W:Gave up waiting on .bat file, check the file for PAUSE "
                               "statements!"));
}

TEST_F(RunBatNoWaitTest, EndedScriptsFreeTheirSlotAndLeaveNoZombies) {
  script("exit 0\n");
  // Scripts that exit at once free the single slot before the next event, and with dontgiveup set
  // no "Gave up" note may appear.
  auto bat = load({{"dontwait", "1"}, {"howmanyrun", "1"}, {"dontgiveup", "1"}});
  for (int i = 0; i < 5; ++i) {
    h_.beginEvent(watched_ + "/f");
    EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/f"));
  }
  EXPECT_EQ(std::string::npos, h_.runNotes().find("Gave up"));
  // Destroying the instance must leave none of its children as zombies.
  bat.reset();
  EXPECT_TRUE(test::eventually([] { return zombies() == 0; }));

  // Without a limit nothing is kept and nothing stays a zombie either.
  script("echo ran >> \"$ZT_TASKDIR/free\"\n");
  bat = load({{"dontwait", "1"}});
  for (int i = 0; i < 3; ++i)
    EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/f"));
  // With no limit, no script is counted as running.
  EXPECT_EQ(0u, bat->runningCount());
  EXPECT_TRUE(test::eventually(
      [&] { return readFile(h_.installation().taskDir() / "free") == "ran\nran\nran\n"; }));
  // Each is reaped as it ends, by the process layer's wait for exactly it.
  EXPECT_TRUE(test::eventually([] { return zombies() == 0; }));
}

// Nobody relays notes of a script the host does not wait for: "$ANNOTATE"
// does nothing there and succeeds, so that a "set -e" script goes on.
TEST_F(RunBatNoWaitTest, AnnotateDoesNothingAndSucceeds) {
  // Under "set -e" a failing $ANNOTATE would stop the script; both the quoted and unquoted calls
  // must succeed so the last line runs.
  script(
      "set -e\n\"$ANNOTATE\" info \"not relayed\"\n$ANNOTATE '!warn' unquoted\n"
      "echo \"went on\" > \"$ZT_TASKDIR/on\"\n");
  auto bat = load({{"dontwait", "1"}});
  h_.beginEvent(watched_ + "/f");
  EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/f"));
  EXPECT_EQ(test::waitForFile(h_.installation().taskDir() / "on"), "went on\n");
  // The event's notes stay empty, since nothing relays them.
  EXPECT_EQ("", h_.eventNotes());
}

TEST_F(RunBatNoWaitTest, QuitEventStartsNothing) {
  script("echo \"$ZT_FILE\" >> \"$ZT_TASKDIR/quit\"\n");
  auto bat = load({{"dontwait", "1"}});
  auto quit = createNamedEvent(h_.installation().task() + "testquit", false);
  ASSERT_TRUE(quit);
  // Signalled before the event, so the plugin sees the quit state when the event arrives.
  quit->set();
  // setGlobalQuitHandle returns the handle it was given, not the one before.
  const EventHandle old = getGlobalQuitHandle();
  // The quit handle is swapped in for one event only and restored at once, so the other tests see
  // the old handle.
  setGlobalQuitHandle(toEventHandle(quit.get()));
  EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/f"));
  setGlobalQuitHandle(old);
  // The event after it starts its script: one started for the first would
  // have come before it.
  quit->reset();
  EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/g"));
  const fs::path ran = h_.installation().taskDir() / "quit";
  EXPECT_TRUE(
      test::eventually([&] { return test::readFile(ran).find("/g\n") != std::string::npos; }));
  // "/g" seen and "/f" absent shows the first event started nothing, not just something that ran
  // later.
  EXPECT_EQ(test::readFile(ran).find("/f\n"), std::string::npos);
}

// A script it does not wait for gets nothing of the host's: no standard
// streams and no descriptor the host inherited itself, which it would hold
// open for as long as it runs (a pipe the host's starter reads to its end).
TEST_F(RunBatNoWaitTest, ScriptsGetNoDescriptorOfTheHost) {
  // The test process holds this pipe open, and the script must not hold its write end.
  int inherited[2];
  ASSERT_EQ(::pipe(inherited), 0);
  // The shell opens descriptors of its own (dash: 10 and 11), so the pipe
  // is known by what the descriptor names, not by its number.
  struct stat pipeStat {};
  ASSERT_EQ(::fstat(inherited[1], &pipeStat), 0);
  // /proc shows a pipe's link as "pipe:[inode]", which is how the script recognises this pipe.
  const std::string pipeName = "pipe:[" + std::to_string(pipeStat.st_ino) + "]";
  const std::string fd = "/proc/$$/fd/";
  // The script records where its stdout and stderr point and whether the pipe's descriptor number
  // still names the pipe. Writing a temporary file and renaming it makes seen appear whole, so
  // waitForFile never reads half a line.
  script("o=$(readlink " + fd + "1); e=$(readlink " + fd + "2)\n" + "if [ \"$(readlink " + fd +
         std::to_string(inherited[1]) + ")\" = '" + pipeName +
         "' ]; then h=held; else h=free; fi\n"
         "printf '%s %s %s\\n' \"$o\" \"$e\" \"$h\" > \"$ZT_TASKDIR/seen.tmp\"\n"
         "mv \"$ZT_TASKDIR/seen.tmp\" \"$ZT_TASKDIR/seen\"\n");
  const fs::path seen = h_.installation().taskDir() / "seen";
  // Nobody waits for it, and kept in a slot.
  for (const char* howMany : {"-1", "2"}) {
    fs::remove(seen);
    auto bat = load({{"dontwait", "1"}, {"howmanyrun", howMany}});
    EXPECT_EQ(0, bat->fileEvent(kEventFileNew, watched_, watched_ + "/f")) << howMany;
    // Both streams must be /dev/null and the pipe free, with no limit as well as with a slot limit
    // of two.
    EXPECT_EQ(test::waitForFile(seen), "/dev/null /dev/null free\n") << howMany;
  }
  ::close(inherited[0]);
  ::close(inherited[1]);
}

}  // namespace
}  // namespace zt
