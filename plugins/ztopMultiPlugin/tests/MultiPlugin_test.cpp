// The multi-plug-in runner through its real exports, with fixture subtasks
// copied into a temporary installation's plug-ins folder and a real history.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using test::readFile;

// Name under which the built ztSubTaskFixture is copied into the plug-ins folder, and the default
// dllname of every Sub; the dllname carries no ".so", which the copy's file name adds.
constexpr char kFixture[] = "subtaskFixture";
// A second copy of a fixture whose failures carry no error text, so the runner reports "SubTask
// failed (no further information)" and a refused load gives no reason after its name.
constexpr char kMuteFixture[] = "subtaskFixtureMute";

// One stored subtask; `settings` are the lines of its plug-in's section.
struct Sub {
  std::string name;
  std::string settings = "";
  // Written as fn=1 or fn=0; with 0 the subtask skips FILENEW events with the note "FILENEW not
  // selected".
  bool fn = true;
  // The same switch for FILECHNG events.
  bool fc = true;
  // Empty masks take every file; "*.txt" lets only matching paths through, the others get "no
  // match for filemasks".
  std::string masks = "";
  // With reversed=1 the masks exclude: masks "*.tmp" on /in/x.tmp then skip the subtask.
  bool reversed = false;
  // Written as numretry; a negative count behaves as 0, with no retry and no pause.
  int retries = 0;
  std::string dll = kFixture;
};

double secondsSince(Clock::time_point t) {
  return std::chrono::duration<double>(Clock::now() - t).count();
}

// Every test runs the runner through a harness on a temporary installation: SetUp installs both
// fixture copies, and the fixtures append each lifecycle call to calls.log, so the tests can check
// load and unload order.
class MultiPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    const fs::path plugins = h_.installation().inst() / "plugins";
    fs::create_directories(plugins);
    // Each pair maps a built fixture target to the name the subtasks use in dllname.
    for (const auto& [fixture, name] :
         {std::pair{"ztSubTaskFixture", kFixture}, {"ztSubTaskFixtureMute", kMuteFixture}}) {
      const std::string built = test::pluginPath(fixture);
      // An empty path means the fixture was not built, and copy_file would fail with no clear
      // reason.
      ASSERT_FALSE(built.empty()) << fixture;
      fs::copy_file(built, plugins / (std::string(name) + ".so"));
    }
    log_ = h_.installation().file("calls.log");
    // The fixtures read this variable to find calls.log; TearDown removes it so it does not
    // outlive the fixture.
    setenv("ZT_SUBTASK_FIXTURE_LOG", log_.c_str(), 1);
  }
  void TearDown() override { unsetenv("ZT_SUBTASK_FIXTURE_LOG"); }

  // Writes, for each Sub, a [mainplugin#name] section of switches and a [mainplugin#name#settings]
  // section handed to its plug-in; subtasks lists the names each followed by '#', e.g. {"A"},{"B"}
  // gives "A#B#". Returns the harness's load result: 0 when all subtasks loaded, -1 otherwise.
  int load(int mode, const std::vector<Sub>& subs) {
    std::string sections;
    std::string names;
    for (const Sub& s : subs) {
      names += s.name + "#";
      sections += "[mainplugin#" + s.name + "]\r\nfn=" + (s.fn ? "1" : "0") +
                  "\r\nfc=" + (s.fc ? "1" : "0") + "\r\nmasks=" + s.masks +
                  "\r\nreversed=" + (s.reversed ? "1" : "0") +
                  "\r\nnumretry=" + std::to_string(s.retries) + "\r\ndllname=" + s.dll +
                  "\r\n[mainplugin#" + s.name + "#settings]\r\n" + s.settings + "\r\n";
    }
    return h_.load({{"howtorunsubs", std::to_string(mode)}, {"subtasks", names}}, sections);
  }

  // The subtasks that ran in the current event, "A B", from their notes.
  std::string called() const {
    // A note "I:A: called 1" becomes "A": substr(2, ...) drops the two-character "I:" prefix and
    // stops before ": called ".
    std::istringstream notes(h_.eventNotes(kAnnotationInfo));
    std::string line;
    std::string names;
    while (std::getline(notes, line)) {
      const size_t at = line.find(": called ");
      if (at != std::string::npos) names += (names.empty() ? "" : " ") + line.substr(2, at - 2);
    }
    return names;
  }

  // The folder under the task directory where the runner copies each subtask's module.
  std::string cacheFolder() const { return (h_.installation().taskDir() / "dllcache").string(); }

  test::PluginHarness h_{test::pluginPath("ztopMultiPlugin")};
  std::string log_;
};

