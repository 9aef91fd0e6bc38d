/*
 * Tests the C-style schedule queue calls (scheduleEvent, getScheduledEvents, doneScheduledEvents),
 * each against a fresh OpenHistory that supplies the open database, the settings text and the
 * current time. Results are read back by querying the ztsched table directly. The tests cover
 * merging a new event into a pending event for the same file, the fixed-size output buffers, which
 * due event is handed out and in what order, marking events done, and the -1 returned by every
 * call once the database is closed.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "platform/os/system/DateTime.h"
#include "ztSupport/tests/OpenHistory.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

using test::OpenHistory;

// Settings text for OpenHistory. With it, the merge cases show FC moving the pending FN to FC's
// due time instead of being dropped.
constexpr char kMergeUpdates[] = "[ZentorraSchedule]\r\nmergeUpdatesTimestamp=1\r\n";
// Each row as code|processed|seconds from the start to its due time.
constexpr char kRows[] =
    "select code, processed, strftime('%s', substr(dtdue, 1, 19)) - 1718000000 from ztsched "
    "order by rowid";

os::DateTime dueIn(const OpenHistory& h, int seconds) {
  // addDays takes a fraction of a day, so 10 seconds becomes 10/86400.
  return os::addDays(h.now(), seconds / 86400.0);
}

TEST(ScheduleQueueTest, MergeRules) {
  static const struct {
    const char* pending;  // queued first, due at the start; "" for none
    const char* code;     // queued second, due 10 s later
    int merge;
    bool mergeUpdates;
    const char* rows;
  } kCases[] = {
      {"FN", "FC", 1, false, "FN|N|0"},
      {"FN", "FC", 1, true, "FN|N|10"},
      {"fc", "fn", 1, true, "fc|N|10"},
      {"FC", "FN", 0, true, "FC|N|0\nFN|N|10"},
      {"FN", "FD", 1, false, "FN|D|0"},
      {"FR", "fd", 1, false, "FR|D|0"},
      {"", "FD", 1, false, "FD|N|10"},
      {"FR", "FC", 1, true, "FR|N|0\nFC|N|10"},
      {"FN", "FILENEW", 1, true, "FN|N|0\nFILENEW|N|10"},
      {"FN", "FR", 1, true, "FN|N|0\nFR|N|10"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.pending << " then " << c.code << ", merge " << c.merge
                                    << ", updates " << c.mergeUpdates);
    OpenHistory h("", c.mergeUpdates ? kMergeUpdates : "");
    const os::DateTime first = h.now();
    const os::DateTime second = dueIn(h, 10);
    if (*c.pending) {
      ASSERT_EQ(0, scheduleEvent(&first, c.pending, "/in/a", nullptr, 0));
    }
    ASSERT_EQ(0, scheduleEvent(&second, c.code, "/in/a", nullptr, c.merge));
    EXPECT_EQ(c.rows, h.query(kRows));
  }
}

// Only a pending event of the same file takes a merge.
TEST(ScheduleQueueTest, MergeLooksAtPendingEventsOfTheSameFile) {
  OpenHistory h("", kMergeUpdates);
  const os::DateTime now = h.now();
  int64_t id = -1;
  char due[101], code[16], file[10006], prev[10006];
  // This FN is handed out and marked done (Y), so it can no longer take a merge.
  ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/done", nullptr, 0));
  ASSERT_EQ(1, getScheduledEvents(&id, due, code, file, prev));
  ASSERT_EQ(0, doneScheduledEvents(&id, 1));
  ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/other", nullptr, 0));
  ASSERT_EQ(0, scheduleEvent(&now, "FC", "/in/done", nullptr, 1));
  // /in/OTHER differs from /in/other only in case, and no merge happens, so file names are
  // compared with case respected.
  ASSERT_EQ(0, scheduleEvent(&now, "FD", "/in/OTHER", nullptr, 1));
  EXPECT_EQ("FN|Y|/in/done\nFN|N|/in/other\nFC|N|/in/done\nFD|N|/in/OTHER",
            h.query("select code, processed, filename from ztsched order by rowid"));
}

struct Taken {
  int result = 0;
  int64_t id = -1;
  std::string due, code, file, prev;
};

// getScheduledEvents on buffers filled with garbage: each comes back as one
// terminated text followed by nothing but NULs.
Taken take() {
  // Filling with 'x' exposes any byte not written; the checks below require one terminated text
  // per buffer, padded with NULs to the end.
  static char due[101], code[16], file[10006], prev[10006];
  const struct {
    char* text;
    size_t size;
  } buffers[] = {{due, sizeof due}, {code, sizeof code}, {file, sizeof file}, {prev, sizeof prev}};
  for (const auto& b : buffers) std::memset(b.text, 'x', b.size);
  int64_t id = -1;
  Taken t;
  t.result = getScheduledEvents(&id, due, code, file, prev);
  for (const auto& b : buffers) {
    const size_t length = strnlen(b.text, b.size);
    EXPECT_LT(length, b.size);
    EXPECT_EQ(std::string(b.size - length, '\0'), std::string(b.text + length, b.size - length));
  }
  t.id = id;
  t.due = due;
  t.code = code;
  t.file = file;
  t.prev = prev;
  return t;
}

TEST(ScheduleQueueTest, HandsOutOneDueEventAtATime) {
  OpenHistory h;
  // An empty queue returns 0.
  EXPECT_EQ(0, take().result);
  const os::DateTime later = dueIn(h, 60);
  ASSERT_EQ(0, scheduleEvent(&later, "FN", "/in/later", nullptr, 0));
  const std::string longCode(20, 'C');
  const std::string longFile = "/in/" + std::string(12000, 'f');
  const os::DateTime now = h.now();
  // The 20-character code is cut to 15 to fit the 16-byte buffer, and the 12004-character name is
  // cut to 10005.
  ASSERT_EQ(0, scheduleEvent(&now, longCode.c_str(), longFile.c_str(), nullptr, 0));
  ASSERT_EQ(0, scheduleEvent(&now, "FR", "/in/new", "/in/old", 0));

  // Due at the same time: the lower row id first; a row stays due until done.
  for (int i = 0; i < 2; ++i) {
    const Taken t = take();
    ASSERT_EQ(1, t.result);
    EXPECT_EQ(2, t.id);
    EXPECT_EQ("2024-06-10 06:13:20.", t.due.substr(0, 20));
    EXPECT_EQ(longCode.substr(0, 15), t.code);
    EXPECT_EQ(longFile.substr(0, 10005), t.file);
    EXPECT_EQ("", t.prev);
  }
  int64_t id = 2;
  // Only marking row 2 done lets row 3, due at the same time, come out.
  ASSERT_EQ(0, doneScheduledEvents(&id, 1));
  Taken t = take();
  ASSERT_EQ(1, t.result);
  EXPECT_EQ(3, t.id);
  EXPECT_EQ("FR", t.code);
  EXPECT_EQ("/in/new", t.file);
  EXPECT_EQ("/in/old", t.prev);
  id = 3;
  ASSERT_EQ(0, doneScheduledEvents(&id, 1));
  EXPECT_EQ(0, take().result);
  // Moves the history's clock so that the event queued 60 s ahead becomes due.
  h.at(1.0 / 60);
  t = take();
  ASSERT_EQ(1, t.result);
  EXPECT_EQ("/in/later", t.file);
}

TEST(ScheduleQueueTest, DoneLeavesDroppedEventsAlone) {
  OpenHistory h;
  const os::DateTime now = h.now();
  ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
  // FD merges into row 1 and adds no row, so /in/b is row 2.
  ASSERT_EQ(0, scheduleEvent(&now, "FD", "/in/a", nullptr, 1));
  ASSERT_EQ(0, scheduleEvent(&now, "FN", "/in/b", nullptr, 0));
  const int64_t ids[] = {1, 2, 99};
  // Row 1 stays D, row 2 becomes Y, and the unknown id 99 is ignored without an error; a count of
  // 0 is also accepted.
  EXPECT_EQ(0, doneScheduledEvents(ids, 3));
  EXPECT_EQ(0, doneScheduledEvents(ids, 0));
  EXPECT_EQ("D\nY", h.query("select processed from ztsched order by rowid"));
}

TEST(ScheduleQueueTest, WithoutDatabaseEveryCallFails) {
  OpenHistory h;
  closeDatabase();
  const os::DateTime now = h.now();
  const int64_t id = 1;
  EXPECT_EQ(-1, scheduleEvent(&now, "FN", "/in/a", nullptr, 0));
  // take still checks that the buffers come back terminated and NUL-padded even when the call
  // fails.
  EXPECT_EQ(-1, take().result);
  EXPECT_EQ(-1, doneScheduledEvents(&id, 1));
  EXPECT_EQ(-1, addFileAgeRecord("/in/a", nullptr));
}

}  // namespace
}  // namespace zt
