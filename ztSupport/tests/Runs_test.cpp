#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/ipc/ObjectName.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PipedChild.h"
#include "tests/support/StandardErrorCapture.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/NamedEvents.h"
#include "ztSupport/tests/RunsProbe.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// An installation of its own (the stage's "newdatabase.sql" and a "Zentorra.ini"
// naming a fresh configuration directory) and a task name no other test uses,
// since the current-state record is named after it machine-wide.
class RunsTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(createDatabase(task_.c_str()), 0); }
  void TearDown() override {
    endRun();
    closeDatabase();
  }

  std::string db() const { return tree_.database(); }
  std::string query(const std::string& sql) const { return test::sqliteQuery(db(), sql); }

  test::TempInstallation tree_{"runs"};
  const fs::path inst_ = tree_.inst();
  const std::string task_ = tree_.task();
};

std::string message(const std::string& task) {
  char out[256];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(getLastConfigMessage(task.c_str(), out), 0);
  const std::string text(out);
  EXPECT_EQ(std::string(out, sizeof(out)).find_first_not_of('\0', text.size()), std::string::npos);
  return text;
}

// The ordinal of the probe's "<event id> <ordinal>" answer.
std::string ordinalOf(const std::string& answer) { return answer.substr(answer.find(' ') + 1); }

TEST_F(RunsTest, OrdinalsAndIdsAcrossRuns) {
  enum class Op { kNewRun, kNewEvent, kEndRun, kPing };
  static const struct {
    Op op;
    const char* code;
    const char* path;
    const char* prev;
    int64_t ordinal;
  } kSteps[] = {
      {Op::kNewRun, "", "", nullptr, -1},
      {Op::kNewEvent, "FN", "/in/a.txt", nullptr, 1},
      {Op::kNewEvent, "FR", "/in/b.txt", "/in/a.txt", 2},
      {Op::kPing, "", "", nullptr, 2},
      {Op::kNewEvent, "FD", "/in/b.txt", nullptr, 3},
      {Op::kEndRun, "", "", nullptr, -1},
      {Op::kPing, "", "", nullptr, -1},
      {Op::kNewRun, "", "", nullptr, -1},
      {Op::kNewEvent, "FN", "/in/c.txt", nullptr, 1},
      {Op::kEndRun, "", "", nullptr, -1},
  };
  int64_t lastRun = 0, lastEvent = 0;
  std::string expectedRows;
  for (size_t i = 0; i < sizeof(kSteps) / sizeof(kSteps[0]); ++i) {
    const auto& s = kSteps[i];
    switch (s.op) {
      case Op::kNewRun: {
        const int64_t run = newRun();
        EXPECT_GT(run, lastRun) << "step " << i;
        lastRun = run;
        EXPECT_EQ(getCurrentRun(), run) << "step " << i;
        EXPECT_EQ(getCurrentEventNumber(), -1) << "step " << i;
        break;
      }
      case Op::kNewEvent: {
        const int64_t event = newEvent(s.code, s.path, s.prev);
        EXPECT_GT(event, lastEvent) << "step " << i;
        lastEvent = event;
        EXPECT_EQ(getCurrentEventNumber(), event) << "step " << i;
        expectedRows += std::to_string(event) + "|" + std::to_string(lastRun) + "|" + s.code + "|" +
                        s.path + "|" + (s.prev ? s.prev : "<null>") + "\n";
        break;
      }
      case Op::kEndRun:
        EXPECT_EQ(endRun(), 0) << "step " << i;
        EXPECT_EQ(getCurrentRun(), -1) << "step " << i;
        EXPECT_EQ(getCurrentEventNumber(), -1) << "step " << i;
        break;
      case Op::kPing:
        pingTransaction();
        break;
    }
    EXPECT_EQ(getCurrentEventForRun(), s.ordinal) << "step " << i;
  }
  expectedRows.pop_back();
  EXPECT_EQ(query("select id, run_id, code, filename, ifnull(filenameori, '<null>') "
                  "from ztevents order by id"),
            expectedRows);
  EXPECT_EQ(query("select count(*) from ztruns where dtend > dtstart"), "2");
  EXPECT_EQ(query("select count(*) from ztevents where dtevent like '____-__-__ __:__:__.___'"),
            "4");
}

