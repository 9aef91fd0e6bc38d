/*
 * Tests CSQLiteDatabase and its statements, checking each result through a second, independent
 * sqlite connection (sqliteQuery) on the same file. The fixture creates a temporary database
 * holding table t (x INTEGER, y TEXT) before each test and restores the real clock after it. The
 * tests cover the millisecond counter written into date-time text, binding and reading column
 * values, statement caching across a transaction, the texts carried by CSQLiteException, file
 * modes on Create, busy retries against a peer holding an exclusive lock, damage reporting, and
 * trace callbacks.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/os/files/Files.h"
#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/SQLiteDatabase.h"
#include "ztSupport/tests/DatabaseFixtures.h"

namespace zt {
namespace {

using test::sqliteQuery;
using test::TempDir;

// Reduces a DateTime to its local calendar parts down to the second, so tests can compare dates
// while ignoring the millisecond field; a failed conversion gives "invalid".
std::string localParts(os::DateTime dt) {
  os::LocalTime lt;
  if (!os::dateTimeToLocal(dt, lt)) return "invalid";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", lt.year, lt.month, lt.day,
                lt.hour, lt.minute, lt.second);
  return buf;
}

class SQLiteDatabaseTest : public ::testing::Test {
 protected:
  // Each test starts from a fresh file, created by the tool rather than by the class under test.
  void SetUp() override {
    path_ = dir_.file("t.db");
    ASSERT_EQ("", sqliteQuery(path_, "create table t (x INTEGER, y TEXT);"));
  }
  // Undoes any setClockForTesting so a fixed clock does not leak into the next test.
  void TearDown() override { os::resetClockForTesting(); }

  TempDir dir_;
  std::string path_;
};

TEST(DateTimeTextTest, CounterOrdersValuesOfOneSecond) {
  const os::DateTime a = os::dateTimeFromLocal(2015, 6, 1, 14, 3, 7, 100);
  const os::DateTime a2 = os::dateTimeFromLocal(2015, 6, 1, 14, 3, 7, 900);
  const os::DateTime b = os::dateTimeFromLocal(2015, 6, 1, 14, 3, 8);
  // The order of the cases matters, since each call advances a shared counter. The three digits
  // after the seconds are that counter, not the value's own milliseconds: a (100 ms) gives .000
  // and .001, and a2 (900 ms) in the same second gives .002. A different second (b) restarts at
  // .000, and so does returning to a.
  static const struct {
    os::DateTime value;
    const char* text;
  } kCases[] = {
      {a, "2015-06-01 14:03:07.000"},  {a, "2015-06-01 14:03:07.001"},
      {a2, "2015-06-01 14:03:07.002"}, {b, "2015-06-01 14:03:08.000"},
      {a, "2015-06-01 14:03:07.000"},  {a, "2015-06-01 14:03:07.001"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.text, formatDateTimeText(c.value)) << c.text;
}

TEST(DateTimeTextTest, CounterRestartsAtOneThousand) {
  const os::DateTime t = os::dateTimeFromLocal(2016, 2, 29, 23, 59, 59);
  std::string last;
  // Calls 1 to 1000 within one second produce .000 through .999; the 1001st call wraps back to
  // .000 instead of reaching 1000.
  for (int i = 0; i < 1000; ++i) last = formatDateTimeText(t);
  EXPECT_EQ("2016-02-29 23:59:59.999", last);
  EXPECT_EQ("2016-02-29 23:59:59.000", formatDateTimeText(t));
}

TEST(DateTimeTextTest, ReadsStandardCompactAndEmptyTexts) {
  static const struct {
    const char* text;
    const char* parts;
  } kCases[] = {
      {"", "1900-01-01 01:01:01"},
      {"2015-06-01 14:03:07.002", "2015-06-01 14:03:07"},
      {"2015-06-01 14:03:07", "2015-06-01 14:03:07"},
      {"20150601140307", "2015-06-01 14:03:07"},
      {"20150601140307 and more", "2015-06-01 14:03:07"},
      {"1999-12-31 23:59:58.999", "1999-12-31 23:59:58"},
  };
  for (const auto& c : kCases) EXPECT_EQ(c.parts, localParts(parseDateTimeText(c.text))) << c.text;
}

TEST_F(SQLiteDatabaseTest, BindNowUsesTheClockAndTheCounter) {
  const os::Timestamp now = os::fromLocalTime({2017, 3, 4, 5, 6, 7});
  // With the clock frozen, all three inserts fall in one second, so only the counter tells them
  // apart: .000, .001, .002.
  os::setClockForTesting([now] { return now; });
  CSQLiteDatabase db;
  db.Open(path_, false);
  CSQLiteStatement* insert = db.Prepare("insert into t (x, y) values (?, ?)", true);
  for (int i = 0; i < 3; ++i) {
    insert->BindInt64(1, i);
    insert->BindNow(2);
    EXPECT_EQ(1, insert->Execute());
    // The table starts empty, so the row ids are 1, 2 and 3.
    EXPECT_EQ(i + 1, insert->LastRowId());
  }
  db.Close();
  EXPECT_EQ("2017-03-04 05:06:07.000\n2017-03-04 05:06:07.001\n2017-03-04 05:06:07.002",
            sqliteQuery(path_, "select y from t order by x;"));
}

TEST_F(SQLiteDatabaseTest, StatementsReadWhatTheToolWrote) {
  sqliteQuery(path_,
              "insert into t values (1, 'one'); insert into t values (NULL, NULL);"
              "insert into t values (5000000000, '2015-06-01 14:03:07.002');");
  CSQLiteDatabase db;
  db.Open(path_, true);
  // A single prepared statement is re-run after each rebind; FirstRow starts the query over for
  // the new parameter.
  CSQLiteStatement* q = db.Prepare("select x, y from t where rowid = ?", false);
  q->BindInt64(1, 1);
  ASSERT_TRUE(q->FirstRow());
  EXPECT_EQ(1, q->GetInt(0));
  EXPECT_EQ("one", q->GetText(1));
  EXPECT_FALSE(q->NextRow());
  q->BindInt64(1, 2);
  ASSERT_TRUE(q->FirstRow());
  EXPECT_TRUE(q->IsNull(0));
  // A NULL text column reads back as an empty string.
  EXPECT_EQ("", q->GetText(1));
  q->BindInt64(1, 3);
  ASSERT_TRUE(q->FirstRow());
  // This value does not fit in 32 bits, so it needs GetInt64.
  EXPECT_EQ(5000000000LL, q->GetInt64(0));
  EXPECT_EQ("2015-06-01 14:03:07", localParts(q->GetDateTime(1)));
}

TEST_F(SQLiteDatabaseTest, CachedStatementsLiveUntilTheTransactionEnds) {
  CSQLiteDatabase db;
  db.Open(path_, false);
  const std::string sql = "insert into t (x) values (?)";
  CSQLiteStatement* first = db.Prepare(sql, true);
  // With caching on, the same SQL returns the same statement object; without caching, a separate
  // one is made.
  EXPECT_EQ(first, db.Prepare(sql, true));
  EXPECT_NE(first, db.Prepare(sql, false));
  db.Begin(true);
  EXPECT_TRUE(db.InTransaction());
  CSQLiteStatement* again = db.Prepare(sql, true);
  again->BindInt64(1, 7);
  EXPECT_EQ(1, again->Execute());
  // Not visible to another connection before the commit.
  EXPECT_EQ("0", sqliteQuery(path_, "select count(*) from t;"));
  db.Commit();
  EXPECT_FALSE(db.InTransaction());
  EXPECT_EQ("7", sqliteQuery(path_, "select x from t;"));
}

TEST_F(SQLiteDatabaseTest, FailuresCarryTheirTexts) {
  CSQLiteDatabase db;
  const std::string missing = dir_.file("missing.db");
  const std::string noFolder = dir_.file("nofolder/x.db");
  const struct {
    const char* name;
    std::function<void(CSQLiteDatabase&)> op;
    std::string start;
    const char* contains;
  } kCases[] = {
      {"open missing", [&](CSQLiteDatabase& d) { d.Open(missing, false); },
       "Database file does not exist " + missing, "Error Code: 2"},
      {"create existing", [&](CSQLiteDatabase& d) { d.Create(path_, 0660); },
       "Database file already exists " + path_, "Error Code: 80"},
      {"create without folder", [&](CSQLiteDatabase& d) { d.Create(noFolder, 0660); },
       "Could not open database file " + noFolder, "Error Code: 3"},
      {"exec closed", [](CSQLiteDatabase& d) { d.Exec("select 1"); }, "Database is closed!", ""},
      {"prepare closed", [](CSQLiteDatabase& d) { d.Prepare("select 1", true); },
       "Database is closed!", ""},
      {"compile",
       [&](CSQLiteDatabase& d) {
         d.Open(path_, false);
         d.Prepare("selec nothing", false);
       },
       "Could not compile statement: selec nothing", "syntax error"},
      {"query in execute",
       [&](CSQLiteDatabase& d) {
         d.Open(path_, false);
         d.Prepare("select 1", false)->Execute();
       },
       "exec() can not be used for queries", ""},
      {"bind",
       [&](CSQLiteDatabase& d) {
         d.Open(path_, false);
         d.Prepare("select ?", false)->BindInt64(5, 1);
       },
       "Could not bind int64 to parameter 5 of statement select ?", "range"},
      {"constraint",
       [&](CSQLiteDatabase& d) {
         d.Open(path_, false);
         d.Exec("create table u (k INTEGER PRIMARY KEY); insert into u values (1);");
         d.Exec("insert into u values (1);");
       },
       "insert into u values (1);", "UNIQUE constraint failed"},
  };
  for (const auto& c : kCases) {
    // Each case starts from a closed database, which also shows that Close on an already closed
    // database does not throw.
    db.Close();
    try {
      c.op(db);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CSQLiteException& e) {
      // The exception text must start with the expected prefix, and the second string must appear
      // somewhere in it.
      EXPECT_EQ(0u, e.text().find(c.start)) << c.name << ": " << e.text();
      EXPECT_NE(std::string::npos, e.text().find(c.contains)) << c.name << ": " << e.text();
    }
  }
  // The failed Create in a missing folder leaves no file behind.
  EXPECT_FALSE(os::pathExists(noFolder));
}

TEST_F(SQLiteDatabaseTest, CreateGivesTheRightsAskedFor) {
  // Under umask 027, a mode of 0666 would become 0640; the test expects the exact mode asked for,
  // so Create has to apply it in spite of the umask.
  const mode_t old = umask(027);
  static const struct { uint32_t mode; } kCases[] = {{0660}, {0666}, {0600}};
  for (const auto& c : kCases) {
    const std::string file = dir_.file("new" + std::to_string(c.mode) + ".db");
    CSQLiteDatabase db;
    db.Create(file, c.mode);
    db.Exec("create table a (x); insert into a values (1);");
    db.Close();
    struct stat st;
    ASSERT_EQ(0, stat(file.c_str(), &st)) << c.mode;
    EXPECT_EQ(c.mode, st.st_mode & 0777) << c.mode;
    EXPECT_EQ("1", sqliteQuery(file, "select x from a;")) << c.mode;
  }
  // Restores the process umask so later tests are unaffected.
  umask(old);
}

TEST_F(SQLiteDatabaseTest, BusyStatementsFailAfterTheRetries) {
  // Four attempts with sleeps of 30, 60 and 90 ms between them.
  static const struct {
    const char* name;
    std::function<void(CSQLiteDatabase&)> op;
    const char* sql;
  } kCases[] = {
      {"exec", [](CSQLiteDatabase& d) { d.Exec("insert into t (x) values (1);"); },
       "insert into t (x) values (1);"},
      {"execute",
       [](CSQLiteDatabase& d) { d.Prepare("insert into t (x) values (2)", true)->Execute(); },
       "insert into t (x) values (2)"},
      {"next row", [](CSQLiteDatabase& d) { d.Prepare("select x from t", false)->FirstRow(); },
       "select x from t"},
  };
  // Per the note above, the attempts sleep 30, 60 and 90 ms, so each failing case must last at
  // least 180 ms.
  CSQLiteDatabase db(SQLiteBusyPolicy{4, 30, 10, 10});
  db.Open(path_, false);
  // The peer writes 99 and holds an exclusive lock on the file until release.
  test::ExclusivePeer peer(dir_.file("peer.locked"), path_, "insert into t (x) values (99);");
  for (const auto& c : kCases) {
    const auto start = std::chrono::steady_clock::now();
    try {
      c.op(db);
      ADD_FAILURE() << c.name << ": no exception";
    } catch (const CSQLiteException& e) {
      EXPECT_EQ(0u, e.text().find(c.sql)) << c.name << ": " << e.text();
      EXPECT_NE(std::string::npos, e.text().find("database is locked")) << c.name;
    }
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(180)) << c.name;
  }
  peer.release();
  // Only the peer's row is present, so none of the failed operations wrote anything.
  EXPECT_EQ("99", sqliteQuery(path_, "select group_concat(x) from t;"));
}

TEST_F(SQLiteDatabaseTest, BusyRetryRepeatsOnlyTheBusyStatement) {
  const std::string other = dir_.file("other.db");
  sqliteQuery(other, "create table t (x INTEGER);");
  CSQLiteDatabase db(SQLiteBusyPolicy{40, 10, 10, 10});
  db.Open(path_, false);
  // The attached second file lets one Exec touch two databases, of which only the second is
  // locked.
  db.Exec("attach database '" + other + "' as o;");
  test::ExclusivePeer peer(dir_.file("peer.locked"), other, "insert into t (x) values (99);");
  // This thread waits until the first insert is visible from another connection and only then lets
  // the peer go, so the retried statement must be the second one.
  std::thread releaser([&] {
    // Once the first statement is in, the second is the one kept waiting.
    EXPECT_TRUE(
        test::eventually([&] { return sqliteQuery(path_, "select count(*) from t;") == "1"; }));
    peer.release();
  });
  // The first statement goes through; the second waits for the peer.
  db.Exec("insert into main.t (x) values (1); insert into o.t (x) values (2);");
  releaser.join();
  db.Close();
  // A single 1 in main.t shows the first statement was not repeated during the retries.
  EXPECT_EQ("1", sqliteQuery(path_, "select group_concat(x) from t;"));
  // The peer's 99 lands first, and the retried insert of 2 lands after the release.
  EXPECT_EQ("99,2", sqliteQuery(other, "select group_concat(x) from t order by rowid;"));
}

// Only a file that SQLite finds malformed is damage: busy, locked and misuse
// are not. The handler hears of it once per opened file, before the throw.
TEST_F(SQLiteDatabaseTest, DamageIsToldOnceAndOnlyForADamagedFile) {
  std::vector<std::string> told;
  CSQLiteDatabase db(SQLiteBusyPolicy{2, 10, 10, 10});
  db.SetDamageHandler([&](const std::string& text) { told.push_back(text); });
  // Returns the exception thrown by Exec. If nothing is thrown, it records a failure and returns
  // an empty exception so the checks can still run.
  auto failure = [&](const std::string& sql) {
    try {
      db.Exec(sql);
    } catch (const CSQLiteException& e) {
      return e;
    }
    ADD_FAILURE() << sql << ": no exception";
    return CSQLiteException("");
  };
  db.Open(path_, false);
  db.Exec("create table u (k INTEGER PRIMARY KEY); insert into u values (1);");
  {
    // With no SQL to run, the peer just holds the lock; two attempts fail with SQLITE_BUSY.
    test::ExclusivePeer peer(dir_.file("peer.locked"), path_);
    const CSQLiteException busy = failure("insert into t (x) values (1);");
    EXPECT_EQ(SQLITE_BUSY, busy.code()) << busy.text();
    EXPECT_FALSE(busy.isDamage());
  }
  // A constraint failure and a syntax error are not damage either.
  EXPECT_FALSE(failure("insert into u values (1);").isDamage());
  EXPECT_FALSE(failure("selec 1").isDamage());
  EXPECT_TRUE(told.empty());
  EXPECT_FALSE(db.DamageSeen());
  db.Close();

  // Corrupts a page of table t on disk while the database is closed.
  test::damageLastLeafPage(path_, "t");
  db.Open(path_, false);
  // The insert fails as damage twice, but the handler is told only once for this opened file.
  for (int i = 0; i < 2; ++i) {
    const CSQLiteException damage = failure("insert into t (x) values (2);");
    EXPECT_TRUE(damage.isDamage()) << damage.text();
  }
  ASSERT_EQ(1u, told.size());
  EXPECT_NE(std::string::npos, told[0].find("malformed")) << told[0];
  EXPECT_TRUE(db.DamageSeen());

  // No database at all is damage too, found by the open itself.
  const std::string garbage = dir_.file("garbage.db");
  // A file of 4096 'x' bytes is not a database at all, and Open itself throws.
  test::writeFile(garbage, std::string(4096, 'x'));
  try {
    db.Open(garbage, false);
    ADD_FAILURE() << "opened a file that is no database";
  } catch (const CSQLiteException& e) {
    EXPECT_TRUE(e.isDamage()) << e.text();
  }
  // The new file counts as a new opened file, so the handler hears of damage a second time.
  EXPECT_EQ(2u, told.size());
  db.Close();
  db.Open(path_, false);
  EXPECT_FALSE(db.DamageSeen()) << "each opened file is new";
}

TEST_F(SQLiteDatabaseTest, TraceTextsArriveAfterTheTracedStatement) {
  CSQLiteDatabase db;
  db.Open(path_, false);
  db.Exec("create table log (text TEXT);");
  const std::string insertLog = "insert into log (text) values (?)";
  std::atomic<int> seen{0};
  std::vector<std::string> deferred;
  db.SetTrace(
      [&](const char*) {
        ++seen;
        return true;
      },
      [&](const std::string& sql) {
        deferred.push_back(sql);
        // Storing the text runs SQL on the same connection, even the very
        // statement that was traced; it is not traced again.
        CSQLiteStatement* s = db.Prepare(insertLog, true);
        s->BindText(1, sql);
        s->Execute();
      });
  CSQLiteStatement* s = db.Prepare(insertLog, true);
  s->BindText(1, "direct");
  EXPECT_EQ(1, s->Execute());
  db.Exec("insert into t (x) values (5); insert into t (x) values (6);");
  // Clears both callbacks before closing, so nothing is traced during Close.
  db.SetTrace(nullptr, nullptr);
  db.Close();

  ASSERT_EQ(3u, deferred.size());
  EXPECT_EQ("insert into log (text) values ('direct')", deferred[0]);
  EXPECT_EQ("insert into t (x) values (5);", deferred[1]);
  EXPECT_EQ("insert into t (x) values (6);", deferred[2]);
  // The log holds the direct row first, then one row for each deferred text in the order the
  // statements ran.
  EXPECT_EQ(6, seen.load());  // three traced and three storing statements
  EXPECT_EQ(
      "direct\ninsert into log (text) values ('direct')\ninsert into t (x) values (5);\n"
      "insert into t (x) values (6);",
      sqliteQuery(path_, "select text from log order by rowid;"));
}

}  // namespace
}  // namespace zt
