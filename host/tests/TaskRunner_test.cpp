#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "host/EventSelection.h"
#include "host/HistoryEcho.h"
#include "host/SyncPoint.h"
#include "host/TaskRunner.h"
#include "platform/os/files/FileWatch.h"
#include "platform/os/files/Files.h"
#include "platform/os/system/DateTime.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt::host {
namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using Calls = std::vector<std::string>;

// The runner of a task of the retry fixture plug-in, on a real history and a
// real watch of in/, turned by hand on a clock only the test moves: no test
// waits for the times it checks. One at a time per process.
class Scene {
 public:
  // `settings`: the task file's sections after [Zentorra]. `timer`: the
  // plug-in's timer calls are among the calls seen.
  explicit Scene(const std::string& settings, bool timer = false)
      : h_(test::pluginPath("ztRetryFixturePlugin")), timer_(timer) {
    fs::create_directories(in());
    if (!h_.ready()) return;
    EXPECT_EQ(0, h_.load({{"log", log()}},
                         "[Zentorra]\r\ndirectoryToMonitor=" + in() + "\r\n" + settings));
    selection_ = std::make_unique<EventSelection>(*h_.task());
    runner_ = std::make_unique<TaskRunner>(watch_,
                                           TaskRunner::Task{h_.module(), *h_.task(), *selection_,
                                                            triggerDir(), nullptr, syncPointFile()},
                                           [this] { return now_; });
    std::string error;
    EXPECT_TRUE(runner_->watch(error)) << error;
    echo_ = std::make_unique<HistoryEcho>(h_.installation().database());
    runner_->attach(h_.instance(), *echo_);
  }

  // Whether the runner stands; a failure has failed the test.
  bool ready() const { return runner_ != nullptr; }

  std::string in() const { return h_.installation().file("in"); }
  std::string triggerDir() const { return h_.installation().file("trigger"); }
  std::string syncPointFile() const { return h_.installation().file("ztrun.syncpoint"); }

  // Starts the run at the clock's zero; the plug-in's calls meanwhile.
  Calls start() {
    runner_->start();
    return calls();
  }

  // One turn of the runner `ms` after the start; the plug-in's calls in it.
  Calls turnAt(int64_t ms) {
    now_ = TaskRunner::TimePoint(milliseconds(ms));
    EXPECT_TRUE(runner_->runOnce(0)) << ms;
    return calls();
  }

  void write(const std::string& name) { test::writeFile(in() + "/" + name, name); }

  // Stops the runner as a stop signal does and lets it end; what it showed.
  std::string stop() {
    runner_->requestStop();
    ::testing::internal::CaptureStdout();
    EXPECT_TRUE(runner_->run());
    return ::testing::internal::GetCapturedStdout();
  }

  // Publishes a trigger file as a publisher does: renamed into place.
  void publishTrigger(const std::string& text) {
    const std::string draft = h_.installation().file("trigger.draft");
    test::writeFile(draft, text);
    fs::create_directories(triggerDir());
    fs::rename(draft, triggerDir() + "/trigger.txt");
  }

  // Runs `sql` on the history as another process would; what it printed.
  std::string history(const std::string& sql) const {
    std::string out;
    EXPECT_EQ(0, test::runCapturingOutput(
                     {"sqlite3", "-cmd", ".timeout 10000", h_.installation().database(), sql}, out))
        << out;
    return out;
  }

  // How many events of `name` in in/ a reader of the history sees committed.
  std::string committedEvents(const std::string& name) const {
    std::string out;
    EXPECT_EQ(0, test::runCapturingOutput(
                     {"sqlite3", "-cmd", ".timeout 10000", h_.installation().database(),
                      "SELECT count(*) FROM ztevents WHERE filename = '" + in() + "/" + name + "'"},
                     out))
        << out;
    return out;
  }

 private:
  std::string log() const { return h_.installation().file("calls.log"); }

  // The plug-in's calls since the last look, one a line, with paths relative
  // to in/ ("FILENEW a.txt 1", "QUIET").
  Calls calls() {
    const std::string text = test::readFile(log());
    std::istringstream lines(text.substr(seen_));
    seen_ = text.size();
    Calls out;
    for (std::string line; std::getline(lines, line);) {
      if (line == "TIMER" && !timer_) continue;
      if (line == "QUIET " + in()) line = "QUIET";
      if (const size_t at = line.find(in() + "/"); at != std::string::npos) {
        line.erase(at, in().size() + 1);
      }
      out.push_back(line);
    }
    return out;
  }

