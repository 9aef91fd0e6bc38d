/*
 * Checks the sync point file, and findUnfinishedRun on a real SQLite history of runs. writeHistory
 * fills a ztruns table from "start|end" rows, and localTime turns a local calendar time into a
 * SystemTime. The table test pairs history rows with an optional written sync point. It expects
 * findUnfinishedRun to say whether a start follows a run that did not end, and from what time it
 * must give again. The second test checks that a point reads back whole, that damaged text is not
 * read as one, and that a missing or invalid database gives nothing to repeat.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <string>

#include "host/SyncPoint.h"
#include "platform/os/system/Clock.h"
#include "tests/support/TestSupport.h"

namespace zt::host {
namespace {

using std::chrono::seconds;

// A history of the runs `rows` ("start|end", end empty for none), as the
// support library writes their times.
void writeHistory(const std::string& path, const std::vector<std::string>& rows) {
  sqlite3* db = nullptr;
  ASSERT_EQ(SQLITE_OK, sqlite3_open(path.c_str(), &db));
  std::string sql = "CREATE TABLE ztruns (id INTEGER PRIMARY KEY, dtstart TEXT, dtend TEXT);";
  for (const std::string& row : rows) {
    const size_t bar = row.find('|');
    const std::string end = row.substr(bar + 1);
    // Each row's texts go into the SQL as they are; an empty end becomes NULL, the run with no
    // recorded end.
    sql += "INSERT INTO ztruns (dtstart, dtend) VALUES ('" + row.substr(0, bar) + "', " +
           (end.empty() ? "NULL" : "'" + end + "'") + ");";
  }
  // A single exec runs the CREATE and every INSERT.
  ASSERT_EQ(SQLITE_OK, sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr));
  sqlite3_close(db);
}

SystemTime localTime(int year, int month, int day, int hour, int minute, int second) {
  os::LocalTime lt;
  lt.year = year;
  lt.month = month;
  lt.day = day;
  lt.hour = hour;
  lt.minute = minute;
  lt.second = second;
  // Only whole seconds come through fromLocalTime, so times built here carry no fraction.
  return SystemTime(seconds(os::fromLocalTime(lt).seconds));
}

// Whether a start must give again what the last run may have missed, and
// from when: from that run's own sync point, else from the earlier of its
// start and the run before's.
TEST(SyncPointTest, AStartAfterARunThatDidNotEndGivesAgainWhatChangedSinceItsSyncPoint) {
  // kStart is this time plus 4 ms; the comparison below is in whole seconds, so the 4 ms do not
  // count.
  const SystemTime start = localTime(2024, 3, 9, 10, 20, 30);
  // A sync point kept 10 minutes after the start, another an hour before it: each case chooses
  // which one it writes.
  const SystemTime kept = start + seconds(600);
  const SystemTime before = start - seconds(3600);
  static const char* kStart = "2024-03-09 10:20:30.004";
  static const struct Case {
    const char* what;
    std::vector<std::string> runs;
    int64_t pointRun;  // 0: no sync point kept
    bool stopped;
    int pointFrom;  // the point kept: 0 kept, 1 before
    bool unfinished;
    int since;  // 0 kept, 1 before, 2 start
  } kCases[] = {
      {"no run yet", {}, 0, false, 0, false, 0},
      {"the last run ended",
       {"2024-03-09 09:00:00.000|2024-03-09 09:30:00.000", "x|2024-03-09 11:00:00.000"},
       2,
       false,
       0,
       false,
       0},
      {"it kept its sync point", {"2024-03-09 09:00:00.000|x", "x|"}, 2, false, 0, true, 0},
      {"it stopped, its end not recorded", {"x|"}, 1, true, 0, false, 0},
      {"it left none, the run before did", {"x|x", "start|"}, 1, true, 1, true, 1},
      {"it left none, nor did any run", {"start|"}, 0, false, 0, true, 2},
      {"it left none, the run before's is later", {"x|x", "start|"}, 1, false, 0, true, 2},
  };
  for (const Case& c : kCases) {
    test::TempDir dir;
    const std::string database = dir.file("history.db");
    std::vector<std::string> runs = c.runs;
    for (std::string& run : runs) {
      // "start|" rows get kStart as their start; substr(5) keeps the "|" and the end, so "start|"
      // becomes "2024-03-09 10:20:30.004|".
      if (run.rfind("start|", 0) == 0) run = kStart + run.substr(5);
    }
    writeHistory(database, runs);
    const std::string file = dir.file("ztrun.syncpoint");
    // A point run of 0 writes no sync point file at all.
    if (c.pointRun != 0) {
      ASSERT_TRUE(writeSyncPoint(file, {c.pointRun, c.pointFrom == 0 ? kept : before, c.stopped}))
          << c.what;
    }
    SystemTime since;
    ASSERT_EQ(c.unfinished, findUnfinishedRun(database, file, since)) << c.what;
    // When no unfinished run is found, `since` is not checked.
    if (!c.unfinished) continue;
    // The case's `since` picks the expected time: 0 gives kept, 1 gives before and 2 gives start.
    const SystemTime expected = c.since == 0 ? kept : c.since == 1 ? before : start;
    EXPECT_EQ(std::chrono::duration_cast<seconds>(expected.time_since_epoch()).count(),
              std::chrono::duration_cast<seconds>(since.time_since_epoch()).count())
        << c.what;
  }
}

TEST(SyncPointTest, KeepsItsPointWholeAndReadsNothingElseAsOne) {
  test::TempDir dir;
  const std::string file = dir.file("ztrun.syncpoint");
  // A time with nanoseconds checks that the round trip keeps the full precision; it is compared
  // exactly below.
  const SyncPoint written{7, SystemTime(std::chrono::nanoseconds(1710000000123456789)), false};
  ASSERT_TRUE(writeSyncPoint(file, written));
  SyncPoint read;
  ASSERT_TRUE(readSyncPoint(file, read));
  EXPECT_EQ(7, read.run);
  EXPECT_EQ(written.at, read.at);
  EXPECT_FALSE(read.stopped);
  // None of these counts as a sync point: an empty text, one cut short after two fields, a third
  // word the reader does not accept, or a run that is no number.
  for (const char* text : {"", "7 12", "7 12 ended\n", "seven 12 running\n"}) {
    test::writeFile(file, text);
    EXPECT_FALSE(readSyncPoint(file, read)) << text;
  }
  // No history, or one that is no database: nothing to give again.
  SystemTime since;
  // A missing history file, and one that is no SQLite database, both mean nothing is given again.
  EXPECT_FALSE(findUnfinishedRun(dir.file("missing.db"), file, since));
  test::writeFile(dir.path() / "odd.db", "not a database");
  EXPECT_FALSE(findUnfinishedRun(dir.file("odd.db"), file, since));
}

}  // namespace
}  // namespace zt::host
