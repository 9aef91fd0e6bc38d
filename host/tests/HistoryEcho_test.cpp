#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "host/HistoryEcho.h"
#include "tests/support/TestSupport.h"

namespace zt::host {
namespace {

// A history database written as the task's own connection writes it.
class History {
 public:
  explicit History(const std::string& path) {
    EXPECT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db_));
    exec(
        "create table ztevents (id INTEGER PRIMARY KEY AUTOINCREMENT, run_id INTEGER, code TEXT, "
        "dtevent TEXT, filename TEXT, filenameori TEXT);"
        "create table ZTRUNMSG (RUN_ID INTEGER, DTMESSAGE TEXT, LVL TEXT, MESSAGE TEXT, ORIGIN "
        "TEXT);"
        "create table ZTANNOT (EVENTS_ID INTEGER, DTMESSAGE TEXT, LVL TEXT, MESSAGE TEXT, ORIGIN "
        "TEXT);"
        "insert into ztevents (run_id, code, filename) values (1, 'FILENEW', '/in/a');");
  }
  ~History() { sqlite3_close(db_); }

  void exec(const std::string& sql) {
    char* error = nullptr;
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, &error)) << error;
    sqlite3_free(error);
  }

  // `count` notes of event 1, stamped as the library stamps more than a
  // thousand texts in one second: the counter after the second starts again.
  void annotate(int first, int count) {
    exec("begin");
    for (int i = first; i < first + count; ++i) {
      char date[40];
      std::snprintf(date, sizeof date, "2024-05-01 10:00:00.%03d", i % 1000);
      exec("insert into ZTANNOT values (1, '" + std::string(date) + "', 'I', 'note " +
           std::to_string(i) + "', NULL)");
    }
    exec("commit");
  }

 private:
  sqlite3* db_ = nullptr;
};

std::vector<std::string> shownLines(HistoryEcho& echo) {
  ::testing::internal::CaptureStdout();
  echo.showNew();
  std::istringstream out(::testing::internal::GetCapturedStdout());
  std::vector<std::string> lines;
  for (std::string line; std::getline(out, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> notes(int first, int count) {
  std::vector<std::string> lines;
  for (int i = first; i < first + count; ++i) {
    lines.push_back("  [I] /in/a: note " + std::to_string(i));
  }
  return lines;
}

TEST(HistoryEchoTest, ShowsEachMessageOnceInTheOrderItWasStored) {
  test::TempDir dir;
  const std::string path = dir.file("history.db");
  History history(path);
  history.annotate(0, 3);
  HistoryEcho echo(path);
  // What was there before is not shown.
  EXPECT_TRUE(shownLines(echo).empty());

  history.annotate(3, 1500);
  EXPECT_EQ(notes(3, 1500), shownLines(echo));
  history.annotate(1503, 2);
  history.exec(
      "insert into ZTRUNMSG values (1, '2024-05-01 10:00:01.000', 'W', 'a long text in two', NULL);"
      "insert into ZTRUNMSG values (1, '2024-05-01 10:00:01.001', 'W', '..... parts', NULL);");
  auto expected = notes(1503, 2);
  expected.push_back("  [W] run: a long text in two parts");
  EXPECT_EQ(expected, shownLines(echo));
  EXPECT_TRUE(shownLines(echo).empty());
}

// Between the two tables the dates decide, a run message first at the same
// date; an annotation in parts is one line; control characters are escaped.
TEST(HistoryEchoTest, MergesRunMessagesAndAnnotationsByDate) {
  test::TempDir dir;
  const std::string path = dir.file("history.db");
  History history(path);
  HistoryEcho echo(path);
  history.exec(
      "insert into ZTANNOT values (1, '2024-05-01 10:00:00.001', 'I', 'first', NULL);"
      "insert into ZTANNOT values (1, '2024-05-01 10:00:00.003', 'E', 'split\x1b', NULL);"
      "insert into ZTANNOT values (1, '2024-05-01 10:00:00.004', 'E', '..... in two', NULL);"
      "insert into ZTANNOT values (1, '2024-05-01 10:00:00.005', 'I', 'last', NULL);"
      "insert into ZTRUNMSG values (1, '2024-05-01 10:00:00.000', 'I', 'opening', NULL);"
      "insert into ZTRUNMSG values (1, '2024-05-01 10:00:00.003', 'W', 'same date', NULL);"
      "insert into ZTRUNMSG values (1, '2024-05-01 10:00:00.009', 'I', 'closing', NULL);");
  const std::vector<std::string> expected = {
      "  [I] run: opening",   "  [I] /in/a: first",
      "  [W] run: same date", "  [E] /in/a: split\\x1b in two",
      "  [I] /in/a: last",    "  [I] run: closing"};
  EXPECT_EQ(expected, shownLines(echo));
}

// A repair during the run moves the damaged file aside and puts one with the
// rows it could read, renumbered, in its place: the echo goes on in that one
// after the last note it showed, and finds the events recorded there.
TEST(HistoryEchoTest, GoesOnInTheFileARepairPutInPlace) {
  test::TempDir dir;
  const std::string path = dir.file("history.db");
  History history(path);
  history.annotate(0, 2);
  HistoryEcho echo(path);
  history.annotate(2, 2);
  EXPECT_EQ(notes(2, 2), shownLines(echo));

  // Note 0 was not recovered; notes 1 to 3 come back as rows 1 to 3, and
  // what the task recorded since follows them.
  History repaired(dir.file("repaired.db"));
  repaired.annotate(1, 3);
  repaired.annotate(4, 2);
  repaired.exec("insert into ztevents (id, run_id, code, filename) values (9, 1, 'FILENEW', 'b')");
  std::filesystem::rename(path, dir.file("history.db.damaged"));
  std::filesystem::rename(dir.file("repaired.db"), path);
  EXPECT_EQ(notes(4, 2), shownLines(echo));
  std::vector<int64_t> missing = {1};
  EXPECT_TRUE(echo.missingEvents({1, 9}, missing));
  EXPECT_TRUE(missing.empty());
}

}  // namespace
}  // namespace zt::host