TEST_F(RunsTest, NewRunAfterStopAndPingStartsAgain) {
  // Each sequence ends with a newRun that must start: after endRun and a ping the
  // long transaction is open again.
  static const struct {
    const char* steps;  // r newRun, e newEvent, x endRun, p ping
  } kCases[] = {{"rexpr"}, {"rexppr"}, {"repr"}, {"rr"}, {"rxr"}, {"pprepxr"}};
  for (const auto& c : kCases) {
    ASSERT_EQ(openDatabase(task_.c_str()), 0);
    for (const char* p = c.steps; *p; ++p) {
      switch (*p) {
        case 'r':
          EXPECT_GT(newRun(), 0) << c.steps << " at " << (p - c.steps);
          break;
        case 'e':
          EXPECT_GT(newEvent("FN", "/in/x", nullptr), 0) << c.steps;
          break;
        case 'x':
          EXPECT_EQ(endRun(), 0) << c.steps;
          break;
        case 'p':
          pingTransaction();
          break;
      }
    }
    EXPECT_GT(newEvent("FN", "/in/last", nullptr), 0) << c.steps;
    EXPECT_EQ(endRun(), 0) << c.steps;
    EXPECT_EQ(closeDatabase(), 0);
  }
  // endRun committed every run's end, so another connection sees them all.
  // Two runs were started over without an end.
  EXPECT_EQ(query("select count(*) || ' ' || count(dtend) from ztruns"), "12 10");
}

// A run whose commit another process's reader holds back is not started:
// nothing of it stays in the open transaction, where the next start would
// commit it as a run that never ends, and the failure says that the file is
// locked, so that the host can wait for it.
TEST_F(RunsTest, ARunTheHistorysReaderHoldsBackLeavesNothingBehind) {
  test::PipedChild reader({"/usr/bin/sqlite3", db()});
  reader.writeLine("begin; select count(*) from ztruns;");
  ASSERT_EQ("0", reader.readLine(test::kChildEndMs));
  EXPECT_EQ(-1, newRun());
  EXPECT_EQ(os::kErrorLockViolation, os::lastError());
  reader.writeLine("commit;");
  EXPECT_EQ(0, reader.wait());
  EXPECT_GT(newRun(), 0);
  EXPECT_EQ(0, endRun());
  EXPECT_EQ("1 1", query("select count(*) || ' ' || count(dtend) from ztruns"));
}

// A reader of the history (the sqlite3 tool inside a read transaction) holds
// up neither the events of a run nor its stop. A ping it keeps from
// committing says so at once and keeps what it would have committed for the
// next one; a stop while it still reads names the events that are lost.
TEST_F(RunsTest, AReaderOfTheHistoryHoldsUpNeitherEventsNorTheStop) {
  ASSERT_GT(newRun(), 0);
  ASSERT_GT(newEvent("FN", "/in/before.txt", nullptr), 0);
  pingTransaction();
  EXPECT_EQ(os::kErrorSuccess, os::lastError());
  // Each statement that waited for the reader took about 30 s.
  const auto started = std::chrono::steady_clock::now();
  std::string said;
  {
    test::PipedChild reader({"/usr/bin/sqlite3", db()});
    reader.writeLine("begin; select count(*) from ztevents;");
    ASSERT_EQ("1", reader.readLine(test::kChildEndMs));
    test::StandardErrorCapture errors;
    for (const char* path : {"/in/a.txt", "/in/b.txt", "/in/c.txt"}) {
      EXPECT_GT(newEvent("FN", path, nullptr), 0) << path;
      EXPECT_EQ(0, annotateEvent(2, "kept", nullptr, 0)) << path;
      pingTransaction();
      EXPECT_EQ(os::kErrorLockViolation, os::lastError()) << path;
    }
    reader.writeLine("commit;");
    EXPECT_EQ(0, reader.wait());
    pingTransaction();
    EXPECT_EQ(os::kErrorSuccess, os::lastError());
    said = errors.text();
  }
  EXPECT_EQ("The history of " + task_ +
                " is in use by another process: what is recorded is kept, and stored once it "
                "is free\nThe history of " +
                task_ + " is free again: the 3 events kept meanwhile are recorded\n",
            said);
  EXPECT_EQ("/in/before.txt\n/in/a.txt\n/in/b.txt\n/in/c.txt",
            query("select filename from ztevents order by id"));
  EXPECT_EQ("3", query("select count(*) from ZTANNOT where MESSAGE = 'kept'"));

  test::PipedChild reader({"/usr/bin/sqlite3", db()});
  reader.writeLine("begin; select count(*) from ztevents;");
  ASSERT_EQ("4", reader.readLine(test::kChildEndMs));
  ASSERT_GT(newEvent("FN", "/in/lost.txt", "/in/lost.tmp"), 0);
  EXPECT_EQ(-1, endRun());
  EXPECT_EQ(os::kErrorLockViolation, os::lastError());
  {
    test::StandardErrorCapture errors;
    closeDatabase();
    said = errors.text();
  }
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(15));
  EXPECT_NE(std::string::npos, said.find("The history of " + task_ +
                                         " is still in use by another process: not recorded "
                                         "are 1 events and the notes made since "))
      << said;
  EXPECT_NE(std::string::npos,
            said.find(", and the end of the run\n"
                      "Not recorded in the history: FN /in/lost.txt (/in/lost.tmp)\n"))
      << said;
  reader.writeLine("commit;");
  EXPECT_EQ(0, reader.wait());
  EXPECT_EQ("4 0", query("select count(*) || ' ' || (select count(dtend) from ztruns) "
                         "from ztevents"));
}