// Two subtasks on one module get two module copies, each with its own state, loaded in list order
// and unloaded in list order.
TEST_F(MultiPluginTest, SubTasksOfOnePluginKeepSeparateStateAndLoadAndUnloadInOrder) {
  ASSERT_EQ(0, load(kRunAllContinue, {{"A"}, {"B"}}));
  EXPECT_EQ("I:Copying DLLs for subtasks\nI:Loading SubTasks\nI:A \nI:B \nI:SubTasks loaded",
            h_.runNotes());
  for (int round = 1; round <= 2; ++round) {
    EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/x.txt"));
    const std::string n = std::to_string(round);
    // Each copy counts its own events; the closing note is the runner's own.
    EXPECT_EQ("I:A: ===== Calling FILENEW for SubTask =====\nI:A: called " + n +
                  "\nI:===== SubTask done =====\n"
                  "I:B: ===== Calling FILENEW for SubTask =====\nI:B: called " +
                  n + "\nI:===== SubTask done =====",
              h_.eventNotes());
  }
  // The runner creates the cache folder as 0700, readable and writable by its owner only.
  EXPECT_EQ(fs::perms::owner_all, fs::status(cacheFolder()).permissions());
  // Copies are named by position in the subtask list, from step_0.
  EXPECT_TRUE(fs::exists(cacheFolder() + "/step_0.so"));
  EXPECT_TRUE(fs::exists(cacheFolder() + "/step_1.so"));

  // For each subtask: afterLoad, then loadConfiguration on its settings section, then
  // calledByMulti, before the next subtask loads.
  const std::string loaded =
      "afterLoad\nloadConfiguration mainplugin#A#settings\ncalledByMulti mainplugin#A#settings\n"
      "afterLoad\nloadConfiguration mainplugin#B#settings\ncalledByMulti mainplugin#B#settings\n";
  // Each copy is really unloaded, right after its instance went.
  const std::string unloaded =
      "beforeUnload mainplugin#A#settings\nunloaded mainplugin#A#settings\n"
      "beforeUnload mainplugin#B#settings\nunloaded mainplugin#B#settings\n";
  // Before any unload, the log holds only the load calls.
  EXPECT_EQ(loaded, readFile(log_));

  // A second load on the same instance replaces the list instead of adding to it.
  ASSERT_EQ(0, h_.exports().loadConfiguration(h_.instance(), h_.configPath().c_str(), "mainplugin",
                                              h_.task()));
  EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/y.txt"));
  EXPECT_EQ("A B", called());
  // One count of 1 shows the reloaded copy of A starts counting afresh.
  EXPECT_EQ(1, h_.countNotes(kAnnotationInfo, "A: called 1"));
  h_.unload();
  // The reload first unloads the old copies, then loads new ones; h_.unload() ends the second pair
  // the same way.
  EXPECT_EQ(loaded + unloaded + loaded + unloaded, readFile(log_));
}

