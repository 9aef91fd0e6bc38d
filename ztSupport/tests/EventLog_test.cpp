/*
 * Tests the event-log reports. writeEventLog and the run and annotation calls send syslog-style
 * lines to the local socket named in the common ini, and reports of an error also go to standard
 * error. The fixture pins the clock to one local time, so every expected line carries the same
 * timestamp. switchOn rewrites the ini between cases to turn reporting on or off. TearDown ends
 * any run and closes the database before it restores the real clock.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

class EventLogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // 2024-03-05 07:08:09 local time.
    os::LocalTime at;
    at.year = 2024;
    at.month = 3;
    at.day = 5;
    at.hour = 7;
    at.minute = 8;
    at.second = 9;
    const os::Timestamp when = os::fromLocalTime(at);
    // Every read of the clock returns the same instant, so the timestamps of successive reports
    // never differ.
    os::setClockForTesting([when] { return when; });
  }
  void TearDown() override {
    endRun();
    closeDatabase();
    os::resetClockForTesting();
  }
  // The ini uses CRLF line ends. With write=0 the socket path is still given, yet nothing may be
  // sent to it.
  void switchOn(bool on) {
    tree_.writeCommonIni(std::string("[eventlog]\r\nwrite=") + (on ? "1" : "0") +
                         "\r\nsocket=" + log_.path() + "\r\n");
  }
  // Builds a report as the socket receives it: the priority in angle brackets, the pinned time in
  // syslog form with the day padded by a space to two characters, the source, this process's id in
  // brackets, then the text.
  std::string message(const char* priority, const std::string& source, const std::string& text) {
    return std::string(priority) + "Mar  5 07:08:09 " + source + "[" + std::to_string(getpid()) +
           "]: " + text;
  }

  test::TaskTree tree_;
  // Declared after tree_ because it takes its path from tree_, and members are initialized in
  // declaration order.
  test::SystemLogSocket log_{tree_.file("log")};
};

TEST_F(EventLogTest, WriteEventLogReportsWhenSwitchedOn) {
  static const struct {
    const char* task;
    const char* text;
    unsigned char error;
    const char* priority;
    const char* source;
    const char* shown;  // on standard error, one line
  } kCases[] = {
      {"t1", "Creating history database.", 0, "<14>", "Zentorra:t1", ""},
      {"t1", "database error: disk I/O error", 1, "<11>", "Zentorra:t1",
       "Zentorra:t1 - database error: disk I/O error\n"},
      {"a task", "two\nlines", 7, "<11>", "Zentorra:a task", "Zentorra:a task - two\\x0alines\n"},
      {nullptr, nullptr, 0, "<14>", "Zentorra:", ""},
  };
  // Every case runs once with reports on and once with them off. When off, neither the socket nor
  // standard error may receive anything.
  for (const bool on : {true, false}) {
    switchOn(on);
    for (const auto& c : kCases) {
      // Error 0 reports at <14> and shows nothing. A nonzero error reports at <11> and prints
      // "source - text" on standard error, with a newline in the text written as \x0a so the
      // output stays on one line. A null task and a null text leave the source suffix and the text
      // empty.
      const std::string text = c.text ? c.text : "";
      test::StandardErrorCapture capture;
      writeEventLog(c.task, c.text, c.error);
      const std::vector<std::string> reports = log_.take();
      if (!on) {
        EXPECT_TRUE(reports.empty()) << text;
        EXPECT_EQ(capture.text(), "") << text;
        continue;
      }
      ASSERT_EQ(reports.size(), 1u) << text;
      EXPECT_EQ(reports[0], message(c.priority, c.source, text)) << text;
      EXPECT_EQ(capture.text(), c.shown) << text;
    }
  }
}

TEST_F(EventLogTest, RunsAndAnnotationsReport) {
  switchOn(true);
  const std::string source = "Zentorra:" + tree_.task();
  ASSERT_EQ(0, createDatabase(tree_.task().c_str()));
  ASSERT_GT(newRun(), 0);
  ASSERT_GT(newEvent("FN", "/in/a", nullptr), 0);
  // As the expected list shows, level 1 reports at <12> and level -7 at <11>, while levels -1 and
  // 2 send no report.
  annotateEvent(1, "slow disk", nullptr, 0);
  annotateRun(-7, "odd level", nullptr, 0);
  annotateRun(-1, "always stored, never reported", nullptr, 0);
  annotateRun(2, "information", nullptr, 0);
  ASSERT_EQ(0, endRun());
  EXPECT_EQ(log_.take(), (std::vector<std::string>{
                             message("<14>", source, "Creating history database."),
                             message("<14>", source, "Start run."),
                             message("<12>", source, "slow disk"),
                             message("<11>", source, "odd level"),
                             message("<14>", source, "End run."),
                         }));
}

// The socket path points at nothing, so the syslog report is lost. The line on standard error is
// still written, and the call still returns normally.
TEST_F(EventLogTest, MissingLogLosesOnlyTheReport) {
  tree_.writeCommonIni("[eventlog]\r\nwrite=1\r\nsocket=" + tree_.file("nothing-here") + "\r\n");
  test::StandardErrorCapture capture;
  writeEventLog("t1", "still on standard error", 1);
  EXPECT_EQ(capture.text(), "Zentorra:t1 - still on standard error\n");
}

}  // namespace
}  // namespace zt