// An event the history cannot store (a full disk, another writer's lock; here
// the file refuses it) is no current event: the notes made while it runs are
// not stored under the event before it, whose file they are not about.
TEST_F(RunsTest, AnEventNotStoredLeavesNoEventCurrent) {
  ASSERT_GT(newRun(), 0);
  const int64_t first = newEvent("FN", "/in/a.txt", nullptr);
  ASSERT_GT(first, 0);
  pingTransaction();
  query(
      "create trigger refuse before insert on ztevents when new.filename = '/in/b.txt' "
      "begin select raise(abort, 'database or disk is full'); end;");
  EXPECT_EQ(newEvent("FN", "/in/b.txt", nullptr), -1);
  EXPECT_EQ(getCurrentEventNumber(), -1);
  EXPECT_EQ(annotateEvent(2, "note of b.txt", nullptr, 0), -1);
  EXPECT_EQ(annotateRun(2, "note of the run", nullptr, 0), 0);
  // The next event that can be stored is current again, ordinals going on.
  const int64_t third = newEvent("FN", "/in/c.txt", nullptr);
  ASSERT_GT(third, first);
  EXPECT_EQ(getCurrentEventNumber(), third);
  EXPECT_EQ(getCurrentEventForRun(), 2);
  EXPECT_EQ(annotateEvent(2, "note of c.txt", nullptr, 0), 0);
  pingTransaction();
  EXPECT_EQ(query("select e.filename || ': ' || a.MESSAGE from ZTANNOT a join ztevents e "
                  "on e.id = a.EVENTS_ID order by a.rowid"),
            "/in/c.txt: note of c.txt");
}