TEST_F(MultiPluginTest, RunModesCombineTheResultsOfTheSubTasksThatTakeTheEvent) {
  // The fixture fails every call (fails=-1) and reports "B failed" as its error text.
  const std::string fail = "fails=-1\r\nerrortext=B failed";
  // "called" lists the subtasks that ran, as called() gives it; first-match runs only the first
  // subtask that takes the event, stop-on-failure ends at the first failing one, continue runs
  // them all and still answers 0.
  const struct Case {
    int mode;
    std::vector<Sub> subs;
    EventKind kind;
    const char* path;
    int result;
    const char* called;
    const char* note;   // one of the event's notes
    const char* error;  // getEventErrorMessage, when given
  } kCases[] = {
      {kRunFirstMatch,
       {{"A", "", false}, {"B", "", true, true, "*.txt"}, {"C"}},
       kEventFileNew,
       "/in/x.txt",
       0,
       "B",
       "D:A: FILENEW not selected - SubTask skipped",
       nullptr},
      {kRunFirstMatch,
       {{"A", "", true, true, "*.doc"}, {"B", fail}, {"C"}},
       kEventFileNew,
       "/in/x.txt",
       -1,
       "B",
       "D:A: no match for filemasks",
       "B failed"},
      {kRunFirstMatch,
       {{"A", "", true, true, "*.doc"}},
       kEventFileNew,
       "/in/x.txt",
       0,
       "",
       nullptr,
       nullptr},
      {kRunFirstMatch, {}, kEventFileNew, "/in/x.txt", 0, "", nullptr, nullptr},
      {kRunAllStopOnFailure,
       {{"A"}, {"B", fail}, {"C"}},
       kEventFileNew,
       "/in/x.txt",
       -1,
       "A B",
       "W:B: B failed",
       "B failed"},
      {kRunAllStopOnFailure,
       {{"A"}, {"B"}, {"C"}},
       kEventFileNew,
       "/in/x.txt",
       0,
       "A B C",
       nullptr,
       nullptr},
      {kRunAllStopOnFailure,
       {{"A", "", true, false}, {"B"}},
       kEventFileChange,
       "/in/x.txt",
       0,
       "B",
       "D:A: FILECHNG not selected - SubTask skipped",
       nullptr},
      {kRunAllContinue,
       {{"A", fail}, {"B", fail}, {"C", fail}},
       kEventFileNew,
       "/in/x.txt",
       0,
       "A B C",
       "W:C: SubTask has a 0 retry-count",
       "B failed"},
      {kRunAllContinue,
       {{"A", "", true, true, "*.tmp", true}, {"B", "", true, true, "*.tmp", true}},
       kEventFileNew,
       "/in/x.tmp",
       0,
       "",
       "D:B: no match for filemasks",
       nullptr},
      // Any other value stops on a failure, as 1 does.
      {5, {{"A"}, {"B", fail}, {"C"}}, kEventFileNew, "/in/x.txt", -1, "A B", nullptr, nullptr},
      {-1, {{"A", fail}, {"B"}}, kEventFileChange, "/in/x.txt", -1, "A", nullptr, nullptr},
  };
  int row = 0;
  for (const Case& c : kCases) {
    SCOPED_TRACE("row " + std::to_string(row++));
    // Each row reloads the same instance, which replaces the subtask list of the row before.
    ASSERT_EQ(0, load(c.mode, c.subs));
    EXPECT_EQ(c.result, h_.event(c.kind, "/in", c.path));
    EXPECT_EQ(c.called, called());
    if (c.note) {
      // Printing every note shows which ones came when the expected note is missing.
      EXPECT_NE(std::string::npos, h_.eventNotes().find(c.note)) << h_.eventNotes();
    }
    if (c.error) {
      EXPECT_EQ(c.error, h_.errorMessage());
    }
  }
}

