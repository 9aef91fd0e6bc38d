/*
 * Tests the file-age records. addFileAgeRecord keeps one time per path, with paths compared
 * case-sensitively. purgeOldData sweeps out the rows of vanished files in limited batches, and
 * cleanupHistory sweeps until none are left. OpenHistory supplies an open history database in a
 * temporary task tree, along with a query helper.
 */
#include <gtest/gtest.h>

#include <string>

#include "tests/support/TestSupport.h"
#include "ztSupport/tests/OpenHistory.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

using test::OpenHistory;

TEST(FileAgesTest, RecordsOneTimePerPathKeepingItsCase) {
  OpenHistory h;
  static const struct {
    const char* path;
    int64_t time;  // -1: no time given (0)
    int result;
  } kSteps[] = {
      {"/in/A/B.TXT", 5, 0}, {"/in/A/B.TXT", 5, 1}, {"/in/a/b.txt", 5, 0}, {"/in/A/B.TXT", 6, 0},
      {"/in/A/B.TXT", 6, 1}, {"/in/none", -1, 0},   {"/in/none", 0, 1},    {"/in/none", -1, 1},
  };
  for (const auto& s : kSteps) {
    const int64_t time = s.time;
    // A negative time in the table stands for calling with a null pointer.
    EXPECT_EQ(s.result, addFileAgeRecord(s.path, s.time < 0 ? nullptr : &time))
        << s.path << " " << s.time;
  }
  EXPECT_EQ("/in/a/b.txt|5\n/in/A/B.TXT|6\n/in/none|0",
            h.query("select filename, tsfile from FILEAGE order by rowid"));
}

// A full sweep forgets at most 15 times 50 vanished files; the cleanup of a
// file-age task sweeps until none is left. Files and folders that exist stay,
// capitals and all.
TEST(FileAgesTest, SweepForgetsVanishedFilesInPasses) {
  // method=3 in the task file makes this a file-age task for cleanupHistory.
  OpenHistory h("", "[ZentorraMoniMethod]\r\nmethod=3\r\n");
  const std::string file = h.tree().file("Kept.TXT");
  const std::string folder = h.tree().file("Folder");
  test::writeFile(file, "");
  std::filesystem::create_directory(folder);
  ASSERT_EQ(0, addFileAgeRecord(file.c_str(), nullptr));
  // Inserts 1000 rows named gone1 to gone1000 with times 1 to 1000, none of which exists on disk.
  h.query(
      "with recursive c(n) as (select 1 union all select n + 1 from c where n < 1000) insert "
      "into FILEAGE (filename, tsfile) select '" +
      h.tree().file("gone") + "' || n, n from c");
  ASSERT_EQ(0, addFileAgeRecord(folder.c_str(), nullptr));
  ASSERT_EQ(0, addFileAgeRecord(h.tree().file("kept.txt").c_str(), nullptr));

  ASSERT_EQ(0, purgeOldData());
  // The sweep removed gone1 to gone750 (15 batches of 50). What is left is 250 gone rows plus
  // Kept.TXT, Folder and the later kept.txt row, which has no file of that exact name and was not
  // yet reached: 253 rows.
  EXPECT_EQ("253", h.query("select count(*) from FILEAGE"));
  // Times above 0 leave out the three rows added without a time. The smallest remaining time, 751,
  // shows that the sweep went in rowid order.
  EXPECT_EQ("751", h.query("select min(tsfile) from FILEAGE where tsfile > 0"));
  ASSERT_EQ(0, cleanupHistory(h.task()));
  EXPECT_EQ(file + "\n" + folder,
            test::sqliteQuery(h.tree().database(), "select filename from FILEAGE order by rowid"));
}

}  // namespace
}  // namespace zt