  test::PluginHarness h_;
  bool timer_;
  os::FileWatch watch_;
  std::unique_ptr<EventSelection> selection_;
  std::unique_ptr<HistoryEcho> echo_;
  std::unique_ptr<TaskRunner> runner_;
  TaskRunner::TimePoint now_{};
  size_t seen_ = 0;
};

// One turn of a scene: `write` (a file of in/, when given) is written just
// before the turn at `ms`, which gives the plug-in `calls`.
struct Turn {
  int64_t ms;
  Calls calls;
  const char* write = nullptr;
};

void play(Scene& scene, const std::vector<Turn>& turns, const std::string& label) {
  for (const Turn& t : turns) {
    if (t.write) scene.write(t.write);
    EXPECT_EQ(t.calls, scene.turnAt(t.ms)) << label << " at " << t.ms << " ms";
  }
}

TEST(TaskRunnerTest, GivesAnEventAgainAfterAPauseThatDoublesUpToFiveMinutes) {
  Scene scene("");
  ASSERT_TRUE(scene.ready());
  EXPECT_EQ(Calls{}, scene.start());
  // a.txt is done at its third try; again.txt wants every try repeated.
  scene.write("a.txt");
  scene.write("again.txt");
  EXPECT_EQ((Calls{"FILENEW a.txt 1", "FILENEW again.txt 1"}), scene.turnAt(0));
  EXPECT_EQ(Calls{}, scene.turnAt(999));
  EXPECT_EQ((Calls{"FILENEW a.txt 2", "FILENEW again.txt 2"}), scene.turnAt(1000));
  EXPECT_EQ(Calls{}, scene.turnAt(2999));
  EXPECT_EQ((Calls{"FILENEW a.txt 3", "FILENEW again.txt 3"}), scene.turnAt(3000));
  // From here on again.txt alone, the pause doubling until it reaches 300 s.
  int64_t due = 3000;
  int tries = 3;
  for (const int64_t pause : {4, 8, 16, 32, 64, 128, 256, 300, 300}) {
    due += pause * 1000;
    ++tries;
    EXPECT_EQ(Calls{}, scene.turnAt(due - 1)) << pause;
    EXPECT_EQ(Calls{"FILENEW again.txt " + std::to_string(tries)}, scene.turnAt(due)) << pause;
  }
}

// Every two seconds the runner commits the history, so that its readers see
// the events, and gives the scheduled events that fell due.
TEST(TaskRunnerTest, PingsEveryTwoSeconds) {
  Scene scene("");
  ASSERT_TRUE(scene.ready());
  scene.start();
  scene.write("done1.txt");
  EXPECT_EQ(Calls{"FILENEW done1.txt 1"}, scene.turnAt(500));
  EXPECT_EQ("0\n", scene.committedEvents("done1.txt"));
  EXPECT_EQ(Calls{}, scene.turnAt(1999));
  EXPECT_EQ("0\n", scene.committedEvents("done1.txt"));
  EXPECT_EQ(Calls{}, scene.turnAt(2000));
  EXPECT_EQ("1\n", scene.committedEvents("done1.txt"));

  const os::DateTime due = os::addDays(os::dateTimeNow(), -1.0 / 1440);
  ASSERT_EQ(0, scheduleEvent(&due, "FN", (scene.in() + "/done2.txt").c_str(), nullptr, 0));
  EXPECT_EQ(Calls{}, scene.turnAt(3999));
  EXPECT_EQ(Calls{"FILENEW done2.txt 1"}, scene.turnAt(4000));
  // The next ping two seconds after this one, whatever happened between.
  scene.write("done3.txt");
  EXPECT_EQ(Calls{"FILENEW done3.txt 1"}, scene.turnAt(5000));
  EXPECT_EQ(Calls{}, scene.turnAt(5999));
  EXPECT_EQ("0\n", scene.committedEvents("done3.txt"));
  EXPECT_EQ(Calls{}, scene.turnAt(6000));
  EXPECT_EQ("1\n", scene.committedEvents("done3.txt"));
}