// A failed call is retried after a 2-second pause until numretry retries are used up.
TEST_F(MultiPluginTest, FailedSubTasksAreRetriedAfterAPause) {
  static const struct {
    const char* settings;
    const char* dll;
    int retries;
    int result;
    int calls;
    int pauses;
    const char* lastNote;  // before the closing note
  } kCases[] = {
      // "Retry later" is a failure like any other.
      {"fails=1\r\nfailresult=6", kFixture, 2, 0, 2, 1, "I:A: called 2"},
      {"fails=-1", kFixture, 2, -1, 3, 2, "W:A: SubTask retry-count reached."},
      {"fails=-1", kMuteFixture, -3, -1, 1, 0, "W:A: SubTask has a 0 retry-count"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.settings + std::string(" retries ") + std::to_string(c.retries));
    ASSERT_EQ(0, load(kRunAllStopOnFailure,
                      {{"A", c.settings, true, true, "", false, c.retries, c.dll}}));
    const Clock::time_point start = Clock::now();
    EXPECT_EQ(c.result, h_.event(kEventFileNew, "/in", "/in/x.txt"));
    // Each pause lasts about 2 s; 1.9 per pause leaves room for timer rounding.
    EXPECT_GE(secondsSince(start), 1.9 * c.pauses);
    EXPECT_EQ(c.calls, h_.countNotes(kAnnotationInfo, "A: called %"));
    EXPECT_EQ(c.pauses,
              h_.countNotes(kAnnotationInfo, "A: Pausing 2 seconds before retrying SubTask"));
    const std::string failure =
        c.dll == kMuteFixture ? "SubTask failed (no further information)" : "failed by fixture";
    // Each failed call leaves one warning; a retry that succeeds leaves none.
    EXPECT_EQ(c.calls - (c.result == 0 ? 1 : 0),
              h_.countNotes(kAnnotationWarning, "A: " + failure));
    const std::string tail = std::string(c.lastNote) + "\nI:===== SubTask done =====";
    const std::string notes = h_.eventNotes();
    // The expected note and the closing note must end the event's notes, not only appear in them.
    EXPECT_EQ(notes.size() - tail.size(), notes.rfind(tail)) << notes;
  }
}

TEST_F(MultiPluginTest, AbortFromAnotherThreadEndsTheEventAndEveryLaterOne) {
  // The abort is sent once the subtask has started, however long the event
  // took to get there.
  const std::string started = h_.installation().file("started.txt");
  Clock::time_point abortedAt;
  const auto abortOnceStarted = [&] {
    // Waiting for the file the fixture writes on start makes the abort land inside the subtask,
    // not before it.
    test::eventually([&] { return fs::exists(started); }, 30000);
    abortedAt = Clock::now();
    h_.exports().abortNow(h_.instance());
  };

  // While a subtask runs: it finishes, the next one does not start.
  ASSERT_EQ(0, load(kRunAllContinue, {{"A", "sleepms=1500\r\nstartedfile=" + started}, {"B"}}));
  std::thread aborter(abortOnceStarted);
  // An aborted event still answers 0.
  EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/x.txt"));
  aborter.join();
  EXPECT_EQ("A", called());
  // After an abort, later events run no subtask and leave no notes at all.
  EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/y.txt"));
  EXPECT_EQ("", called());
  EXPECT_EQ("", h_.eventNotes());

  // While it pauses between attempts: the pause ends at once.
  fs::remove(started);
  // Every call fails with 5 retries, so without the abort the event would pause again and again.
  ASSERT_EQ(0, load(kRunAllStopOnFailure,
                    {{"A", "fails=-1\r\nstartedfile=" + started, true, true, "", false, 5}}));
  std::thread pauseAborter(abortOnceStarted);
  EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/x.txt"));
  pauseAborter.join();
  // Well inside the 2 s pause that follows the failed call.
  EXPECT_LT(secondsSince(abortedAt), 1.5);
  EXPECT_EQ("A", called());
  // The abort ends the retries without reaching the retry-count warning.
  EXPECT_EQ(0, h_.countNotes(kAnnotationWarning, "%retry-count reached%"));
}

