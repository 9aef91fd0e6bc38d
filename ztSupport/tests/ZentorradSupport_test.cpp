/*
 * Tests the ztSupport history-database exports in this process and, through a probe program, in
 * child processes: creating the schema, upgrading it on open, the long transaction that a ping
 * commits, closing, repairing damaged files, refusing unsafe task names and planted links or
 * FIFOs, and the exported symbol list. SupportTree supplies the folders and runs the probe. The
 * fixture records message-box texts through the UI seam, fixes the umask, and in TearDown closes
 * the database and resets the seams.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/processes/Process.h"
#include "platform/os/system/Clock.h"
#include "platform/ui/Ui.h"
#include "tests/support/PipedChild.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"
#include "tests/support/seams/TestClock.h"
#include "ztSupport/tests/DatabaseFixtures.h"
#include "ztSupport/ztSupport.h"

namespace fs = std::filesystem;

namespace zt {
namespace {

using test::readFile;
using test::sqliteQuery;
using test::writeFile;

// Only the permission bits; a failed stat gives all ones, which no expected mode equals.
uint32_t fileMode(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0xFFFFFFFF;
}

// A temporary installation with the shipped repair script as well, and
// folders for tasks of any name. The library takes inst/ for its install
// directory through the executable-path seam (in this process) or a copy of
// the probe (in a child).
class SupportTree {
 public:
  // The shipped repair script is added beside the schema script.
  SupportTree() { fs::copy_file(test::stageDir() / "repairdb.sh", tree_.inst() / "repairdb.sh"); }
  // The trailing slash lets callers append file names directly.
  std::string inst() const { return tree_.inst().string() + "/"; }
  std::string cfg() const { return tree_.cfg().string() + "/"; }
  std::string task(const std::string& name) const {
    // Creates the task folder on each call; calling it for an existing folder does no harm.
    fs::create_directories(tree_.cfg() / name);
    return cfg() + name + "/";
  }
  std::string db(const std::string& name) const { return task(name) + "history.db"; }
  void script(const std::string& text) const { writeFile(tree_.inst() / "newdatabase.sql", text); }
  std::string file(const std::string& name) const { return tree_.file(name); }

  // The probe, installed in inst/ as the host would be.
  fs::path probeProgram() const {
    // Installed at most once per tree; later calls reuse the copy.
    const fs::path exe = tree_.inst() / "ztrun";
    if (fs::exists(exe)) return exe;
    return tree_.installProgram(test::buildDir() / "tests-bin" / "ztSupport_probe", "ztrun");
  }

  // Runs the probe from inst/ with the commands; one result per command.
  // What it writes on standard output and error goes to `output` when given.
  // A probe still running after `timeoutMs` fails the test and is killed.
  std::vector<std::string> probe(const std::vector<std::string>& commands,
                                 std::string* output = nullptr,
                                 int timeoutMs = test::kChildEndMs) const {
    const fs::path exe = probeProgram();
    const std::string out = tree_.file("probe.out");
    // Removed so that a probe that writes nothing is not read with an earlier run's results.
    fs::remove(out);
    std::vector<std::string> argv = {exe.string(), out};
    argv.insert(argv.end(), commands.begin(), commands.end());
    test::ToolResult r;
    r.exitCode = test::runCapturingOutput(argv, r.output, true, timeoutMs);
    EXPECT_EQ(0, r.exitCode) << r.output;
    if (output) *output = r.output;
    std::vector<std::string> results;
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);) {
      // Each line is a command tag and its result; without a space, find gives npos and npos + 1
      // is 0, so the whole line is kept.
      results.push_back(line.substr(line.find(' ') + 1));
    }
    return results;
  }

 private:
  test::TempInstallation tree_;
};

class ZentorradSupportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // With umask 022 group write would be masked off, so expecting 0660 shows the library sets the
    // mode itself.
    oldUmask_ = umask(022);
    // Records each text and answers Ok, so no test waits on a dialog and tests can count the
    // boxes.
    ui::setMessageBoxHandlerForTesting(
        [this](const std::string& text, const std::string&, ui::MessageIcon, ui::MessageButtons) {
          boxes_.push_back(text);
          return ui::MessageResult::Ok;
        });
  }
  void TearDown() override {
    // Closed first so that a test that stopped early leaves no database open for the next one.
    closeDatabase();
    ui::setMessageBoxHandlerForTesting(nullptr);
    os::resetClockForTesting();
    umask(oldUmask_);
  }

  SupportTree tree_;
  std::vector<std::string> boxes_;
  mode_t oldUmask_ = 0;
};

TEST_F(ZentorradSupportTest, CreateBuildsTheWholeSchema) {
  const std::string db = tree_.db("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  // The second create fails because the file is already there.
  EXPECT_EQ(1, createDatabase("t1")) << "exists already";
  closeDatabase();
  EXPECT_TRUE(boxes_.empty());
  EXPECT_EQ(0660u, fileMode(db));
  // The tables in name order, sqlite_sequence included because the schema uses AUTOINCREMENT.
  EXPECT_EQ("FILEAGE\nHOUSEKEEPING\nZTANNOT\nZTRUNMSG\nsqlite_sequence\nztevents\nztruns\nztsched",
            sqliteQuery(db, "select name from sqlite_master where type = 'table' order by name;"));
  // Version 2 with no vacuum or purge time yet.
  EXPECT_EQ("2||", sqliteQuery(db, "select * from HOUSEKEEPING;"));
  EXPECT_EQ("ztevents_delete_children\nztruns_delete_children",
            sqliteQuery(db, "select name from sqlite_master where type = 'trigger' order by 1;"));
  EXPECT_EQ("7", sqliteQuery(db, "select count(*) from sqlite_master where type = 'index';"));
  EXPECT_EQ("", sqliteQuery(db, "pragma foreign_key_check;"));
}

// Deleting a run takes its events, their annotations and its messages with it through the two
// triggers.
TEST_F(ZentorradSupportTest, SchemaRemovesChildRowsAndNeverReusesIds) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  const std::string db = tree_.db("t1");
  sqliteQuery(
      db,
      "insert into ztruns (dtstart) values ('a'); insert into ztruns (dtstart) values ('b');"
      "insert into ztevents (run_id, code) values (1, 'FN');"
      "insert into ztevents (run_id, code) values (2, 'FN');"
      "insert into ZTRUNMSG (RUN_ID, MESSAGE) values (1, 'm1');"
      "insert into ZTRUNMSG (RUN_ID, MESSAGE) values (2, 'm2');"
      "insert into ZTANNOT (EVENTS_ID, MESSAGE) values (1, 'a1');"
      "insert into ZTANNOT (EVENTS_ID, MESSAGE) values (2, 'a2');"
      "delete from ztruns where id = 1;");
  // Only run 2's rows remain: event 2, of run 2, with message m2 and annotation a2.
  EXPECT_EQ("2|2|m2|a2",
            sqliteQuery(db,
                        "select group_concat(e.id), group_concat(e.run_id), "
                        "(select group_concat(MESSAGE) from ZTRUNMSG), "
                        "(select group_concat(MESSAGE) from ZTANNOT) from ztevents e;"));
  // After every row is deleted, the new run and event still get id 3, since the sequence remembers
  // the two ids used before.
  sqliteQuery(db,
              "delete from ztruns; insert into ztruns (dtstart) values ('c');"
              "delete from ztevents; insert into ztevents (run_id) values (3);");
  EXPECT_EQ("3|3", sqliteQuery(db, "select r.id, e.id from ztruns r, ztevents e;"));
}

TEST_F(ZentorradSupportTest, FailedCreateLeavesNoFile) {
  static const struct {
    const char* name;
    const char* script;  // null: no script at all
    const char* box;     // part of the message box text; "" for none
  } kCases[] = {
      {"syntax error", "create table a (x);\ncreat table b (y);\n", "syntax error"},
      {"commit without begin", "create table a (x);\ncommit;\n", "no transaction is active"},
      {"missing script", nullptr, ""},
  };
  tree_.task("t1");
  for (const auto& c : kCases) {
    boxes_.clear();
    if (c.script) {
      tree_.script(c.script);
    } else {
      // The missing-script case: the create fails too, yet shows no box.
      fs::remove(tree_.inst() + "newdatabase.sql");
    }
    EXPECT_EQ(1, createDatabase("t1")) << c.name;
    EXPECT_FALSE(fs::exists(tree_.db("t1"))) << c.name;
    // A failed create leaves no database open, so a script has nothing to run on.
    EXPECT_EQ(1, runSqlScript(tree_.file("any.sql").c_str())) << c.name << ": nothing open";
    if (*c.box) {
      ASSERT_EQ(1u, boxes_.size()) << c.name;
      EXPECT_NE(std::string::npos, boxes_[0].find(c.box)) << c.name << ": " << boxes_[0];
    } else {
      EXPECT_TRUE(boxes_.empty()) << c.name;
    }
  }
}

// The version-1 script of the schema: the shipped script up to its block for
// version 1, with the target it had then.
std::string olderScript(const std::string& script) {
  // The text before the version-1 block; commit is added back because the cut drops the script's
  // end.
  std::string older = script.substr(0, script.find("--UPGRADEFROMVERSION(1)"));
  const size_t to = older.find("--UPGRADETOVERSION(2)");
  // 21 is the length of the marker being replaced; the script must contain it, or replace throws
  // std::out_of_range.
  older.replace(to, 21, "--UPGRADETOVERSION(1)");
  return older + "commit;\n";
}

TEST_F(ZentorradSupportTest, OpenUpgradesTheSchema) {
  const std::string shipped = readFile(tree_.inst() + "newdatabase.sql");
  const std::string toThree =
      "begin;\n--UPGRADETOVERSION(3)\n--UPGRADEFROMVERSION(2)\ncreate table added (x);\n"
      "insert into added values (1);\ncommit;\n";
  const std::string failing =
      "begin;\n--UPGRADETOVERSION(3)\n--UPGRADEFROMVERSION(2)\ncreate table added (x);\n"
      "insert into nosuch values (1);\ncommit;\n";
  const std::string v2 =
      "create table HOUSEKEEPING (UPGRADED_VERSION INTEGER, LASTVACUUM TEXT, LASTPURGE TEXT);"
      "insert into HOUSEKEEPING values (2, NULL, NULL);";
  // "3 stays" skips a block whose target is not above the file's version; "empty housekeeping"
  // gets a single row at version 2 and the two triggers; "older script version" goes from 1 to 2
  // and keeps its run.
  const struct {
    const char* name;
    std::string initial;  // made with the sqlite3 tool; "" to create with `older`
    std::string script;   // "" for no script
    std::string check;
    std::string expected;
  } kCases[] = {
      {"2 to 3", v2, toThree,
       "select UPGRADED_VERSION, (select count(*) from added) from HOUSEKEEPING;", "3|1"},
      {"3 stays",
       "create table HOUSEKEEPING (UPGRADED_VERSION INTEGER, LASTVACUUM, LASTPURGE);"
       "insert into HOUSEKEEPING values (3, NULL, NULL);",
       toThree,
       "select UPGRADED_VERSION, (select count(*) from sqlite_master where name = 'added') from "
       "HOUSEKEEPING;",
       "3|0"},
      {"no script", v2, "", "select UPGRADED_VERSION from HOUSEKEEPING;", "2"},
      {"failing block rolled back", v2, failing,
       "select UPGRADED_VERSION, (select count(*) from sqlite_master where name = 'added') from "
       "HOUSEKEEPING;",
       "2|0"},
      {"empty housekeeping",
       "create table HOUSEKEEPING (UPGRADED_VERSION INTEGER, LASTVACUUM, LASTPURGE);", shipped,
       "select count(*), max(UPGRADED_VERSION), (select count(*) from sqlite_master where type = "
       "'trigger') from HOUSEKEEPING;",
       "1|2|2"},
      {"older script version", "", shipped,
       "select UPGRADED_VERSION, (select count(*) from sqlite_master where type = 'trigger'), "
       "(select count(*) from ztruns) from HOUSEKEEPING;",
       "2|2|1"},
  };
  for (const auto& c : kCases) {
    const std::string db = tree_.db("t1");
    fs::remove(db);
    // An empty initial text means the file is made by the library from the version-1 script, then
    // checked to be at version 1 without triggers.
    if (c.initial.empty()) {
      tree_.script(olderScript(shipped));
      ASSERT_EQ(0, createDatabase("t1")) << c.name;
      closeDatabase();
      ASSERT_EQ("1|0", sqliteQuery(db,
                                   "select UPGRADED_VERSION, (select count(*) from sqlite_master "
                                   "where type = 'trigger') from HOUSEKEEPING;"))
          << c.name;
      // A run row, to show the upgrade keeps existing data.
      sqliteQuery(db, "insert into ztruns (dtstart) values ('2015-01-01 00:00:00.000');");
    } else {
      sqliteQuery(db, c.initial);
    }
    if (c.script.empty()) {
      fs::remove(tree_.inst() + "newdatabase.sql");
    } else {
      tree_.script(c.script);
    }
    ASSERT_EQ(0, openDatabase("t1")) << c.name;
    // Nothing of the upgrade is left in an open transaction: another
    // process can write at once.
    const test::ToolResult peer = test::runTool({"sqlite3", db, "begin immediate; commit;"});
    EXPECT_EQ(0, peer.exitCode) << c.name << ": " << peer.output;
    closeDatabase();
    EXPECT_EQ(c.expected, sqliteQuery(db, c.check)) << c.name;
  }
}

TEST_F(ZentorradSupportTest, PingCommitsOnlyAfterSql) {
  // A fixed clock makes the sync point's text known: unpadded fields and a CRLF.
  const os::Timestamp at = os::fromLocalTime({2020, 2, 3, 4, 5, 6});
  os::setClockForTesting([at] { return at; });
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  const std::string db = tree_.db("t1");
  const std::string syncPoint = tree_.task("t1") + "syncpoint.txt";
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "insert into ztruns (dtstart) values ('x');\n");

  ASSERT_EQ(0, openDatabase("t1"));
  pingTransaction();  // the open ran SQL
  EXPECT_EQ("2020 2 3 4 5 6\r\n", readFile(syncPoint));
  EXPECT_EQ(0660u, fileMode(syncPoint));
  // Removed so the next ping shows whether it writes the file again.
  fs::remove(syncPoint);
  pingTransaction();
  EXPECT_FALSE(fs::exists(syncPoint)) << "no SQL since the last ping";

  ASSERT_EQ(0, runSqlScript(insert.c_str()));
  // The script's insert sits in the library's long transaction, so the sqlite3 tool does not see
  // it until a ping commits.
  EXPECT_EQ("0", sqliteQuery(db, "select count(*) from ztruns;")) << "inside the long transaction";
  pingTransaction();
  EXPECT_TRUE(fs::exists(syncPoint));
  EXPECT_EQ("1", sqliteQuery(db, "select count(*) from ztruns;"));
}

// What the long transaction holds when the database is closed is committed;
// a commit that another process's read keeps from happening loses it, and
// that is said, with the events lost.
TEST_F(ZentorradSupportTest, ACloseThatCannotCommitSaysSo) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  ASSERT_EQ(0, openDatabase("t1"));
  ASSERT_NE(-1, newRun());
  ASSERT_NE(-1, newEvent("FN", "/data/a.txt", nullptr));
  // The sqlite3 tool as a second process, kept running so that it can hold a read transaction.
  test::PipedChild reader({"/usr/bin/sqlite3", tree_.db("t1")});
  reader.writeLine("begin; select count(*) from ztevents;");
  // The reader's open transaction sees no event, and its read lock then keeps the close from
  // committing.
  ASSERT_EQ("0", reader.readLine(test::kChildEndMs));
  std::string errors;
  {
    // Standard error is captured only around the close, where the lost events are reported.
    test::StandardErrorCapture capture;
    closeDatabase();
    errors = capture.text();
  }
  EXPECT_NE(std::string::npos, errors.find("Not recorded in the history: FN /data/a.txt\n"))
      << errors;
  // Ending the reader's transaction lets it exit with status 0.
  reader.writeLine("commit;");
  EXPECT_EQ(0, reader.wait());
}

TEST_F(ZentorradSupportTest, StopPingStart) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  ASSERT_EQ(0, openDatabase("t1"));
  pingTransaction();
  const int64_t first = newRun();
  ASSERT_NE(-1, first);
  EXPECT_NE(-1, newEvent("FN", "/data/a.txt", nullptr));
  EXPECT_EQ(0, endRun());
  // After endRun a ping begins the next long transaction, so the second run is recorded as well.
  pingTransaction();  // begins the long transaction again
  const int64_t second = newRun();
  EXPECT_GT(second, first);
  EXPECT_EQ(0, endRun());
  closeDatabase();
  // Both runs got an end time and were committed by the close.
  EXPECT_EQ("2",
            sqliteQuery(tree_.db("t1"), "select count(*) from ztruns where dtend is not null;"));
}

TEST_F(ZentorradSupportTest, MissingDatabaseLeavesNothingOpen) {
  tree_.task("t1");
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "create table x (y);\n");
  // An open of a missing history fails and must not create the file.
  EXPECT_EQ(1, openDatabase("t1"));
  EXPECT_EQ(1, runSqlScript(insert.c_str()));
  EXPECT_FALSE(fs::exists(tree_.db("t1")));
  // A successful create leaves the database open, so scripts run on it afterwards.
  ASSERT_EQ(0, createDatabase("t1"));
  // A missing script file fails without a box; only the duplicate table below adds one.
  EXPECT_EQ(1, runSqlScript(tree_.file("missing.sql").c_str()));
  EXPECT_EQ(0, runSqlScript(insert.c_str()));
  EXPECT_EQ(1, runSqlScript(insert.c_str())) << "table exists";
  ASSERT_EQ(1u, boxes_.size());
  EXPECT_NE(std::string::npos, boxes_[0].find("already exists")) << boxes_[0];
}

TEST_F(ZentorradSupportTest, UnsafeTaskNamesMakeNoPath) {
  // Folders that the unsafe names would reach.
  tree_.task("a/b");
  const std::string other = tree_.file("other.db");
  // Empty, dot names, a slash inside, a climb out of cfg/, and an absolute path.
  static const char* const kNames[] = {"", ".", "..", "a/b", "../cfg", "/tmp"};
  for (const char* name : kNames) {
    EXPECT_EQ(1, createDatabase(name)) << name;
    EXPECT_EQ(1, openDatabase(name)) << name;
    EXPECT_EQ(1, openDatabaseEx(other.c_str(), name)) << name;
    // The repair export returns 0 for these names as well.
    EXPECT_EQ(0, repairHistoryDatabase(name)) << name;
  }
  EXPECT_EQ(1, createDatabase(nullptr));
  EXPECT_EQ(1, openDatabase(nullptr));
  EXPECT_EQ(0, repairHistoryDatabase(nullptr));
  EXPECT_FALSE(fs::exists(tree_.cfg() + "a/b/history.db"));
  EXPECT_FALSE(fs::exists(tree_.cfg() + "history.db"));
  EXPECT_FALSE(fs::exists(tree_.file("history.db")));
}

TEST_F(ZentorradSupportTest, CreateDatabaseExLeavesTheOpenDatabaseAlone) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  const std::string mail = tree_.file("mail.db");
  // The file is created at the path given, outside the task folders.
  EXPECT_EQ(0, CreateDatabaseEx(mail.c_str()));
  EXPECT_EQ(1, CreateDatabaseEx(mail.c_str())) << "exists already";
  EXPECT_EQ("2||", sqliteQuery(mail, "select * from HOUSEKEEPING;"));
  EXPECT_EQ(0660u, fileMode(mail));
  // The process's database is still t1's.
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "insert into ztruns (dtstart) values ('x');\n");
  // The insert lands in t1's history, showing the create by path did not switch the open database.
  EXPECT_EQ(0, runSqlScript(insert.c_str()));
  closeDatabase();
  EXPECT_EQ("1", sqliteQuery(tree_.db("t1"), "select count(*) from ztruns;"));
  EXPECT_EQ("0", sqliteQuery(mail, "select count(*) from ztruns;"));

  tree_.script("create table a (x);\ncreat table b (y);\n");
  const std::string bad = tree_.file("bad.db");
  EXPECT_EQ(1, CreateDatabaseEx(bad.c_str()));
  EXPECT_FALSE(fs::exists(bad));
  // A failing create by path reports on standard error, not in a box.
  EXPECT_TRUE(boxes_.empty()) << "errors go to standard error";
}

// A process killed while it makes a history leaves no file without the schema
// under the history's name (every later start took that for the history and
// failed on it); the next create makes it whole and clears what was left.
TEST_F(ZentorradSupportTest, ACreateKilledHalfWayLeavesNoHistoryWithoutTables) {
  const std::string tables =
      "FILEAGE\nHOUSEKEEPING\nZTANNOT\nZTRUNMSG\nsqlite_sequence\nztevents\nztruns\nztsched";
  const auto tablesOf = [](const std::string& db) {
    return sqliteQuery(db, "select name from sqlite_master where type = 'table' order by name;");
  };
  const std::string shipped = readFile(test::stageDir() / "newdatabase.sql");
  // Slow before the schema, so that the kill comes while it is being made.
  const std::string slow =
      "create temp table slow (x);\nwith recursive c(x) as (select 1 union all select x + 1 from "
      "c limit 3000000) insert into slow select x from c;\n" +
      shipped;
  const fs::path exe = tree_.probeProgram();
  static const struct {
    const char* command;
    const char* folder;
  } kCases[] = {{"create", "t1"}, {"createex", "System.Mail"}};
  for (const auto& c : kCases) {
    const std::string db = tree_.db(c.folder);
    const std::string arg = std::string(c.command) == "create" ? "t1" : db;
    tree_.script(slow);
    {
      test::PipedChild child({exe.string(), tree_.file("probe.out"), c.command, arg});
      // The kill comes once anything appears in the folder, while the schema is still being made.
      ASSERT_TRUE(test::eventually([&] { return !fs::is_empty(fs::path(db).parent_path()); }))
          << c.command;
      child.kill();
    }
    // If the history name exists after the kill, it must already hold the whole schema.
    if (fs::exists(db)) {
      EXPECT_EQ(tables, tablesOf(db)) << c.command;
      continue;
    }
    // The shipped script again, so the next create runs at full speed.
    tree_.script(shipped);
    EXPECT_EQ(
        0, std::string(c.command) == "create" ? createDatabase("t1") : CreateDatabaseEx(db.c_str()))
        << c.command;
    closeDatabase();
    EXPECT_EQ(tables, tablesOf(db)) << c.command;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(fs::path(db).parent_path())) {
      left.push_back(e.path().filename().string());
    }
    // Only the history remains in the folder; whatever the killed create left there is gone.
    EXPECT_EQ(std::vector<std::string>{"history.db"}, left) << c.command;
  }
}

TEST_F(ZentorradSupportTest, OpenDatabaseExUsesTheGivenFile) {
  const std::string mail = tree_.task("System.Mail") + "history.db";
  ASSERT_EQ(0, CreateDatabaseEx(mail.c_str()));
  // A missing file fails, so an open by path never creates one.
  EXPECT_EQ(1, openDatabaseEx(tree_.file("missing.db").c_str(), "System.Mail"));
  ASSERT_EQ(0, openDatabaseEx(mail.c_str(), "System.Mail"));
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "insert into ztruns (dtstart) values ('x');\n");
  EXPECT_EQ(0, runSqlScript(insert.c_str()));
  // The ping commits the insert and writes the sync point in the named task's folder, not next to
  // the file.
  pingTransaction();
  EXPECT_TRUE(fs::exists(tree_.task("System.Mail") + "syncpoint.txt"));
  EXPECT_EQ("1", sqliteQuery(mail, "select count(*) from ztruns;"));
}

TEST_F(ZentorradSupportTest, RepairThroughTheShippedScriptOncePerProcess) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  const std::string db = tree_.db("t1");
  // Five commands: damage, open, close, damage again, open; the second open fails because repair
  // is not retried within the process.
  const std::vector<std::string> results =
      tree_.probe({"garbage", db, "open", "t1", "close", "garbage", db, "open", "t1"});
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0", "1"}), results);
  // The first damage was repaired: a valid database, the damaged file kept.
  int kept = 0;
  for (const auto& e : fs::directory_iterator(tree_.task("t1"))) {
    // Damaged files are kept under the history's name followed by "history.db.damaged-" and a
    // suffix.
    if (e.path().filename().string().find("history.db.damaged-") == 0) ++kept;
  }
  EXPECT_EQ(1, kept);
  // The second one was not tried again.
  EXPECT_NE(0, test::runTool({"sqlite3", db, "pragma integrity_check;"}).exitCode);
}

// The names in the task folder that start with "history.db.damaged-".
std::vector<std::string> keptFiles(const std::string& dir) {
  std::vector<std::string> kept;
  for (const auto& e : fs::directory_iterator(dir)) {
    const std::string name = e.path().filename().string();
    // rfind from position 0 is a prefix test; full paths are returned so that callers can remove
    // them.
    if (name.rfind("history.db.damaged-", 0) == 0) kept.push_back(e.path().string());
  }
  return kept;
}

// The shipped script on its own, with the sqlite3 tool as the judge: a sound
// or busy file is left byte for byte; a damaged one is replaced only by rows
// read from it, the original kept, and the count said.
TEST_F(ZentorradSupportTest, RepairScriptChangesOnlyDamagedFiles) {
  // kLocked keeps the file in use by another process; kNoDatabase puts bytes that are no SQLite
  // file in its place.
  enum class Damage { kNone, kLocked, kPage, kNoDatabase };
  static const struct {
    const char* name;
    Damage damage;
    int exitCode;
    const char* says;
    bool replaced;
  } kCases[] = {
      {"sound", Damage::kNone, 0, "is not damaged; nothing changed", false},
      {"locked by another process", Damage::kLocked, 2, "is in use by another process", false},
      {"page overwritten", Damage::kPage, 0, "repairdb: recovered ", true},
      {"no database at all", Damage::kNoDatabase, 0, "no rows could be recovered", true},
  };
  const std::string dir = tree_.task("t1");
  const std::string db = tree_.db("t1");
  const std::string marker = db + ".needs-repair";
  const std::string sound = tree_.file("sound.db");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  // Three hundred events give the table several pages, so damaging one page loses only part of it.
  test::addEvents(db, 300);
  // The sound copy is the starting point of each case and the reference for what was recovered.
  fs::copy_file(db, sound);
  std::string inst = tree_.inst();
  std::string cfg = tree_.cfg();
  // The script is given the folders without their trailing slash.
  inst.pop_back();
  cfg.pop_back();
  for (const auto& c : kCases) {
    // Kept files of the previous case are removed so that each case counts only its own.
    for (const std::string& old : keptFiles(dir)) fs::remove(old);
    fs::copy_file(sound, db, fs::copy_options::overwrite_existing);
    if (c.damage == Damage::kPage) test::damageLastLeafPage(db, "ztevents");
    // A 4096-byte page of one repeated byte that no SQLite header starts with.
    if (c.damage == Damage::kNoDatabase) writeFile(db, std::string(4096, '\x5a'));
    // The repair mark is written in each case; afterwards it must be gone unless the file was
    // busy.
    writeFile(marker, "malformed\n");
    // The task's account, not the repairer's, keeps the file.
    const bool asRoot = test::runsAsRoot();
    if (asRoot) {
      // As root, the file is handed to another account, to check below that the replacement keeps
      // its owner.
      ASSERT_EQ(0, chown(db.c_str(), 65534, 65534)) << c.name;
    }
    ASSERT_EQ(0, chmod(db.c_str(), 0640)) << c.name;
    const std::string before = readFile(db);
    std::unique_ptr<test::ExclusivePeer> peer;
    if (c.damage == Damage::kLocked) {
      // The peer holds the lock while the script runs and gives it up right after.
      peer = std::make_unique<test::ExclusivePeer>(tree_.file("peer.locked"), db);
    }
    const test::ToolResult r =
        test::runTool({"env", "ZT_TASK=t1", "ZT_INSTDIR=" + inst, "ZT_CFGDIR=" + cfg, "sh",
                       tree_.inst() + "repairdb.sh"});
    peer.reset();
    EXPECT_EQ(c.exitCode, r.exitCode) << c.name << ": " << r.output;
    EXPECT_NE(std::string::npos, r.output.find(c.says)) << c.name << ": " << r.output;
    const std::vector<std::string> kept = keptFiles(dir);
    EXPECT_EQ(c.exitCode == 2, fs::exists(marker)) << c.name << ": the mark goes once it is sound";
    if (!c.replaced) {
      EXPECT_TRUE(before == readFile(db)) << c.name << ": the file is unchanged";
      EXPECT_TRUE(kept.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(1u, kept.size()) << c.name;
    EXPECT_TRUE(before == readFile(kept[0])) << c.name << ": the original is kept as it was";
    struct stat st;
    ASSERT_EQ(0, stat(db.c_str(), &st)) << c.name;
    EXPECT_EQ(0640u, st.st_mode & 0777) << c.name;
    if (asRoot) {
      EXPECT_EQ(65534u, st.st_uid) << c.name;
    }
    EXPECT_EQ("ok", sqliteQuery(db, "pragma integrity_check;")) << c.name;
    EXPECT_EQ("2", sqliteQuery(db, "select UPGRADED_VERSION from HOUSEKEEPING;")) << c.name;
    // Every row is one of the sound file's, and the message counts them.
    const std::string events = sqliteQuery(db, "select count(*) from ztevents;");
    // No row of the repaired table is missing from the sound file, so nothing was invented.
    EXPECT_EQ("0", sqliteQuery(db, "attach '" + sound +
                                       "' as s; select count(*) from (select * from main.ztevents "
                                       "except select * from s.ztevents);"))
        << c.name;
    if (c.damage == Damage::kPage) {
      // Losing one leaf page keeps most of the 300 events but not all.
      EXPECT_GT(std::stoi(events), 200) << c.name;
      EXPECT_LT(std::stoi(events), 300) << c.name;
      EXPECT_NE(std::string::npos, r.output.find("ztevents " + events)) << c.name << r.output;
      EXPECT_NE(std::string::npos,
                r.output.find("recovered " + std::to_string(std::stoi(events) + 2) + " rows"))
          << c.name << ": events, the run and the housekeeping row: " << r.output;
    } else {
      // From a file with no database in it the tables come back empty.
      EXPECT_EQ("0", events) << c.name;
    }
  }
}

// A statement that finds the file malformed leaves a mark; the next open, in
// a later process, repairs the file before it is used.
TEST_F(ZentorradSupportTest, DamageFoundByAStatementIsRepairedAtTheNextOpen) {
  const std::string db = tree_.db("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  test::addEvents(db, 300);
  test::damageLastLeafPage(db, "ztevents");
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "insert into ztevents (run_id, code) values (1, 'FN');\n");

  // The open succeeds, both inserts fail on the damaged page and leave the mark, and the close
  // succeeds.
  EXPECT_EQ((std::vector<std::string>{"0", "1", "1", "0"}),
            tree_.probe({"open", "t1", "runsql", insert, "runsql", insert, "close"}));
  EXPECT_NE(std::string::npos, readFile(db + ".needs-repair").find("malformed"));
  EXPECT_TRUE(keptFiles(tree_.task("t1")).empty()) << "nothing repaired while in use";

  // A later process repairs at open, so the same insert now succeeds.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0"}),
            tree_.probe({"open", "t1", "runsql", insert, "close"}));
  EXPECT_FALSE(fs::exists(db + ".needs-repair"));
  EXPECT_EQ(1u, keptFiles(tree_.task("t1")).size());
  EXPECT_EQ("ok", sqliteQuery(db, "pragma integrity_check;"));
  // The probe's insert sets no filename, so it is the one such row counted here.
  EXPECT_EQ("1", sqliteQuery(db, "select count(*) from ztevents where filename is null;"));
}

// A process that has the file open keeps writing to it, with or without a
// lock at the moment: moved aside under it, all it writes later would be
// lost. The file is repaired once no process has it open.
TEST_F(ZentorradSupportTest, ADatabaseOpenInAnotherProcessIsNotRepaired) {
  const std::string db = tree_.db("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  test::addEvents(db, 300);
  // This process holds the history open while the probe tries to repair it.
  ASSERT_EQ(0, openDatabase("t1"));
  test::damageLastLeafPage(db, "ztevents");
  writeFile(db + ".needs-repair", "malformed");
  const std::string before = readFile(db);

  std::string output;
  tree_.probe({"open", "t1", "close"}, &output);
  EXPECT_NE(std::string::npos, output.find("is open in another process; not repaired")) << output;
  EXPECT_TRUE(before == readFile(db)) << "the file is unchanged";
  EXPECT_TRUE(keptFiles(tree_.task("t1")).empty());

  // Once this process has closed it, the next probe repairs the file.
  ASSERT_EQ(0, closeDatabase());
  tree_.probe({"open", "t1", "close"}, &output);
  EXPECT_EQ(1u, keptFiles(tree_.task("t1")).size()) << output;
  EXPECT_FALSE(fs::exists(db + ".needs-repair"));
  EXPECT_EQ("ok", sqliteQuery(db, "pragma integrity_check;"));
}

// Another process's lock is no damage: the open fails with SQLite's message
// once the busy retries are spent, and the file stays exactly as it was.
TEST_F(ZentorradSupportTest, LockedDatabaseIsNeverRepaired) {
  const std::string db = tree_.db("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  test::addEvents(db, 300);
  const std::string before = readFile(db);
  {
    test::ExclusivePeer peer(tree_.file("peer.locked"), db);
    std::string output;
    // The open alone fails, once its busy retries are spent.
    EXPECT_EQ((std::vector<std::string>{"1"}), tree_.probe({"open", "t1"}, &output));
    EXPECT_NE(std::string::npos, output.find("database is locked")) << output;
    EXPECT_EQ(std::string::npos, output.find("repair")) << output;
  }
  EXPECT_TRUE(before == readFile(db)) << "the file is unchanged";
  EXPECT_TRUE(keptFiles(tree_.task("t1")).empty());
  EXPECT_FALSE(fs::exists(db + ".needs-repair"));
  EXPECT_EQ("300", sqliteQuery(db, "select count(*) from ztevents;"));
}

TEST_F(ZentorradSupportTest, RepairScriptGetsTaskAndFolders) {
  tree_.task("t1");
  ASSERT_EQ(0, createDatabase("t1"));
  closeDatabase();
  const std::string db = tree_.db("t1");
  fs::copy_file(db, tree_.file("good.db"));
  const std::string envFile = tree_.file("env.txt");
  // The replacement script logs its environment and copies the good file into place through the
  // variables it is given.
  writeFile(tree_.inst() + "repairdb.sh",
            "printf '%s|%s|%s\\n' \"$ZT_TASK\" \"$ZT_INSTDIR\" \"$ZT_CFGDIR\" >> '" + envFile +
                "'\ncp '" + tree_.file("good.db") + "' \"$ZT_CFGDIR/$ZT_TASK/history.db\"\n");
  // The damaged open succeeds because the script put a good file in place; the explicit repair
  // returns 1.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "1"}),
            tree_.probe({"garbage", db, "open", "t1", "repair", "t1"}));
  std::string inst = tree_.inst();
  std::string cfg = tree_.cfg();
  inst.pop_back();
  cfg.pop_back();
  const std::string line = "t1|" + inst + "|" + cfg + "\n";
  // Two identical lines: the script ran once for the open and once for the repair command.
  EXPECT_EQ(line + line, readFile(envFile));
}

TEST_F(ZentorradSupportTest, NoHistoryModeStoresNothing) {
  // The empty nohistory.txt in the configuration folder turns history off for every task.
  writeFile(tree_.cfg() + "nohistory.txt", "");
  tree_.task("t1");
  const std::string mail = tree_.file("mail.db");
  const std::string insert = tree_.file("insert.sql");
  writeFile(insert, "create table x (y);\n");
  // Every command reports success, yet no history, sync point or database by path is written.
  EXPECT_EQ((std::vector<std::string>{"0", "0", "0", "0", "0", "0"}),
            tree_.probe({"create", "t1", "open", "t1", "runsql", insert, "ping", "createex", mail,
                         "close"}));
  EXPECT_FALSE(fs::exists(tree_.db("t1")));
  EXPECT_FALSE(fs::exists(tree_.task("t1") + "syncpoint.txt"));
  EXPECT_FALSE(fs::exists(mail));
}

// Another account may write a task's folder. What it plants under a name the
// library writes or reads there, a link to a root-only file or a FIFO, is never
// written or read through and never waited for: the task goes on, says so,
// and its history is kept. SQLite's journal name is cleared for SQLite.
TEST_F(ZentorradSupportTest, NamesPlantedInTheTaskFolderAreNeitherFollowedNorWaitedFor) {
  // Today's log name, history_ followed by the year, month and day zero-padded, is the name the
  // nohistory case plants.
  const os::LocalTime now = os::toLocalTime(os::clockNow());
  char today[32];
  std::snprintf(today, sizeof today, "history_%04d%02d%02d.log", now.year, now.month, now.day);
  const struct {
    const char* setting;  // a file of the configuration folder that the name needs
    std::string name;
    bool cleared;
  } kCases[] = {
      {"", "syncpoint.txt", false},           {"", "history.db-journal", true},
      {"", "history.db.needs-repair", false}, {"lastmessage.ini", "lastmessage.log", false},
      {"nohistory.txt", today, false},
  };
  // A file only its owner may read or write, standing for a file the task must never reach.
  const std::string secret = tree_.file("secret");
  writeFile(secret, "root only");
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
  int n = 0;
  for (const auto& c : kCases) {
    for (const bool fifo : {false, true}) {
      const std::string what = c.name + (fifo ? " as a FIFO" : " as a link");
      // A fresh task for each name and variant, so that no plant meets another.
      const std::string task = "planted" + std::to_string(n++);
      const std::string dir = tree_.task(task);
      // A folder anyone may write, as it would be for another account.
      ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
      const std::string planted = dir + c.name;
      if (fifo) {
        ASSERT_EQ(0, ::mkfifo(planted.c_str(), 0666)) << what;
      } else if (test::runsAsRoot()) {
        test::plantLinkOfAnotherOwner(secret, planted);
      } else {
        fs::create_symlink(secret, planted);
      }
      const std::string setting = *c.setting ? tree_.cfg() + c.setting : "";
      // The setting file switches on the feature that uses the planted name.
      if (!setting.empty()) writeFile(setting, "[lastmessage]\nenabled=1\n");
      std::string output;
      // Eight results: create, close, open, the new run's id, the new event's id, ping, endrun and
      // close.
      const std::vector<std::string> results =
          tree_.probe({"create", task, "close", "open", task, "newrun", "event", "/data/a.txt",
                       "ping", "endrun", "close"},
                      &output, 30000);
      if (!setting.empty()) fs::remove(setting);
      EXPECT_EQ("root only", readFile(secret)) << what;
      // Fewer results mean the probe did not get through its commands.
      if (results.size() != 8u) {
        ADD_FAILURE() << what << " ended early\n" << output;
        continue;
      }
      EXPECT_EQ("0", results[2]) << what << "\n" << output;
      EXPECT_GT(std::stoll(results[3]), 0) << what << "\n" << output;
      EXPECT_GT(std::stoll(results[4]), 0) << what << "\n" << output;
      EXPECT_EQ("0", results[6]) << what << "\n" << output;
      EXPECT_NE(std::string::npos,
                output.find(planted + ": " + (fifo ? "a FIFO" : "a symbolic link")))
          << what << "\n"
          << output;
      const fs::file_status status = fs::symlink_status(planted);
      if (c.cleared) {
        // The journal name is cleared for SQLite: either gone, or a regular file SQLite made
        // there.
        EXPECT_TRUE(status.type() == fs::file_type::not_found ||
                    status.type() == fs::file_type::regular)
            << what;
      } else {
        EXPECT_EQ(fifo ? fs::file_type::fifo : fs::file_type::symlink, status.type()) << what;
      }
      // With history off nothing is stored, so there are no events to count.
      if (c.setting != std::string("nohistory.txt")) {
        EXPECT_EQ("1", sqliteQuery(tree_.db(task), "select count(*) from ztevents;")) << what;
      }
    }
  }
}

// A FIFO in the history's place is no history: the open fails and says so,
// and never waits there for a writer.
TEST_F(ZentorradSupportTest, AFifoAsTheHistoryIsRefusedAtOnce) {
  const std::string dir = tree_.task("fifo");
  ASSERT_EQ(0, ::mkfifo((dir + "history.db").c_str(), 0666));
  std::string output;
  // The open fails at once and the close still succeeds.
  EXPECT_EQ((std::vector<std::string>{"1", "0"}),
            tree_.probe({"open", "fifo", "close"}, &output, 30000));
  EXPECT_NE(std::string::npos, output.find("Could not open database file")) << output;
}

// Another account that may write the task folder puts a link to a database of
// root's at the history's name: the open refuses it and writes nothing there.
// A link of root's own is a history as before.
TEST_F(ZentorradSupportTest, AHistoryLinkOfAnotherOwnerIsNeverOpened) {
  ZT_SKIP_UNLESS_ROOT("to plant a link of another account");
  const std::string victim = tree_.file("victim.db");
  const std::string source = tree_.db("source");
  ASSERT_EQ(0, createDatabase("source"));
  closeDatabase();
  fs::copy_file(source, victim);
  ASSERT_EQ(0, ::chmod(victim.c_str(), 0600));
  const std::string before = readFile(victim);
  // The foreign link must be refused; a link the test's own account made is opened as a history.
  for (const bool foreign : {true, false}) {
    const std::string task = foreign ? "foreign" : "own";
    const std::string dir = tree_.task(task);
    ASSERT_EQ(0, ::chmod(dir.c_str(), 0777));
    if (foreign) {
      test::plantLinkOfAnotherOwner(victim, dir + "history.db");
    } else {
      fs::copy_file(victim, tree_.file("own.db"));
      fs::create_symlink(tree_.file("own.db"), dir + "history.db");
    }
    std::string output;
    const std::vector<std::string> results =
        tree_.probe({"open", task, "newrun", "event", "/data/a.txt", "ping", "endrun", "close"},
                    &output, 30000);
    ASSERT_FALSE(results.empty()) << output;
    // Only the open's result is checked; the commands after it run in either case.
    EXPECT_EQ(foreign ? "1" : "0", results[0]) << task << "\n" << output;
  }
  EXPECT_TRUE(before == readFile(victim)) << "the linked database was written";
  // The event went through the own link into own.db.
  EXPECT_EQ("1", sqliteQuery(tree_.file("own.db"), "select count(*) from ztevents;"));
}

TEST(ZentorradSupportExportsTest, ExactlyTheNamesOfTheVersionScript) {
  std::set<std::string> listed;
  std::istringstream map(readFile(test::sourceDir() / "ztSupport" / "ztSupport.map"));
  bool global = false;
  // Names are the lines ending in ';' between "global:" and the next "local:".
  for (std::string line; std::getline(map, line);) {
    // Leading spaces and tabs are cut, so indented entries are matched.
    line.erase(0, line.find_first_not_of(" \t"));
    if (line.rfind("global:", 0) == 0) global = true;
    if (line.rfind("local:", 0) == 0) global = false;
    if (global && !line.empty() && line.back() == ';')
      listed.insert(line.substr(0, line.size() - 1));
  }
  const test::ToolResult nm = test::runTool(
      {"nm", "-D", "--defined-only", (test::stageDir() / "libztSupport.so").string()});
  ASSERT_EQ(0, nm.exitCode) << nm.output;
  std::set<std::string> exported;
  std::istringstream lines(nm.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // Only defined code, weak, data and bss symbols count as exports.
    if (type == "T" || type == "W" || type == "D" || type == "B") exported.insert(name);
  }
  EXPECT_EQ(listed, exported);

  // The header declares exactly what the library defines.
  std::set<std::string> declared;
  std::istringstream header(readFile(test::sourceDir() / "ztSupport" / "ztSupport.h"));
  for (std::string line; std::getline(header, line);) {
    // Only declaration lines that start with the export macro are read.
    if (line.rfind("ZT_SUPPORT_API ", 0) != 0) continue;
    const size_t open = line.find('(');
    ASSERT_NE(open, std::string::npos) << line;
    // The name runs from after the last space or '*' before the '(' up to it: "int32_t
    // createDatabase(" gives "createDatabase".
    const size_t start = line.find_last_of(" *", open) + 1;
    declared.insert(line.substr(start, open - start));
  }
  EXPECT_EQ(listed, declared);
  // The library's version number.
  EXPECT_EQ(100, getVersion());
}

}  // namespace
}  // namespace zt
