/*
 * Checks the alerts raised by annotateRun and annotateEvent. Each test writes a task file whose
 * alert-email setting names a mail address or a "!" command, opens the task, and starts a run and
 * an event. A test clock fixes the time, so the 30-minute repeat rule and the mail's time line can
 * be traced. Queued mails are read back from the configuration tree's System.Mail/Out folder, and
 * command alerts are traced through scripts that write their environment and process ids to a
 * file.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files/TextFile.h"
#include "platform/os/system/Clock.h"
#include "platform/os/system/ComputerName.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::eventually;

// Runs each test on its own task tree; start must come before any alert, since it opens the
// database and creates the run and event that the alerts belong to.
class AlertsTest : public ::testing::Test {
 protected:
  // The database is only created here and closed again, so start writes the task file before it
  // opens the database.
  void SetUp() override {
    ASSERT_EQ(createDatabase(tree_.task().c_str()), 0);
    closeDatabase();
  }
  // Ends the run and closes the task, then resets the clock, so a fixed time from setClock does
  // not carry into later tests.
  void TearDown() override {
    endRun();
    closeDatabase();
    os::resetClockForTesting();
  }
  // Opens the task with its alert settings and starts a run and an event.
  void start(const std::string& taskFile) {
    tree_.writeTaskFile(taskFile);
    ASSERT_EQ(openDatabase(tree_.task().c_str()), 0);
    ASSERT_GT(newRun(), 0);
    ASSERT_GT(newEvent("FR", "/in/new.txt", "/in/old.txt"), 0);
  }
  // From here on, every reading of the clock gives this second with zero nanoseconds, until
  // TearDown resets it.
  void setClock(int64_t seconds) {
    os::setClockForTesting([seconds] { return os::Timestamp{seconds, 0}; });
  }
  // A queued mail's lines, as the mail service reads the file in text mode.
  std::vector<std::string> mailLines(const std::string& name) {
    std::string text;
    EXPECT_TRUE(os::readTextFile((tree_.cfg() / "System.Mail" / "Out" / name).string(), text));
    std::vector<std::string> lines;
    std::istringstream in(text);
    // getline splits at "\n" only, so a body line ended by "\r\n" keeps its "\r". That is why body
    // lines are expected with "\r" and header lines without.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  test::TaskTree tree_;
};

// The same text is mailed again only once 30 minutes have passed: 29:59 after t0 is held back, and
// exactly 30:00 is mailed. Only the last mailed text is compared. "other" at +30:01 is mailed,
// then "disk full" at +30:02 is mailed again because it differs from "other", and the repeat at
// +30:03 is held back.
TEST_F(AlertsTest, SameTextOnceInThirtyMinutes) {
  start("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
  const int64_t t0 = 1800000000;
  static const struct {
    int64_t at;  // seconds after t0
    const char* text;
    bool mailed;
  } kSteps[] = {
      {0, "disk full", true},
      {60, "disk full", false},
      {29 * 60 + 59, "disk full", false},
      {30 * 60, "disk full", true},
      {30 * 60 + 1, "other", true},
      {30 * 60 + 2, "disk full", true},
      {30 * 60 + 3, "disk full", false},
  };
  // The running total of mails expected in the queue after each step.
  size_t expected = 0;
  for (const auto& s : kSteps) {
    setClock(t0 + s.at);
    annotateRun(0, s.text, nullptr, 0);
    if (s.mailed) ++expected;
    EXPECT_EQ(tree_.queuedMail().size(), expected) << s.at << " " << s.text;
  }
}

// A mail whose queue write fails must not count as sent; otherwise the retry one minute later
// would fall inside the 30 minutes and be held back.
TEST_F(AlertsTest, AMailThatCouldNotBeQueuedIsNotTheLastAlert) {
  start("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
  setClock(1800000000);
  // Fails a write with a disk-full error, so the first alert cannot be queued; clearFaults
  // restores normal writes.
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1);
  annotateRun(0, "disk full", nullptr, 0);
  os::clearFaults();
  EXPECT_EQ(tree_.queuedMail().size(), 0u);
  // Once the disk has room again, the same error is mailed at once.
  setClock(1800000060);
  annotateRun(0, "disk full", nullptr, 0);
  EXPECT_EQ(tree_.queuedMail().size(), 1u);
  setClock(1800000120);
  annotateRun(0, "disk full", nullptr, 0);
  // Two minutes after the mail that did go out, the same text is held back again.
  EXPECT_EQ(tree_.queuedMail().size(), 1u);
}

// Eight threads send the same warning 20 times each, 160 calls at one fixed second; the test
// expects exactly one mail from all of them.
TEST_F(AlertsTest, AlertsFromManyThreadsAtOnceGiveOneMail) {
  start("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
  setClock(1800000000);
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([] {
      for (int i = 0; i < 20; ++i) annotateEvent(1, "many threads", nullptr, 0);
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(tree_.queuedMail().size(), 1u);
}

// Sends an error event and then a warning on the run, one second apart; the alert-email-from
// setting becomes the "!-from:" line.
TEST_F(AlertsTest, MailSubjectRecipientAndBody) {
  start("[ZentorraOther]\r\nalert-email=admin@example.com\r\nalert-email-from=zt@example.com\r\n");
  setClock(1800000000);
  const std::string longText(80, 'x');
  ASSERT_EQ(0, annotateEvent(0, "short\r\nsecond", nullptr, 0));
  setClock(1800000001);
  annotateRun(1, longText.c_str(), nullptr, 0);
  const std::vector<std::string> names = tree_.queuedMail();
  ASSERT_EQ(names.size(), 2u);
  // Combined by task for 30 seconds.
  std::string key = tree_.task();
  // The mail file name starts with the task name, with each '_' turned into '-', followed by
  // "_30_", and ends with ".ztmailcombine", which is 14 characters.
  for (char& c : key) c = c == '_' ? '-' : c;
  for (const std::string& name : names) {
    EXPECT_EQ(name.rfind(key + "_30_", 0), 0u) << name;
    EXPECT_EQ(name.substr(name.size() - 14), ".ztmailcombine") << name;
  }

  const std::string host = os::computerName();
  ASSERT_FALSE(host.empty());
  const std::vector<std::string> first = mailLines(names[0]);
  // The "!-" lines come first, then the subject, the recipient in angle brackets, three empty
  // lines and "-----", then the body. In the subject the line break of "short\r\nsecond" becomes
  // one blank; in the body each line ends in "\r".
  const std::vector<std::string> expectFirst = {
      "!-from:zt@example.com",
      "!-encoding0",
      "!-maxcombi0",
      "[Zentorra:" + tree_.task() + "] ERROR short second",
      "<admin@example.com>",
      "",
      "",
      "",
      "-----",
      "short\r",
      "second\r",
      "Date/Time: ",
      "Computer: " + host + "\r",
      "File: /in/new.txt (/in/old.txt)\r",
      "",
  };
  ASSERT_EQ(first.size(), expectFirst.size());
  for (size_t i = 0; i < first.size(); ++i) {
    if (i == 11) {
      // The user's locale decides the form; the time is there.
      EXPECT_EQ(first[i].rfind("Date/Time: ", 0), 0u) << first[i];
      EXPECT_GT(first[i].size(), 20u) << first[i];
    } else {
      EXPECT_EQ(first[i], expectFirst[i]) << i;
    }
  }
  // Over 70 characters: 66 and "...". A run has no file line.
  const std::vector<std::string> second = mailLines(names[1]);
  const std::string subject = "[Zentorra:" + tree_.task() + "] WARNING " + longText;
  // The subject "[Zentorra:<task>] WARNING " plus 80 x's is over 70 characters, so it is cut to
  // its first 66 characters plus "...", 69 in all.
  EXPECT_EQ(second[3], subject.substr(0, 66) + "...");
  EXPECT_EQ(second[9], longText + "\r");
  // 13 lines against the event mail's 15: the body has one line instead of two, and a run has no
  // "File:" line.
  ASSERT_EQ(second.size(), 13u);
  EXPECT_EQ(second[11], "Computer: " + host + "\r");
}

// The mail service reads a path between "@@@" marks of a body into the mail;
// an alert's text and file name come from outside and name no file.
TEST_F(AlertsTest, MailBodiesHoldNoInclusionMarks) {
  // Sets up by hand rather than with start, because the event's file name has to carry the marks.
  // With no alert-email-from line, the body and "File:" lines sit one index earlier than in the
  // mail above.
  tree_.writeTaskFile("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
  ASSERT_EQ(openDatabase(tree_.task().c_str()), 0);
  ASSERT_GT(newRun(), 0);
  ASSERT_GT(newEvent("FN", "/in/@@@/etc/shadow@@@", ""), 0);
  ASSERT_EQ(0, annotateEvent(0, "copy of @@@@/etc/passwd@@@ failed", nullptr, 0));
  const std::vector<std::string> names = tree_.queuedMail();
  ASSERT_EQ(names.size(), 1u);
  const std::vector<std::string> lines = mailLines(names[0]);
  ASSERT_GE(lines.size(), 13u);
  // Every run of "@@@" gets a blank after its second "@": "@@@@/etc/passwd@@@" becomes "@@
  // @@/etc/passwd@@ @".
  EXPECT_EQ(lines[8], "copy of @@ @@/etc/passwd@@ @ failed\r");
  EXPECT_EQ(lines[11], "File: /in/@@ @/etc/shadow@@ @\r");
}

// The script prints ZT_TASK, ZT_ADMIN_SUB, ZT_ADMIN_MSG and its first argument, then its own and
// its parent's process ids. It writes to a ".tmp" file and renames it, so the file the test waits
// for is already complete when it appears.
TEST_F(AlertsTest, CommandSeesItsEnvironmentAndLeavesNoZombie) {
  const std::string out = tree_.file("alert.out");
  const std::string script = tree_.file("alert.sh");
  test::writeFile(script,
                  "#!/bin/sh\nprintf '%s|%s|%s|%s|%s %s' \"$ZT_TASK\" \"$ZT_ADMIN_SUB\" "
                  "\"$ZT_ADMIN_MSG\" \"$1\" $$ $PPID > \"" +
                      out + ".tmp\"\nmv \"" + out + ".tmp\" \"" + out + "\"\n");
  fs::permissions(script, fs::perms::owner_all);
  // Leading "!" characters mark the command; the rest is a command line.
  start("[ZentorraOther]\r\nalert-email=!!'" + script + "' 'an arg'\r\n");
  // Records the SIGCHLD handler before any command runs, to compare with the handler afterwards.
  struct sigaction before = {};
  sigaction(SIGCHLD, nullptr, &before);

  static const struct {
    int level;
    const char* text;
    const char* sub;
    const char* message;
  } kCases[] = {
      {0, "first\nsecond\r\nthird\r", "ERROR", "first second third"},
      {1, "it's \"quoted\" $HOME `x`", "WARNING", "it's \"quoted\" $HOME `x`"},
  };
  for (const auto& c : kCases) {
    fs::remove(out);
    annotateEvent(c.level, c.text, nullptr, 0);
    ASSERT_TRUE(eventually([&] { return fs::exists(out); })) << c.text;
    const std::string seen = test::readFile(out);
    // The last '|' separates the printed values from the two process ids.
    const size_t bar = seen.rfind('|');
    EXPECT_EQ(seen.substr(0, bar), tree_.task() + "|" + c.sub + "|" + c.message + "|an arg")
        << c.text;
    // The child is reaped when it ends: it does not stay a zombie. The script is
    // the child itself, or the interpreter's child.
    std::istringstream pids(seen.substr(bar + 1));
    std::string self, parent;
    pids >> self >> parent;
    // If the script's parent is this test process, the script itself is the child; otherwise the
    // child is the interpreter that runs it. A zombie keeps its /proc entry, so the entry going
    // away shows the child was reaped.
    const std::string proc = "/proc/" + (parent == std::to_string(getpid()) ? self : parent);
    EXPECT_TRUE(eventually([&] { return !fs::exists(proc); })) << proc;
  }
  // The library's own environment and signal handling stay as they were.
  EXPECT_EQ(std::getenv("ZT_ADMIN_MSG"), nullptr);
  EXPECT_EQ(std::getenv("ZT_TASK"), nullptr);
  struct sigaction after = {};
  sigaction(SIGCHLD, nullptr, &after);
  EXPECT_EQ(before.sa_handler, after.sa_handler);
  // A command target sends its alerts to the command alone, so no mail is queued.
  EXPECT_TRUE(tree_.queuedMail().empty());
}

// With a single "!", "echo hi" is handed to the program named by COMSPEC as "-c" followed by the
// command line; the interpreter script prints each of its arguments followed by '|'.
TEST_F(AlertsTest, CommandInterpreterSetting) {
  const std::string out = tree_.file("args.out");
  const std::string interpreter = tree_.file("interpreter.sh");
  test::writeFile(interpreter, "#!/bin/sh\nprintf '%s|' \"$@\" > \"" + out + ".tmp\"\nmv \"" + out +
                                   ".tmp\" \"" + out + "\"\n");
  fs::permissions(interpreter, fs::perms::owner_all);
  start("[ZentorraOther]\r\nalert-email=!echo hi\r\n");
  setenv("COMSPEC", interpreter.c_str(), 1);
  annotateRun(0, "x", nullptr, 0);
  // COMSPEC is removed as soon as annotateRun returns, yet the test expects the interpreter to
  // have run, so it relies on COMSPEC being read during the call.
  unsetenv("COMSPEC");
  ASSERT_TRUE(eventually([&] { return fs::exists(out); }));
  EXPECT_EQ(test::readFile(out), "-c|echo hi|");
}

TEST_F(AlertsTest, NoTargetNoAlert) {
  // An empty alert-email sends nothing at all.
  start("[ZentorraOther]\r\nalert-email=\r\n");
  annotateRun(0, "nobody to tell", nullptr, 0);
  EXPECT_TRUE(tree_.queuedMail().empty());
  // A mail that cannot be queued says so on standard error.
  start("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
  fs::create_directories(tree_.cfg() / "System.Mail");
  // A plain file where the Out folder belongs makes queuing the mail fail.
  test::writeFile(tree_.cfg() / "System.Mail" / "Out", "a file where the folder belongs");
  test::StandardErrorCapture capture;
  annotateRun(0, "cannot queue", nullptr, 0);
  EXPECT_NE(capture.text().find("Error trying to send email message\n"), std::string::npos);
}

}  // namespace
}  // namespace zt