// A scheduled event whose mark as done cannot be written (another process
// holds the history) is marked once it can be, and never given again: a
// mail plug-in would send it at every ping meanwhile.
TEST(TaskRunnerTest, GivesAScheduledEventOnceThoughItsMarkFailed) {
  Scene scene("");
  ASSERT_TRUE(scene.ready());
  scene.start();
  const os::DateTime due = os::addDays(os::dateTimeNow(), -1.0 / 1440);
  ASSERT_EQ(0, scheduleEvent(&due, "FN", (scene.in() + "/done.txt").c_str(), nullptr, 0));
  pingTransaction();
  scene.history(
      "create trigger held before update on ztsched begin select raise(fail, 'held'); "
      "end;");
  EXPECT_EQ(Calls{"FILENEW done.txt 1"}, scene.turnAt(2000));
  scene.history("drop trigger held;");
  EXPECT_EQ(Calls{}, scene.turnAt(4000));
  EXPECT_EQ(Calls{}, scene.turnAt(6000));
  EXPECT_EQ("Y\n", scene.history("select processed from ztsched;"));
}

TEST(TaskRunnerTest, CallsQuietOnceNothingHappenedForTheQuietTime) {
  static const struct {
    const char* settings;
    std::vector<Turn> turns;
  } kCases[] = {
      // Again and again while nothing happens.
      {"[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=5\r\n",
       {{4999, {}}, {5000, {"QUIET"}}, {9999, {}}, {10000, {"QUIET"}}}},
      // Once, until something happens again; the quiet time counts from then.
      {"[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=5\r\nevtQuietJustOne=1\r\n",
       {{4999, {}},
        {5000, {"QUIET"}},
        {10000, {}},
        {60000, {}},
        {61000, {"FILENEW done.txt 1"}, "done.txt"},
        {65999, {}},
        {66000, {"QUIET"}},
        {80000, {}}}},
      // An event the task does not take is nothing that happened.
      {"[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=5\r\nevtFileNew=0\r\n",
       {{3000, {}, "done.txt"}, {5000, {"QUIET"}}}},
      // A quiet time of 0 is a second.
      {"[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=0\r\n",
       {{999, {}}, {1000, {"QUIET"}}, {1999, {}}, {2000, {"QUIET"}}}},
      // Not asked for.
      {"[ZentorraEvents]\r\nevtQuietSecondsInterval=5\r\n", {{5000, {}}, {60000, {}}}},
  };
  for (const auto& c : kCases) {
    Scene scene(c.settings);
    ASSERT_TRUE(scene.ready()) << c.settings;
    scene.start();
    play(scene, c.turns, c.settings);
  }
}

// The plug-in's timer is called at the first turn and then after the seconds
// each call asks for, until one asks for none.
TEST(TaskRunnerTest, CallsTheTimerWhenItAsked) {
  Scene scene("", true);
  ASSERT_TRUE(scene.ready());
  scene.start();
  play(scene, {{0, {"TIMER"}}, {999, {}}, {1000, {"TIMER"}}, {2000, {}}, {3600000, {}}}, "timer");
}

// A trigger file waiting at the start is run by it, one published later at
// the next turn; each is taken away once read.
TEST(TaskRunnerTest, RunsTriggerFilesAtTheStartAndWhenPublished) {
  Scene scene("");
  ASSERT_TRUE(scene.ready());
  const std::string in = scene.in();
  scene.publishTrigger(";FILENEW;" + in + "/done1.txt;;\r\n");
  EXPECT_EQ(Calls{"FILENEW done1.txt 1"}, scene.start());
  EXPECT_FALSE(fs::exists(scene.triggerDir() + "/trigger.txt"));
  EXPECT_EQ(Calls{}, scene.turnAt(100));

  scene.publishTrigger(";FILENEW;" + in + "/done2.txt;;\r\n;FILENEW;" + in +
                       "/../outside.txt;;\r\n;FILENEW;" + in + "/done3.txt;;\r\n");
  EXPECT_EQ((Calls{"FILENEW done2.txt 1", "FILENEW done3.txt 1"}), scene.turnAt(200));
  EXPECT_FALSE(fs::exists(scene.triggerDir() + "/trigger.txt"));
  EXPECT_EQ(Calls{}, scene.turnAt(300));
}

