#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/tests/RunsProbe.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// No-history mode is chosen once, when the library loads, by "nohistory.txt" in the
// configuration directory; so each case runs a copy of the probe from an
// installation whose "Zentorra.ini" names such a directory, with its clock set.
TEST(NoHistoryLogTest, RunsAndEventsGoToTheDailyLog) {
  static const struct {
    os::LocalTime now;
    const char* today;                 // the log's date
    const char* stamp;                 // "%H%M%S"
    int64_t runId;                     // whole wall-clock minutes since 2013-01-01 01:01:01
    bool todayExists;                  // the day's log is there already
    std::vector<const char*> deleted;  // older logs that go
    std::vector<const char*> kept;     // and those that stay
  } kCases[] = {
      {{2013, 1, 1, 1, 2, 1},
       "20130101",
       "010201",
       1,
       false,
       {"20121225", "20121222", "20121216"},
       {"20121226", "20121215"}},
      {{2013, 1, 11, 1, 1, 59}, "20130111", "010159", 14400, true, {}, {"20130103", "20130101"}},
      // The spring-forward hour counts as the wall clock shows it.
      {{2013, 3, 31, 4, 1, 1},
       "20130331",
       "040101",
       89 * 1440 + 180,
       false,
       {"20130324"},
       {"20130325"}},
  };
  for (const auto& c : kCases) {
    const test::TempInstallation tree("nohist", test::TempInstallation::Seam::kNone);
    const std::string& task = tree.task();
    const fs::path taskDir = tree.taskDir();
    test::writeFile(tree.cfg() / "nohistory.txt", "");
    const fs::path exe = tree.installProgram(test::RunsProbe::builtProbePath(), "ztrun");
    const std::string todayLog = "history_" + std::string(c.today) + ".log";
    if (c.todayExists) test::writeFile(taskDir / todayLog, "earlier\r\n");
    for (const char* d : c.deleted)
      test::writeFile(taskDir / ("history_" + std::string(d) + ".log"), "x");
    for (const char* d : c.kept)
      test::writeFile(taskDir / ("history_" + std::string(d) + ".log"), "x");

    test::RunsProbe probe({}, exe.string());
    const std::string at = c.today;
    probe.writeLine("clock\t" + std::to_string(os::fromLocalTime(c.now).seconds));
    EXPECT_EQ(probe.readLine(), "ok") << at;
    probe.writeLine("open\t" + task);
    EXPECT_EQ(probe.readLine(), "0") << at;
    probe.writeLine("newRun");
    EXPECT_EQ(probe.readLine(), std::to_string(c.runId)) << at;
    probe.writeLine("ids");
    EXPECT_EQ(probe.readLine(), std::to_string(c.runId) + " -1 -1") << at;
    // Event ids count on from the run's minutes.
    probe.writeLine("newEvent\tFN\t/a/b.txt\t/a/old.txt");
    EXPECT_EQ(probe.readLine(), std::to_string(c.runId + 1) + " 1") << at;
    probe.writeLine("newEvent\tFD\t/a/c.txt");
    EXPECT_EQ(probe.readLine(), std::to_string(c.runId + 2) + " 2") << at;
    probe.writeLine("message\t" + task);
    EXPECT_EQ(probe.readLine(), "FD - /a/c.txt") << at;
    probe.writeLine("endRun");
    EXPECT_EQ(probe.readLine(), "0") << at;
    probe.writeLine("ids");
    EXPECT_EQ(probe.readLine(), "-1 -1 -1") << at;
    EXPECT_EQ(probe.wait(), 0) << at;

    const std::string s = c.stamp;
    EXPECT_EQ(test::readFile(taskDir / todayLog),
              std::string(c.todayExists ? "earlier\r\n" : "") + s + ": newRun " +
                  std::to_string(c.runId) + "\r\n" + s + ": Event FN: /a/b.txt (/a/old.txt)\r\n" +
                  s + ": Event FD: /a/c.txt\r\n" + s + ": endRun\r\n")
        << at;
    if (!c.todayExists) {
      // A new day's log is as private as a history file, whatever the umask.
      struct stat st {};
      ASSERT_EQ(::stat((taskDir / todayLog).c_str(), &st), 0) << at;
      EXPECT_EQ(st.st_mode & 0777, 0660u) << at;
    }
    for (const char* d : c.deleted) {
      EXPECT_FALSE(fs::exists(taskDir / ("history_" + std::string(d) + ".log"))) << at << " " << d;
    }
    for (const char* d : c.kept) {
      EXPECT_TRUE(fs::exists(taskDir / ("history_" + std::string(d) + ".log"))) << at << " " << d;
    }
    EXPECT_FALSE(fs::exists(taskDir / "history.db")) << at;
  }
}

}  // namespace
}  // namespace zt
