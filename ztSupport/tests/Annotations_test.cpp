/*
 * Checks how annotateRun and annotateEvent store texts in the history tables ZTRUNMSG and ZTANNOT,
 * and when they also report them to standard error, a test system-log socket and an alert mail.
 * The fixture opens a task with a run and an event. committed first commits the long transaction,
 * so the sqlite3 tool sees the rows. The cases cover splitting long texts, the filter set by the
 * history setting and by enableMessages, how controls are shown on standard error, the ORIGIN
 * column, subtasks, the last-message record read by getLastConfigMessage, missing runs or events,
 * a second process, and the daily log of no-history mode.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/tests/RunsProbe.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

using test::sqliteQuery;

// A task with a database, a run and an event; errors and warnings go to a
// system-log socket of the test's own and to an alert address.
class AnnotationsTest : public ::testing::Test {
 protected:
  // The socket is created first, because the settings written next name its path.
  void SetUp() override {
    log_ = std::make_unique<test::SystemLogSocket>(tree_.file("log"));
    writeSettings(2);
    tree_.writeTaskFile("[ZentorraOther]\r\nalert-email=admin@example.com\r\n");
    ASSERT_EQ(createDatabase(tree_.task().c_str()), 0);
    ASSERT_EQ(openDatabase(tree_.task().c_str()), 0);
    run_ = newRun();
    ASSERT_GT(run_, 0);
    event_ = newEvent("FN", "/in/a.txt", nullptr);
    ASSERT_GT(event_, 0);
  }
  void TearDown() override {
    // Restores the switches and the subtask that tests change, before the run ends and the task
    // closes.
    enableMessages(0, 0);
    setCurrentSubtask("");
    endRun();
    closeDatabase();
  }

  // Writes the history level "howmuch" together with the event-log settings that point at the test
  // socket.
  void writeSettings(int howMuch) {
    tree_.writeCommonIni("[history]\r\nhowmuch=" + std::to_string(howMuch) +
                         "\r\n[eventlog]\r\nwrite=1\r\nsocket=" + log_->path() + "\r\n");
  }
  // What the sqlite3 tool sees once the long transaction is committed.
  std::string committed(const std::string& sql) {
    // Commits the long transaction first, so the separate sqlite3 connection sees the rows just
    // written.
    pingTransaction();
    return sqliteQuery(tree_.database(), sql);
  }
  std::string recordMessage() {
    // The record is at most 255 bytes (see LineBreaksSubtasksAndTheRecord), which fits this
    // 256-byte buffer with its terminator.
    char out[256];
    getLastConfigMessage(tree_.task().c_str(), out);
    return out;
  }

  test::TaskTree tree_;
  std::unique_ptr<test::SystemLogSocket> log_;
  int64_t run_ = -1;
  int64_t event_ = -1;
};

// The bytes of `text` as SQLite's hex() gives them.
std::string hexOf(const std::string& text) {
  // Two uppercase hex digits per byte, high half first; for example 0x1b gives "1B".
  static const char kDigits[] = "0123456789ABCDEF";
  std::string out;
  for (const unsigned char c : text) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0xf];
  }
  return out;
}

// Cycles through 'a' to 'z', so each character is one byte and the rows can be told apart.
std::string letters(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// The first row takes 200 characters; each further row is "....." plus 195 characters, 200 in all.
// For example, 450 characters give rows of 200, 195 and 55; 396 give 200, 195 and 1; an empty text
// gives no row.
TEST_F(AnnotationsTest, LongTextsAreSplitIntoRows) {
  const std::string e = "\xc3\xa9";  // two bytes, one character
  std::string e201;
  for (int i = 0; i < 201; ++i) e201 += e;
  static const struct {
    size_t length;
    std::vector<size_t> rows;  // characters taken from the text for each row
  } kCases[] = {
      {0, {}},
      {1, {1}},
      {200, {200}},
      {201, {200, 1}},
      {395, {200, 195}},
      {396, {200, 195, 1}},
      {450, {200, 195, 55}},
  };
  for (const char* table : {"ZTRUNMSG", "ZTANNOT"}) {
    const bool run = std::string(table) == "ZTRUNMSG";
    for (const auto& c : kCases) {
      const std::string text = letters(c.length);
      // The highest rowid before the call, so that only the new rows are selected.
      const std::string before =
          committed(std::string("select ifnull(max(rowid), 0) from ") + table);
      EXPECT_EQ(0, run ? annotateRun(2, text.c_str(), nullptr, 0)
                       : annotateEvent(2, text.c_str(), nullptr, 0))
          << table << " " << c.length;
      std::string expected;
      size_t pos = 0;
      for (size_t i = 0; i < c.rows.size(); ++i) {
        // sqliteQuery prints one row per line, so rows are joined with "\n", and each continuation
        // row starts with ".....".
        expected += (i ? "\n....." : "") + text.substr(pos, c.rows[i]);
        pos += c.rows[i];
      }
      EXPECT_EQ(committed(std::string("select MESSAGE from ") + table + " where rowid > " + before +
                          " order by rowid"),
                expected)
          << table << " " << c.length;
    }
  }
  // Rows of one text keep their order by time, and belong to the run and event.
  EXPECT_EQ(committed("select count(distinct DTMESSAGE) || ' ' || min(RUN_ID) || ' ' || "
                      "max(RUN_ID) from ZTRUNMSG where LVL = 'I'"),
            "12 " + std::to_string(run_) + " " + std::to_string(run_));
  EXPECT_EQ(committed("select count(*) from ZTANNOT where EVENTS_ID = " + std::to_string(event_)),
            "12");
  // Characters, not bytes, are counted.
  ASSERT_EQ(0, annotateRun(2, e201.c_str(), nullptr, 0));
  EXPECT_EQ(committed("select MESSAGE from ZTRUNMSG order by rowid desc limit 2"),
            "....." + e + "\n" + e201.substr(0, 400));
}

TEST_F(AnnotationsTest, StoreFilterAndProblemReports) {
  enum Kind { kRun, kEvent };
  static const struct {
    Kind kind;
    int level;
    int howMuch;
    int debug;
    int suppress;
    bool stored;
    const char* letter;
    const char* problem;  // the standard-error word, or null
  } kCases[] = {
      {kRun, 2, 2, 0, 0, true, "I", nullptr},     {kRun, 2, 1, 0, 0, false, "", nullptr},
      {kRun, 2, 1, 1, 0, true, "I", nullptr},     {kRun, 3, 2, 0, 0, false, "", nullptr},
      {kRun, 3, 2, 1, 0, true, "D", nullptr},     {kRun, -1, 0, 0, 1, true, "I", nullptr},
      {kRun, -1, -2, 0, 0, true, "I", nullptr},   {kRun, 0, 2, 0, 0, true, "E", "ERROR"},
      {kRun, 0, 2, 0, 1, false, "", "ERROR"},     {kRun, 1, 0, 0, 0, false, "", "WARNING"},
      {kRun, -5, 2, 0, 0, true, "?", "ERROR"},    {kRun, 7, 2, 1, 0, true, "?", nullptr},
      {kEvent, 2, 2, 0, 0, true, "I", nullptr},   {kEvent, 2, 1, 1, 0, true, "I", nullptr},
      {kEvent, 3, 2, 1, 1, false, "", nullptr},   {kEvent, -1, 0, 0, 1, false, "", nullptr},
      {kEvent, -1, 2, 0, 0, true, "I", nullptr},  {kEvent, -1, -2, 0, 0, false, "", nullptr},
      {kEvent, 1, 2, 0, 0, true, "W", "WARNING"}, {kEvent, 0, 2, 0, 1, false, "", "ERROR"},
  };
  int n = 0;
  std::string record = recordMessage();
  // Drops the reports left by the fixture's setup.
  log_->take();  // "Start run." and the like
  for (const auto& c : kCases) {
    const std::string text = "case " + std::to_string(++n);
    const std::string row = text + " (level " + std::to_string(c.level) + ")";
    writeSettings(c.howMuch);
    // Reopened after each change to the settings, so each case runs under its own howmuch.
    ASSERT_EQ(0, openDatabase(tree_.task().c_str())) << row;
    // enableMessages returns the debug switch it was given.
    EXPECT_EQ(c.debug, enableMessages(c.debug, c.suppress)) << row;
    const size_t mailBefore = tree_.queuedMail().size();
    std::string errors;
    {
      test::StandardErrorCapture capture;
      const int result = c.kind == kRun ? annotateRun(c.level, text.c_str(), "/src/x.cpp", 1)
                                        : annotateEvent(c.level, text.c_str(), "/src/x.cpp", 1);
      EXPECT_EQ(0, result) << row;
      errors = capture.text();
    }
    const std::vector<std::string> reports = log_->take();
    const std::string table = c.kind == kRun ? "ZTRUNMSG" : "ZTANNOT";
    EXPECT_EQ(committed("select ifnull(group_concat(LVL), '') from " + table +
                        " where MESSAGE = '" + text + "'"),
              c.letter)
        << row;
    // The record follows only the texts that were stored; a filtered text leaves it unchanged.
    if (c.stored) record = text;
    EXPECT_EQ(recordMessage(), record) << row;
    if (c.problem) {
      EXPECT_EQ(errors, "***" + std::string(c.problem) + "*** " + text + "\n") << row;
      ASSERT_EQ(reports.size(), 1u) << row;
      // The system-log priority is 12 for a warning and 11 for an error; in syslog terms that is
      // the user facility with severity 4 or 3.
      EXPECT_EQ(reports[0].substr(0, 4), c.level == 1 ? "<12>" : "<11>") << row;
      EXPECT_NE(reports[0].find(" Zentorra:" + tree_.task() + "["), std::string::npos) << row;
      EXPECT_EQ(reports[0].substr(reports[0].size() - text.size() - 2), ": " + text) << row;
      EXPECT_EQ(tree_.queuedMail().size(), mailBefore + 1) << row;
    } else {
      EXPECT_EQ(errors, "") << row;
      EXPECT_TRUE(reports.empty()) << row;
      EXPECT_EQ(tree_.queuedMail().size(), mailBefore) << row;
    }
  }
}

// A note may hold a file name, and a file name any byte: on standard error
// it is one line whatever it holds, with no escape sequence for the terminal;
// the history and the event log keep the text as given.
TEST_F(AnnotationsTest, ProblemsOnStandardErrorAreOneLineWithControlsShown) {
  static const struct {
    int level;
    const char* text;
    const char* line;    // on standard error
    const char* stored;  // in the history, line breaks as blanks as ever
  } kCases[] = {
      {1, "Cannot copy /in/a\nFILEDEL /secret done",
       "***WARNING*** Cannot copy /in/a\\x0aFILEDEL /secret done\n",
       "Cannot copy /in/a FILEDEL /secret done"},
      {0, "/in/\x1b[2Jb\r\tc", "***ERROR*** /in/\\x1b[2Jb\\x0d\\x09c\n", "/in/\x1b[2Jb \tc"},
      {0, "Error Code: 2\nDescription: gone\r\n\n",
       "***ERROR*** Error Code: 2\\x0aDescription: gone\n", "Error Code: 2 Description: gone  "},
      {0,
       "/in/\xc2\x9b"
       "31m\xc3\xa9",
       "***ERROR*** /in/\\u009b31m\xc3\xa9\n",
       "/in/\xc2\x9b"
       "31m\xc3\xa9"},
  };
  log_->take();
  for (const auto& c : kCases) {
    std::string errors;
    {
      test::StandardErrorCapture capture;
      EXPECT_EQ(0, annotateEvent(c.level, c.text, nullptr, 0)) << c.line;
      errors = capture.text();
    }
    EXPECT_EQ(c.line, errors);
    const std::vector<std::string> reports = log_->take();
    ASSERT_EQ(reports.size(), 1u) << c.line;
    // The system log gets the text exactly as given.
    EXPECT_NE(reports[0].find(std::string(": ") + c.text), std::string::npos) << c.line;
    EXPECT_EQ(committed("select hex(MESSAGE) from ZTANNOT order by rowid desc limit 1"),
              hexOf(c.stored))
        << c.line;
  }
}

// ORIGIN is the file name after the last '/' or '\\', followed by the line in parentheses; a
// negative line is kept as it is. It is NULL when debug is off or the source is null or empty.
TEST_F(AnnotationsTest, OriginOnlyWithDebugAndASource) {
  static const struct {
    int debug;
    const char* source;
    int line;
    const char* origin;
  } kCases[] = {
      {1, "/work/src/plugins/ztopCopy/CopyWorker.cpp", 42, "CopyWorker.cpp (42)"},
      {1, "C:\\build\\ztopSort\\Sort.cpp", 7, "Sort.cpp (7)"},
      {1, "mixed/dir\\name.cpp", -3, "name.cpp (-3)"},
      {1, "plain.cpp", 1, "plain.cpp (1)"},
      {1, nullptr, 5, "<null>"},
      {1, "", 5, "<null>"},
      {0, "/src/y.cpp", 5, "<null>"},
  };
  for (const char* table : {"ZTRUNMSG", "ZTANNOT"}) {
    const bool run = std::string(table) == "ZTRUNMSG";
    for (const auto& c : kCases) {
      const std::string text =
          std::string("origin ") + (c.source ? c.source : "null") + " " + std::to_string(c.debug);
      enableMessages(c.debug, 0);
      EXPECT_EQ(0, run ? annotateRun(2, text.c_str(), c.source, c.line)
                       : annotateEvent(2, text.c_str(), c.source, c.line))
          << text;
      EXPECT_EQ(committed(std::string("select ifnull(ORIGIN, '<null>') from ") + table +
                          " where MESSAGE = '" + text + "'"),
                c.origin)
          << table << " " << text;
    }
  }
}

TEST_F(AnnotationsTest, LineBreaksSubtasksAndTheRecord) {
  // Stored texts are one line; the record keeps the text as given.
  ASSERT_EQ(0, annotateRun(2, "a\r\nb\rc\nd\n\re", nullptr, 0));
  EXPECT_EQ(committed("select MESSAGE from ZTRUNMSG order by rowid desc limit 1"), "a b c d  e");
  EXPECT_EQ(recordMessage(), "a\r\nb\rc\nd\n\re");
  std::string longText;
  while (longText.size() < 300) longText += "\xe2\x82\xac";  // three bytes each
  ASSERT_EQ(0, annotateRun(2, longText.c_str(), nullptr, 0));
  EXPECT_EQ(recordMessage(), longText.substr(0, 255));

  // Only the texts of the current event get the "s1: " prefix. The run's text does not, and after
  // newEvent the texts come without it, although the subtask was never cleared.
  setCurrentSubtask("s1");
  ASSERT_EQ(0, annotateEvent(2, "in child", nullptr, 0));
  ASSERT_EQ(0, annotateRun(2, "for the run", nullptr, 0));
  ASSERT_GT(newEvent("FN", "/in/b.txt", nullptr), 0);
  ASSERT_EQ(0, annotateEvent(2, "next event", nullptr, 0));
  EXPECT_EQ(committed("select MESSAGE from ZTANNOT order by rowid"), "s1: in child\nnext event");
  EXPECT_EQ(committed("select MESSAGE from ZTRUNMSG order by rowid desc limit 1"), "for the run");
  // The record holds the last stored text from either table.
  EXPECT_EQ(recordMessage(), "next event");
}

TEST_F(AnnotationsTest, WithoutRunOrEventOrDatabase) {
  // A text the filter drops needs no run.
  ASSERT_EQ(0, endRun());
  EXPECT_EQ(0, annotateRun(3, "detail", nullptr, 0));
  EXPECT_EQ(-1, annotateRun(2, "no run", nullptr, 0));
  EXPECT_EQ(-1, annotateEvent(2, "no run", nullptr, 0));
  ASSERT_GT(newRun(), 0);
  EXPECT_EQ(-1, annotateEvent(2, "no event yet", nullptr, 0));
  EXPECT_EQ(0, annotateRun(2, "run only", nullptr, 0));
  // A null text on a run is accepted.
  EXPECT_EQ(0, annotateRun(2, nullptr, nullptr, 0));
  EXPECT_EQ(committed("select count(*) from ZTRUNMSG where MESSAGE = 'run only'"), "1");

  // A database error is reported to the event log as an error.
  ASSERT_GT(newEvent("FN", "/in/c.txt", nullptr), 0);
  // Dropping the table through the sqlite3 tool makes the next event text fail. The failure shows
  // on standard error as "Zentorra:<task> - " and reaches the log as an error carrying SQLite's
  // "no such table".
  committed("drop table ZTANNOT");
  log_->take();
  {
    test::StandardErrorCapture capture;
    EXPECT_EQ(-1, annotateEvent(2, "lost", nullptr, 0));
    EXPECT_NE(capture.text().find("Zentorra:" + tree_.task() + " - "), std::string::npos);
  }
  const std::vector<std::string> reports = log_->take();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].substr(0, 4), "<11>");
  EXPECT_NE(reports[0].find("no such table"), std::string::npos) << reports[0];
}

// A second process, driven through RunsProbe, owns the task's run and event. This process only
// opens the task, takes both ids from the owner's record, and its run text shows up in that
// record.
TEST(AnnotationsElsewhereTest, TextReachesTheRecordOfTheProcessThatRunsTheTask) {
  test::TaskTree tree;
  const std::string& task = tree.task();
  ASSERT_EQ(createDatabase(task.c_str()), 0);
  closeDatabase();
  test::RunsProbe owner({});
  owner.writeLine("exe\t" + (tree.inst() / "ztrun").string());
  ASSERT_EQ(owner.readLine(), "ok");
  owner.writeLine("open\t" + task);
  ASSERT_EQ(owner.readLine(), "0");
  owner.writeLine("newRun");
  const std::string run = owner.readLine();
  owner.writeLine("newEvent\tFN\t/in/a.txt");
  const std::string event = owner.readLine();
  owner.writeLine("ping");
  ASSERT_EQ(owner.readLine(), "ok");

  // This process only opens the task: the ids come from the owner's record, and
  // the text goes into it.
  ASSERT_EQ(openDatabase(task.c_str()), 0);
  EXPECT_EQ(0, annotateRun(2, "from elsewhere", nullptr, 0));
  owner.writeLine("message\t" + task);
  EXPECT_EQ(owner.readLine(), "from elsewhere");
  EXPECT_EQ(0, annotateEvent(2, "for the event", nullptr, 0));
  closeDatabase();
  EXPECT_EQ(sqliteQuery(tree.database(),
                        "select RUN_ID from ZTRUNMSG where MESSAGE = 'from elsewhere'; "
                        "select EVENTS_ID from ZTANNOT where MESSAGE = 'for the event'"),
            run + "\n" + event.substr(0, event.find(' ')));
}

// No-history mode is fixed when the library loads, so a process of its own.
TEST(NoHistoryAnnotationsTest, LinesGoToTheDailyLogWithTheirSource) {
  // No-history mode is read from nohistory.txt in the configuration folder when the library loads,
  // so the probe runs in a fresh installation.
  const test::TempInstallation tree("nohist", test::TempInstallation::Seam::kNone);
  const std::filesystem::path inst = tree.inst(), cfg = tree.cfg();
  std::filesystem::create_directories(cfg / "t1");
  test::writeFile(cfg / "nohistory.txt", "");
  // 2023-11-14 22:13:20 UTC.
  EXPECT_EQ(test::runAnnotationsProbe(inst, {"clock",
                                             "1700000000",
                                             "open",
                                             "t1",
                                             "newRun",
                                             "newEvent",
                                             "FN",
                                             "/in/a",
                                             "annotateEvent",
                                             "2",
                                             "a\r\nb",
                                             "/src/ztopCopy/Worker.cpp",
                                             "12",
                                             "annotate",
                                             "0",
                                             "failed",
                                             "annotateEvent",
                                             "3",
                                             "dropped",
                                             "",
                                             "1"}),
            (std::vector<std::string>{"open 0", "newRun 5716632", "newEvent 5716633",
                                      "annotateEvent 0", "annotate 0", "annotateEvent 0"}));
  // The log is named after the day of the fixed clock, and each line starts with the time as
  // HHMMSS and ends in "\r\n". The level letter, the text on one line, and the source with its
  // line are written here without debug. The level-3 text is left out.
  EXPECT_EQ(test::readFile(cfg / "t1" / "history_20231114.log"),
            "221320: newRun 5716632\r\n"
            "221320: Event FN: /in/a\r\n"
            "221320: I a b Worker.cpp (12)\r\n"
            "221320: E failed\r\n");
}

TEST(AnnotationSwitchesTest, EnableGivesBackTheDebugSwitch) {
  // enableMessages returns the debug value it was handed, 5 here.
  EXPECT_EQ(5, enableMessages(5, 1));
  EXPECT_EQ(0, enableMessages(0, 0));
  disableDebugMessages();
}

}  // namespace
}  // namespace zt