// A run killed half way through a trigger list leaves the list and how far it
// came: the next run gives the rest first, then a list published meanwhile.
TEST(TaskRunnerTest, GoesOnWithATriggerListThatARunLeftUnfinished) {
  Scene scene("");
  ASSERT_TRUE(scene.ready());
  const std::string in = scene.in();
  fs::create_directories(scene.triggerDir());
  test::writeFile(scene.triggerDir() + "/trigger.run",
                  ";FILENEW;" + in + "/done1.txt;;\r\n;FILENEW;" + in +
                      "/done2.txt;;\r\n;FILENEW;" + in + "/done3.txt;;\r\n");
  test::writeFile(scene.triggerDir() + "/trigger.done", "1\r\n");
  scene.publishTrigger(";FILENEW;" + in + "/done4.txt;;\r\n");
  EXPECT_EQ((Calls{"FILENEW done2.txt 1", "FILENEW done3.txt 1", "FILENEW done4.txt 1"}),
            scene.start());
  for (const char* name : {"trigger.run", "trigger.done", "trigger.txt"}) {
    EXPECT_FALSE(fs::exists(scene.triggerDir() + "/" + name)) << name;
  }
  EXPECT_EQ(Calls{}, scene.turnAt(100));
}

// What the task saw and had not given when the stop came, and the retries it
// still owed, are named: the next run gives none of them again.
TEST(TaskRunnerTest, NamesWhatTheStopLeftUnhandled) {
  Scene scene("[ZentorraEvents]\r\nevtFileChng=0\r\n");
  ASSERT_TRUE(scene.ready());
  scene.start();
  scene.write("again.txt");
  EXPECT_EQ(Calls{"FILENEW again.txt 1"}, scene.turnAt(0));
  scene.write("done1.txt");
  scene.write("done2.txt");
  const std::string in = scene.in();
  EXPECT_EQ("Not handled, the task stopped: FILENEW " + in + "/done1.txt\n" +
                "Not handled, the task stopped: FILENEW " + in + "/done2.txt\n" +
                "Not tried again, the task stopped: FILENEW " + in + "/again.txt\n",
            scene.stop());
  EXPECT_EQ(Calls{}, scene.turnAt(1000));
}

// The sync point the runner keeps as it goes is the time before which every
// change it saw was handled: a file it still means to try again holds it
// back, and so does an event given to a plug-in that takes QUIET until the
// QUIET after it (its work may wait for that). A stop keeps the time it ended.
TEST(TaskRunnerTest, KeepsAsItsSyncPointTheTimeBeforeWhichAllItSawWasHandled) {
  static const struct {
    const char* what;
    const char* settings;
    const char* file;          // written before the turn at 0, which gives it
    std::vector<Turn> before;  // the turns before the ping at 2 s
    std::vector<Turn> after;   // the turns after which its work is done
    int64_t passedAt;          // the ping after them
  } kCases[] = {
      {"a file to try again",
       "",
       "a.txt",
       {{1000, {"FILENEW a.txt 2"}}},
       {{3000, {"FILENEW a.txt 3"}}},
       4000},
      {"an event the plug-in finishes at QUIET",
       "[ZentorraEvents]\r\nevtQuiet=1\r\nevtQuietSecondsInterval=5\r\nevtQuietJustOne=1\r\n",
       "done.txt",
       {},
       {{4000, {}}, {5000, {"QUIET"}}},
       6000},
  };
  for (const auto& c : kCases) {
    Scene scene(c.settings);
    ASSERT_TRUE(scene.ready()) << c.what;
    scene.start();
    scene.write(c.file);
    os::Timestamp t;
    ASSERT_TRUE(os::lastWriteOrChange(scene.in() + "/" + c.file, t)) << c.what;
    const SystemTime written(std::chrono::duration_cast<SystemTime::duration>(
        std::chrono::seconds(t.seconds) + std::chrono::nanoseconds(t.nanoseconds)));
    EXPECT_EQ(Calls{"FILENEW " + std::string(c.file) + " 1"}, scene.turnAt(0)) << c.what;
    const auto point = [&] {
      SyncPoint p;
      EXPECT_TRUE(readSyncPoint(scene.syncPointFile(), p)) << c.what;
      return p;
    };
    play(scene, c.before, c.what);
    EXPECT_EQ(Calls{}, scene.turnAt(2000)) << c.what;
    EXPECT_LE(point().at, written) << c.what;
    play(scene, c.after, c.what);
    EXPECT_LE(point().at, written) << c.what << ": not yet kept again";
    EXPECT_EQ(Calls{}, scene.turnAt(c.passedAt)) << c.what;
    EXPECT_GT(point().at, written) << c.what;
    EXPECT_FALSE(point().stopped) << c.what;
    EXPECT_EQ(getCurrentRun(), point().run) << c.what;
    scene.stop();
    EXPECT_TRUE(point().stopped) << c.what;
  }
}

}  // namespace
}  // namespace zt::host
