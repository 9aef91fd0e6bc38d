/*
 * Tests purgeOldData and cleanupHistory. Schedule rows and runs are kept or dropped by the history
 * age set in the task's ini. The current run is trimmed every thousandth event, and the file is
 * vacuumed weekly. The tests also cover a file that another process is reading or that is damaged,
 * and cleanup emptying the tables the task does not use. Each case moves the OpenHistory clock
 * with at(hours), makes one row at that moment with makeRow, and moves the clock back to 0 before
 * the purge, so the row's age is known. The stamps checked in HOUSEKEEPING are the clock's base
 * time shifted by the hours given.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/tests/OpenHistory.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::OpenHistory;

// Ini text that sets the history age by its table index. The cases below show index 3 keeping runs
// for 168 hours but not 170, and values outside the table meaning 48 hours.
std::string howLong(int value) { return "[history]\r\nhowlong=" + std::to_string(value) + "\r\n"; }

// Takes the one due scheduled event and returns its id, expecting getScheduledEvents to report 1.
// The buffers only have to be as large as the call writes into.
int64_t takeDue() {
  int64_t id = -1;
  char due[101], code[16], file[10006], prev[10006];
  EXPECT_EQ(1, getScheduledEvents(&id, due, code, file, prev));
  return id;
}

// kDone is taken and marked done, kDropped is an FN followed by an FD for the same path with the
// flag set, and kPending is left waiting. The two run kinds differ only in whether the run is
// ended.
enum class Row { kDone, kDropped, kPending, kEndedRun, kCurrentRun };

// Makes one row of the kind at the clock's current time.
void makeRow(OpenHistory& h, Row kind) {
  const os::DateTime now = h.now();
  switch (kind) {
    case Row::kDone: {
      ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
      const int64_t id = takeDue();
      ASSERT_EQ(0, doneScheduledEvents(&id, 1));
      break;
    }
    case Row::kDropped:
      ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
      ASSERT_EQ(0, scheduleEvent(&now, "FD", "/in/a", nullptr, 1));
      break;
    case Row::kPending:
      ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
      break;
    case Row::kEndedRun:
    // Both run kinds make a run with a message, an event and that event's annotation. Only
    // kEndedRun ends it, so kCurrentRun stays the open run that the purge must keep.
    case Row::kCurrentRun:
      ASSERT_NE(-1, newRun());
      ASSERT_EQ(0, annotateRun(2, "run note", "here", 1));
      ASSERT_NE(-1, newEvent("FN", "/in/a", nullptr));
      ASSERT_EQ(0, annotateEvent(2, "event note", "here", 2));
      if (kind == Row::kEndedRun) {
        ASSERT_EQ(0, endRun());
      }
      break;
  }
}

// Done and dropped rows follow the history age but stay at least a week, while pending rows stay
// at any age. An ended run older than the age goes with all its rows, and the current run stays.
TEST(HousekeepingTest, PurgeKeepsRowsByHistoryAge) {
  static const struct {
    int howLong;
    Row kind;
    double ageHours;
    bool kept;
  } kCases[] = {
      {0, Row::kDone, 2, false},
      {0, Row::kDone, 0.5, true},
      // Done and dropped events stay at least a week.
      {5, Row::kDone, 24 * 6, true},
      {5, Row::kDropped, 24 * 8, false},
      {0, Row::kPending, 24 * 30, true},
      // Values outside the table mean 48 hours.
      {9, Row::kDone, 30, true},
      {9, Row::kDone, 50, false},
      {-1, Row::kDropped, 50, false},
      {0, Row::kEndedRun, 2, false},
      {0, Row::kEndedRun, 0.5, true},
      {3, Row::kEndedRun, 160, true},
      {3, Row::kEndedRun, 170, false},
      {0, Row::kCurrentRun, 5, true},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << "howlong " << c.howLong << ", row " << int(c.kind) << ", "
                                    << c.ageHours << " h");
    OpenHistory h(howLong(c.howLong));
    // Makes the row ageHours before the clock's base time, then returns the clock to the base time
    // for the purge.
    h.at(-c.ageHours);
    makeRow(h, c.kind);
    h.at(0);
    ASSERT_EQ(0, purgeOldData());
    const std::string kept = c.kept ? "1" : "0";
    // All four tables must agree: a run with its messages, events and annotations is kept or
    // dropped as one.
    if (c.kind == Row::kEndedRun || c.kind == Row::kCurrentRun) {
      // A run goes with its messages, events and their annotations.
      EXPECT_EQ(kept + "|" + kept + "|" + kept + "|" + kept,
                h.query("select (select count(*) from ztruns), (select count(*) from ztevents), "
                        "(select count(*) from ZTRUNMSG), (select count(*) from ZTANNOT)"));
    } else {
      EXPECT_EQ(kept, h.query("select count(*) from ztsched"));
    }
    // Each purge stamps LASTPURGE with the current clock time. The substring drops everything
    // after the seconds.
    EXPECT_EQ("2024-06-10 06:13:20", h.query("select substr(LASTPURGE, 1, 19) from HOUSEKEEPING"));
  }
}

// A history age written as words would read as 0, one hour: the purge keeps
// 48 hours then, and says why; a value with a number keeps its meaning.
TEST(HousekeepingTest, AHistoryAgeWithoutANumberKeepsTheDefault) {
  // A value that holds no number keeps 48 hours and prints "howlong=<value> is no number". "1 day"
  // starts with a number and keeps its own meaning, so at 30 hours its run is gone.
  static const struct {
    const char* value;
    double ageHours;
    bool kept;
    bool said;
  } kCases[] = {
      {"a week", 30, true, true},
      {"a week", 50, false, true},
      {"1 day", 30, false, false},
      {"0", 2, false, false},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.value << ", " << c.ageHours << " h");
    test::StandardErrorCapture errors;
    OpenHistory h(std::string("[history]\r\nhowlong=") + c.value + "\r\n");
    h.at(-c.ageHours);
    makeRow(h, Row::kEndedRun);
    h.at(0);
    ASSERT_EQ(0, purgeOldData());
    EXPECT_EQ(c.kept ? "1" : "0", h.query("select count(*) from ztruns"));
    EXPECT_EQ(c.said, errors.text().find("howlong=" + std::string(c.value) + " is no number") !=
                          std::string::npos)
        << errors.text();
  }
}

// Every thousandth event purges the current run: its old messages but the
// first, and its old events with their annotations.
TEST(HousekeepingTest, QuickPurgeOfTheCurrentRunKeepsItsFirstMessage) {
  // Seeding the ztevents sequence at 998 makes the next two events get ids 999 and 1000, so the
  // second one triggers the quick purge. With index 0 the rows made 4 and 5 hours back are old:
  // "second", event 999 and its note go, "first" stays as the run's first message, and "third" is
  // new.
  OpenHistory h(howLong(0));
  h.query("insert into sqlite_sequence (name, seq) values ('ztevents', 998)");
  h.at(-5);
  const int64_t run = newRun();
  ASSERT_NE(-1, run);
  ASSERT_EQ(0, annotateRun(2, "first", "here", 1));
  h.at(-4);
  ASSERT_EQ(0, annotateRun(2, "second", "here", 2));
  ASSERT_EQ(999, newEvent("FN", "/in/old", nullptr));
  ASSERT_EQ(0, annotateEvent(2, "old note", "here", 3));
  h.at(0);
  ASSERT_EQ(0, annotateRun(2, "third", "here", 4));
  ASSERT_EQ(1000, newEvent("FN", "/in/new", nullptr));
  EXPECT_EQ("first\nthird", h.query("select MESSAGE from ZTRUNMSG order by DTMESSAGE"));
  EXPECT_EQ("1000", h.query("select id from ztevents"));
  EXPECT_EQ("0", h.query("select count(*) from ZTANNOT"));
  EXPECT_EQ(std::to_string(run), h.query("select id from ztruns"));
}

// The first purge drops row 1 and vacuums, but rows 2 and 3 keep their rowids. Six days later no
// vacuum happens and the stamp stays. Eight days later it moves on.
TEST(HousekeepingTest, VacuumsWeeklyAndKeepsRowIds) {
  OpenHistory h(howLong(0));
  const os::DateTime now = h.now();
  for (const char* path : {"/in/1", "/in/2", "/in/3"}) {
    ASSERT_EQ(0, scheduleEvent(&now, "FN", path, nullptr, 0));
  }
  const int64_t first = takeDue();
  ASSERT_EQ(0, doneScheduledEvents(&first, 1));
  const int64_t second = takeDue();
  ASSERT_EQ(0, doneScheduledEvents(&second, 1));
  // Row 1 was done long ago; rows 2 and 3 keep their ids through the vacuum.
  h.query("update ztsched set dtdue = '2020-01-01 00:00:00.000' where rowid = 1");

  ASSERT_EQ(0, purgeOldData());
  // Row 2 is done and young enough to stay. Row 3 is still pending.
  EXPECT_EQ("2|Y|/in/2\n3|N|/in/3", h.query("select rowid, processed, filename from ztsched"));
  const std::string stamp = "select substr(LASTVACUUM, 1, 19) from HOUSEKEEPING";
  EXPECT_EQ("2024-06-10 06:13:20", h.query(stamp));
  h.at(24 * 6);
  ASSERT_EQ(0, purgeOldData());
  EXPECT_EQ("2024-06-10 06:13:20", h.query(stamp));
  h.at(24 * 8);
  ASSERT_EQ(0, purgeOldData());
  EXPECT_EQ("2024-06-18 06:13:20", h.query(stamp));
  // The long transaction goes on after the purge.
  ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/4", nullptr, 0));
  // Rowid 4 follows 3 and the schedule call succeeds, so the history is writable again after the
  // vacuum.
  EXPECT_EQ("4", h.query("select max(rowid) from ztsched"));
}

// A history never vacuumed is vacuumed at its first purge, and nothing about the vacuum appears on
// standard error.
TEST(HousekeepingTest, AFreshHistoryIsVacuumedAtItsFirstPurge) {
  OpenHistory h(howLong(2));
  testing::internal::CaptureStderr();
  ASSERT_EQ(0, purgeOldData());
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string::npos, errors.find("vacuum")) << errors;
  EXPECT_EQ("2024-06-10 06:13:20", h.query("select substr(LASTVACUUM, 1, 19) from HOUSEKEEPING"));
}

// The purge starts by committing the long transaction. While another process
// reads the file that commit cannot happen: what the transaction holds stays
// in it for the next ping, and that is said.
TEST(HousekeepingTest, EventsSinceThePingOutliveAPurgeThatCannotCommit) {
  // The event and its note are made after the ping, so they sit only in the long transaction when
  // the purge tries to commit.
  OpenHistory h(howLong(2));
  ASSERT_NE(-1, newRun());
  pingTransaction();
  ASSERT_NE(-1, newEvent("FN", "/in/kept", nullptr));
  ASSERT_EQ(0, annotateEvent(2, "kept note", "here", 1));
  // The peer sqlite3 holds a read transaction open between begin and commit. While it does, the
  // purge's commit cannot go through.
  test::PipedChild reader({"/usr/bin/sqlite3", h.tree().database()});
  reader.writeLine("begin; select count(*) from ztevents;");
  // The peer sees no event, since the event after the ping is not committed yet.
  ASSERT_EQ("0", reader.readLine(test::kChildEndMs));
  std::string errors;
  {
    test::StandardErrorCapture capture;
    EXPECT_EQ(0, purgeOldData());
    errors = capture.text();
  }
  EXPECT_NE(std::string::npos, errors.find(" is in use by another process: what is recorded is "
                                           "kept, and stored once it is free\n"))
      << errors;
  reader.writeLine("commit;");
  EXPECT_EQ(0, reader.wait());
  // After the peer commits, the event and its note are in the file: the failed commit lost
  // nothing.
  EXPECT_EQ("/in/kept|kept note",
            h.query("select filename, MESSAGE from ztevents join ZTANNOT on EVENTS_ID = id"));
}

// Without an open database both calls return -1. cleanupHistory also returns -1 for an unknown
// task and for a name that climbs out with "..".
TEST(HousekeepingTest, PurgeWithoutDatabaseFails) {
  closeDatabase();
  EXPECT_EQ(-1, purgeOldData());
  EXPECT_EQ(-1, cleanupHistory("no-such-task"));
  EXPECT_EQ(-1, cleanupHistory("../x"));
}

// A file that turns out damaged when it is vacuumed is repaired, the damaged
// one kept beside it, and opened again.
TEST(HousekeepingTest, DamagedFileIsRepairedWhenTheVacuumFails) {
  OpenHistory h;
  closeDatabase();
  const test::TaskTree& tree = h.tree();
  // The repair script is staged beside the tests and must sit in the installation for the repair
  // to run.
  fs::copy_file(test::stageDir() / "repairdb.sh", tree.inst() / "repairdb.sh");
  const std::string db = tree.database();
  // 2000 rows of 1000 random bytes make the file about 2 MB, so its middle lies in filler pages
  // that only the vacuum reads.
  test::sqliteQuery(
      db,
      "create table filler (x); with recursive c(n) as (select 1 union all select "
      "n + 1 from c where n < 2000) insert into filler select randomblob(1000) from c;");
  ASSERT_EQ(0, openDatabase(h.task()));
  {
    // Pages of the filler table only, which nothing but the vacuum reads.
    const int fd = open(db.c_str(), O_WRONLY);
    ASSERT_GE(fd, 0);
    const std::string garbage(64 * 1024, '\xff');
    // The offset is half the file size rounded down to a multiple of 4096. The 64 KiB of 0xff
    // bytes then cover sixteen whole 4096-byte blocks from there.
    const off_t middle = (fs::file_size(db) / 2) & ~off_t(4095);
    ASSERT_EQ(ssize_t(garbage.size()), pwrite(fd, garbage.data(), garbage.size(), middle));
    close(fd);
  }
  std::string errors;
  {
    test::StandardErrorCapture capture;
    EXPECT_EQ(0, purgeOldData());
    errors = capture.text();
  }
  // The failed vacuum is reported, while no other statement reports an SQL error before the
  // repair.
  EXPECT_NE(std::string::npos, errors.find(" ******************ex in vacuum: ")) << errors;
  EXPECT_EQ(std::string::npos, errors.find("sqlerror in")) << errors;
  int kept = 0;
  // Exactly one damaged copy is kept beside the file, named with the history.db.damaged- prefix.
  for (const auto& e : fs::directory_iterator(fs::path(db).parent_path())) {
    if (e.path().filename().string().rfind("history.db.damaged-", 0) == 0) ++kept;
  }
  EXPECT_EQ(1, kept);
  // Once the repair is done, no .needs-repair marker is left behind.
  EXPECT_FALSE(fs::exists(db + ".needs-repair"));
  EXPECT_EQ("ok", h.query("pragma integrity_check"));
  EXPECT_EQ("2024-06-10 06:13:20", h.query("select substr(LASTVACUUM, 1, 19) from HOUSEKEEPING"));
  // The library works on the repaired file.
  const os::DateTime now = h.now();
  EXPECT_EQ(0, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
  EXPECT_EQ("1", h.query("select count(*) from ztsched"));
}

// cleanupHistory empties the file-age and schedule tables unless the task's ini uses them, then
// vacuums and leaves the database closed. Each case starts from a file with one existing and one
// vanished file-age row, and one done and one pending schedule row.
TEST(HousekeepingTest, CleanupEmptiesWhatTheTaskDoesNotUse) {
  static const struct {
    const char* taskFile;
    const char* fileAgesLeft;
    const char* scheduleLeft;
  } kCases[] = {
      {"", "", ""},
      // The file-age method keeps the times of files that still exist.
      {"[ZentorraMoniMethod]\r\nmethod=3\r\nfileAgeRemember=1\r\n", "here", ""},
      {"[ZentorraMoniMethod]\r\nmethod=3\r\nfileAgeRemember=0\r\n", "", ""},
      // A scheduling task keeps its pending events.
      {"[ZentorraSchedule]\r\nmethod=1\r\n", "", "/in/pending"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.taskFile);
    OpenHistory h("", c.taskFile);
    const std::string here = h.tree().file("here");
    test::writeFile(here, "");
    ASSERT_EQ(0, addFileAgeRecord(here.c_str(), nullptr));
    ASSERT_EQ(0, addFileAgeRecord(h.tree().file("gone").c_str(), nullptr));
    const os::DateTime now = h.now();
    ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/done", nullptr, 0));
    const int64_t done = takeDue();
    ASSERT_EQ(0, doneScheduledEvents(&done, 1));
    ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/pending", nullptr, 0));

    // After cleanup the database is closed, so the next schedule call returns -1.
    ASSERT_EQ(0, cleanupHistory(h.task()));
    // The database is left closed.
    EXPECT_EQ(-1, scheduleEvent(&now, "FN", "/in/x", nullptr, 0));
    const std::string db = h.tree().database();
    const std::string ages = test::sqliteQuery(db, "select filename from FILEAGE");
    // fileAgesLeft is only tested for being nonempty. When it is, the row of the existing file, by
    // its full path, must be the only one left.
    EXPECT_EQ(c.fileAgesLeft[0] ? here : "", ages);
    EXPECT_EQ(c.scheduleLeft, test::sqliteQuery(db, "select filename from ztsched"));
    EXPECT_EQ("2024-06-10 06:13:20",
              test::sqliteQuery(db, "select substr(LASTVACUUM, 1, 19) from HOUSEKEEPING"));
  }
}

}  // namespace
}  // namespace zt
