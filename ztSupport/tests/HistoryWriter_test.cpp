#include <gtest/gtest.h>

#include <cstring>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TempInstallation.h"
#include "ztSupport/tests/RunsProbe.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// The history's rows are stored by a writer thread of the library; what the
// callers see of them (ids, order, the current-state record, the commit at
// the ping) must be what it was when each call stored its own row.
class HistoryWriterTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(createDatabase(task_.c_str()), 0); }
  void TearDown() override {
    endRun();
    closeDatabase();
  }

  std::string query(const std::string& sql) const {
    return test::sqliteQuery(tree_.database(), sql);
  }

  test::TempInstallation tree_{"writer"};
  const std::string task_ = tree_.task();
};

std::string recordMessage(const std::string& task) {
  char out[256] = {};
  getLastConfigMessage(task.c_str(), out);
  return out;
}

TEST_F(HistoryWriterTest, IdsOrderAndRecordAreThoseOfTheCalls) {
  const int64_t run = newRun();
  ASSERT_GT(run, 0);
  // Past the first write of the transaction, so that rows are queued; a long
  // note is stored in several rows.
  const std::string longNote(450, 'x');
  std::ostringstream events, notes;
  int64_t last = -1;
  for (int i = 0; i < 300; ++i) {
    const std::string path = "/in/f" + std::to_string(i);
    const int64_t id = newEvent("FN", path.c_str(), i % 2 ? "/in/old" : nullptr);
    ASSERT_GT(id, last) << i;
    last = id;
    // Given at once: the current ids and the record follow the call.
    EXPECT_EQ(getCurrentEventNumber(), id) << i;
    EXPECT_EQ(getCurrentEventForRun(), i + 1) << i;
    EXPECT_EQ(recordMessage(task_), "FN - " + path) << i;
    events << id << "|" << path << "|" << (i % 2 ? "/in/old" : "<null>") << "\n";
    ASSERT_EQ(0, annotateEvent(2, ("note " + std::to_string(i)).c_str(), nullptr, 0));
    notes << id << "|note " << i << "\n";
    if (i % 50 == 0) {
      ASSERT_EQ(0, annotateEvent(2, longNote.c_str(), nullptr, 0));
      notes << id << "|" << longNote.substr(0, 200) << "\n"
            << id << "|....." << longNote.substr(200, 195) << "\n"
            << id << "|....." << longNote.substr(395) << "\n";
    }
    if (i == 150) {
      ASSERT_EQ(0, annotateRun(2, "half way", nullptr, 0));
    }
  }
  EXPECT_EQ(recordMessage(task_), "note 299");

  // Nothing committed before the ping; everything once it returned.
  EXPECT_EQ(query("select count(*) from ztevents"), "0");
  pingTransaction();
  EXPECT_EQ(query("select id, filename, ifnull(filenameori, '<null>') from ztevents "
                  "order by rowid") +
                "\n",
            events.str());
  EXPECT_EQ(query("select EVENTS_ID, MESSAGE from ZTANNOT order by rowid") + "\n", notes.str());
  // The date texts were taken as the calls were made: they sort as the rows.
  EXPECT_EQ(query("select count(*) from ZTANNOT a join ZTANNOT b on b.rowid = a.rowid + 1 "
                  "where b.DTMESSAGE <= a.DTMESSAGE"),
            "0");
  EXPECT_EQ(query("select count(*) from ztevents a join ztevents b on b.rowid = a.rowid + 1 "
                  "where b.dtevent <= a.dtevent"),
            "0");
  EXPECT_EQ(query("select RUN_ID, MESSAGE from ZTRUNMSG where MESSAGE = 'half way'"),
            std::to_string(run) + "|half way");
  // The ids are the table's own: the next run goes on after them.
  ASSERT_EQ(endRun(), 0);
  ASSERT_GT(newRun(), 0);
  EXPECT_EQ(newEvent("FN", "/in/next", nullptr), last + 1);
}

// A process killed at any moment of its rounds leaves a sound file that holds
// every event and note of each round whose ping had returned, and of no round
// after its last one more than the long transaction held.
TEST_F(HistoryWriterTest, AKilledWriterLeavesEveryRowOfACommittedPing) {
  closeDatabase();
  for (int kill = 1; kill <= 4; ++kill) {
    int64_t first = -1;
    int64_t last = -1;
    {
      test::RunsProbe probe({});
      probe.writeLine("exe\t" + (tree_.inst() / "ztrun").string());
      ASSERT_EQ(probe.readLine(), "ok");
      probe.writeLine("open\t" + task_);
      ASSERT_EQ(probe.readLine(), "0");
      probe.writeLine("newRun");
      ASSERT_NE(probe.readLine(), "-1");
      probe.writeLine("cycle\t40");
      // Killed right after a ping returned, while the next round's rows are
      // being made and stored.
      for (int round = 0; round < kill * 2; ++round) {
        const std::string line = probe.readLine();
        ASSERT_EQ(line.rfind("pinged ", 0), 0u) << line;
        std::istringstream words(line.substr(7));
        int64_t from = 0;
        words >> from >> last;
        if (first < 0) first = from;
      }
      probe.kill();
    }
    ASSERT_GT(last, first);
    EXPECT_EQ(query("pragma integrity_check"), "ok") << kill;
    const std::string range = " between " + std::to_string(first) + " and " + std::to_string(last);
    EXPECT_EQ(query("select count(*) from ztevents where id" + range),
              std::to_string(last - first + 1))
        << kill;
    EXPECT_EQ(query("select count(*) from ZTANNOT where EVENTS_ID" + range +
                    " and MESSAGE = 'note of ' || EVENTS_ID"),
              std::to_string(last - first + 1))
        << kill;
  }
}

}  // namespace
}  // namespace zt