TEST_F(MultiPluginTest, SubTasksThatCannotBeLoadedFailTheLoadWithTheirReason) {
  // A 600-character name makes the load error longer than the 511 characters handed out.
  const std::string longName(600, 'N');
  fs::create_directories(h_.installation().inst() / "plugins");
  // A file with a module's name that cannot be loaded as one, so the loader's own reason follows
  // "fails to load: ".
  test::writeFile(h_.installation().inst() / "plugins" / "junk.so", "not a module");
  const struct Case {
    std::vector<Sub> subs;
    std::string error;
  } kCases[] = {
      {{{"A"}, {"B", "", true, true, "", false, 0, "missing"}},
       "Can not create DLL-cache: Error Code: 2\nDescription: "},
      {{{"A"}, {"B", "loadfails=1"}}, "SubTask B fails to load: load refused"},
      {{{"B", "loadfails=1", true, true, "", false, 0, kMuteFixture}}, "SubTask B fails to load"},
      {{{"A", "", true, true, "", false, 0, "junk"}}, "SubTask A fails to load: "},
      // The text handed out is cut to 511 characters.
      {{{longName, "loadfails=1"}}, ("SubTask " + longName).substr(0, 511)},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.error.substr(0, 40));
    EXPECT_EQ(-1, load(kRunFirstMatch, c.subs));
    const std::string message = h_.errorMessage();
    // Each expected text must start the message; the loader's reason after it varies by platform.
    EXPECT_EQ(0u, message.find(c.error)) << message;
    EXPECT_LE(message.size(), 511u);
    // The history keeps the text on one line, a long one in parts.
    const std::string start = message.substr(0, std::min<size_t>(message.find('\n'), 60));
    EXPECT_NE(std::string::npos, h_.runNotes().find("E:" + start)) << h_.runNotes();
  }
  // The copies are made before any subtask is loaded.
  h_.unload();
  // With the log removed, any subtask load would write it again.
  fs::remove(log_);
  ASSERT_EQ(-1, load(kRunFirstMatch, {{"A"}, {"B", "", true, true, "", false, 0, "missing"}}));
  // No log means A was never loaded: the missing copy for B failed the load first.
  EXPECT_FALSE(fs::exists(log_));
}

// A cache folder that group or others may write is refused, and no subtask is loaded.
TEST_F(MultiPluginTest, ACacheFolderOthersCouldChangeIsNotUsed) {
  fs::create_directories(cacheFolder());
  ASSERT_EQ(0, chmod(cacheFolder().c_str(), 0777));
  EXPECT_EQ(-1, load(kRunFirstMatch, {{"A"}}));
  EXPECT_EQ("Can not create DLL-cache: " + cacheFolder() + " may be written by other users",
            h_.errorMessage());
  EXPECT_FALSE(fs::exists(log_));
}

TEST_F(MultiPluginTest, ACacheFolderOfAnotherUserIsNotUsed) {
  // Only root can give the folder another owner.
  ZT_SKIP_UNLESS_ROOT("to give a folder another owner");
  fs::create_directories(cacheFolder());
  ASSERT_EQ(0, chmod(cacheFolder().c_str(), 0700));
  // A group of -1 leaves the folder's group as it was and changes only its owner.
  ASSERT_EQ(0, chown(cacheFolder().c_str(), 65534, static_cast<gid_t>(-1)));
  EXPECT_EQ(-1, load(kRunFirstMatch, {{"A"}}));
  EXPECT_EQ("Can not create DLL-cache: " + cacheFolder() + " belongs to another user",
            h_.errorMessage());
  EXPECT_FALSE(fs::exists(log_));
}

// Notes written after the event has ended get no subtask-name prefix, even when the last subtask
// was skipped.
TEST_F(MultiPluginTest, NotesAfterTheEventCarryNoSubTaskName) {
  // The last subtask is skipped, which leaves its name set during the event.
  ASSERT_EQ(0, load(kRunAllContinue, {{"A"}, {"B", "", false}}));
  EXPECT_EQ(0, h_.event(kEventFileNew, "/in", "/in/x.txt"));
  // The host writes a note of its own right after the event has ended.
  annotateEvent(kAnnotationInfo, "noted by the host", __FILE__, __LINE__);
  const std::string notes = h_.eventNotes();
  // The host's note must be the last one, with no "B: " before its text.
  EXPECT_EQ(notes.size() - std::string("\nI:noted by the host").size(),
            notes.rfind("\nI:noted by the host"))
      << notes;
  EXPECT_NE(std::string::npos, notes.find("D:B: FILENEW not selected - SubTask skipped"));
}

}  // namespace
}  // namespace zt