// A ping whose commit fails (a full disk under the history, which takes the
// whole open transaction back) says so, with the reason: the events it held
// are not in the history.
TEST(RunsOnAFullDiskTest, APingWhoseCommitFailsSaysSo) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system for the history");
  test::TempInstallation tree("fullrun");
  const fs::path cfg = tree.cfg();
  ASSERT_EQ(0, ::mount("tmpfs", cfg.c_str(), "tmpfs", 0, "size=512k"));
  struct Unmount {
    fs::path dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{cfg};
  fs::create_directories(tree.taskDir());
  ASSERT_EQ(0, createDatabase(tree.task().c_str()));
  ASSERT_GT(newRun(), 0);
  const std::string note(190, 'n');
  for (int i = 0; i < 40; ++i) {
    ASSERT_GT(newEvent("FN", ("/in/" + std::to_string(i)).c_str(), nullptr), 0);
    ASSERT_EQ(0, annotateEvent(2, note.c_str(), nullptr, 0));
  }
  {
    const int fd = ::open((cfg / "fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(65536, 'x');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  {
    test::StandardErrorCapture errors;
    pingTransaction();
    EXPECT_NE(std::string::npos, errors.text().find("database or disk is full")) << errors.text();
  }
  fs::remove(cfg / "fill");
  endRun();
  closeDatabase();
  EXPECT_EQ("ok", test::sqliteQuery(tree.database(), "pragma integrity_check"));
}

TEST_F(RunsTest, WithoutDatabaseOrRunCallsFail) {
  EXPECT_EQ(newEvent("FN", "/x", nullptr), -1);
  EXPECT_EQ(endRun(), -1);
  closeDatabase();
  EXPECT_EQ(newRun(), -1);
  EXPECT_EQ(getCurrentRun(), -1);
  EXPECT_EQ(getCurrentEventNumber(), -1);
  EXPECT_EQ(getCurrentEventForRun(), -1);
  EXPECT_EQ(message(task_), "Task not running");
  EXPECT_EQ(message(""), "Task not running");
  char out[256];
  EXPECT_EQ(getLastConfigMessage(nullptr, out), 0);
  EXPECT_STREQ(out, "Task not running");
  EXPECT_EQ(getLastConfigMessage(task_.c_str(), nullptr), 0);

  // A block of the record's name that cannot be read as a record.
  auto odd = os::SharedMemory::create("ostrzt4_" + task_ + "_current", 16,
                                      os::MapAccess::kReadWrite, nullptr);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(message(task_), "Error checking");
}

// The events since the last commit die with a killed process, but their ids
// went out (and may name files): no later event gets one of them. A clean end
// leaves no gap.
TEST_F(RunsTest, EventIdsOfAKilledProcessAreNotGivenAgain) {
  closeDatabase();
  const auto start = [&](test::RunsProbe& p) {
    p.writeLine("exe\t" + (inst_ / "ztrun").string());
    ASSERT_EQ(p.readLine(), "ok");
    p.writeLine("open\t" + task_);
    ASSERT_EQ(p.readLine(), "0");
    p.writeLine("newRun");
    ASSERT_NE(p.readLine(), "-1");
  };
  const auto event = [](test::RunsProbe& p) {
    p.writeLine("newEvent\tFN\t/in/x");
    const std::string answer = p.readLine();
    return std::stoll(answer.substr(0, answer.find(' ')));
  };
  int64_t given = 0;
  {
    test::RunsProbe killed({});
    start(killed);
    for (int i = 0; i < 3; ++i) given = event(killed);
    killed.kill();
  }
  EXPECT_EQ(query("select count(*) from ztevents"), "0");

  ASSERT_EQ(openDatabase(task_.c_str()), 0);
  ASSERT_GT(newRun(), 0);
  const int64_t after = newEvent("FN", "/in/y", nullptr);
  EXPECT_GT(after, given);
  ASSERT_EQ(endRun(), 0);
  ASSERT_EQ(closeDatabase(), 0);

  test::RunsProbe next({});
  start(next);
  EXPECT_EQ(event(next), after + 1);
  next.writeLine("endRun");
  EXPECT_EQ(next.readLine(), "0");
}

// Another account that made the task's current-state record first kept a root
// task from starting: newRun failed on it. Root puts its own record there,
// and readers by the task's name find the task's messages.
TEST_F(RunsTest, ARecordSquattedByAnotherAccountDoesNotStopARootTask) {
  ZT_SKIP_UNLESS_ROOT("to run a peer under another account");
  const std::string name = "Global\\ostrzt4_" + task_ + "_current";
  test::PipedChild squatter({(test::buildDir() / "tests-bin" / "namedobject_probe").string(),
                             "--as-uid=65534", "block-create", name, "280", "planted"});
  ASSERT_EQ(squatter.readLine(test::kChildEndMs), "ready");
  ASSERT_GT(newRun(), 0);
  ASSERT_GT(newEvent("FN", "/data/a.txt", nullptr), 0);
  EXPECT_EQ(message(task_), "FN - /data/a.txt");
}

TEST_F(RunsTest, RecordIsReadFromAnotherProcess) {
  closeDatabase();
  test::RunsProbe owner({});
  owner.writeLine("exe\t" + (inst_ / "ztrun").string());
  ASSERT_EQ(owner.readLine(), "ok");
  owner.writeLine("open\t" + task_);
  ASSERT_EQ(owner.readLine(), "0");
  owner.writeLine("newRun");
  const std::string run = owner.readLine();
  owner.writeLine("newEvent\tFN\t/data/a.txt");
  const std::string event = owner.readLine();
  ASSERT_EQ(ordinalOf(event), "1");

  // This process opens the task as well, but owns no record: its ids come from the
  // owner's record.
  ASSERT_EQ(openDatabase(task_.c_str()), 0);
  EXPECT_EQ(message(task_), "FN - /data/a.txt");
  EXPECT_EQ(std::to_string(getCurrentRun()), run);
  EXPECT_EQ(std::to_string(getCurrentEventNumber()) + " " + std::to_string(getCurrentEventForRun()),
            event);

  // Each message write sets the one "eventMessageIsSet" of all tasks; the text is
  // cut to 255 bytes on a whole character.
  auto messageSet = createNamedEvent("eventMessageIsSet", true);
  ASSERT_NE(messageSet, nullptr);
  messageSet->reset();
  std::string longPath = "/";
  while (longPath.size() < 300) longPath += "\xc3\xa9";
  owner.writeLine("newEvent\tFD\t" + longPath);
  EXPECT_EQ(ordinalOf(owner.readLine()), "2");
  EXPECT_EQ(messageSet->wait(10000), os::WaitStatus::kSignaled);
  const std::string cut = message(task_);
  EXPECT_EQ(cut, ("FD - " + longPath).substr(0, 254));
  EXPECT_EQ(cut.size(), 254u);

  owner.writeLine("endRun");
  EXPECT_EQ(owner.readLine(), "0");
  EXPECT_EQ(message(task_), "Task not running");

  owner.writeLine("newRun");
  owner.readLine();
  owner.writeLine("newEvent\tFN\t/data/b.txt");
  owner.readLine();
  EXPECT_EQ(message(task_), "FN - /data/b.txt");
  // An owner that dies leaves no record that looks alive, nor a mutex; asking for
  // them clears what the killed owner left under /dev/shm.
  owner.kill();
  EXPECT_EQ(message(task_), "Task not running");
  const std::string mutexName = "Global\\ostrzt4_" + task_ + "_currentMUTEX";
  EXPECT_FALSE(os::namedObjectExists(mutexName));
  EXPECT_FALSE(fs::exists("/dev/shm" + os::sharedMemoryName(mutexName)));
}

}  // namespace
}  // namespace zt
