#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/files/FileWriting.h"
#include "platform/ui/Ui.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"
#include "tests/support/seams/MessageBoxes.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Every regular file below `root` with its content, by relative path.
std::map<std::string, std::string> filesBelow(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) files[fs::relative(e.path(), root).string()] = readFile(e.path());
  }
  return files;
}

class BackupsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ui::setMessageBoxHandlerForTesting(
        [this](const std::string& text, const std::string&, ui::MessageIcon, ui::MessageButtons) {
          boxes_.push_back(text);
          return ui::MessageResult::Ok;
        });
    const fs::path c = tree_.cfg();
    writeFile(c / "common.ini", "[history]\r\n");
    writeFile(c / "t1.config", "[t1]\r\npassword=!1001\r\n");
    writeFile(c / "t1" / "a.txt", "a");
    writeFile(c / "t1" / "_deep" / "kept.txt", "deeper folders with _ are kept");
    writeFile(c / "t1" / "sub" / "y.bin", std::string("\0\1\2\xff", 4));
    writeFile(c / "t2.config", "[t2]\r\n");
    writeFile(c / "t2" / "b.txt", "b");
    writeFile(c / "_private" / "x.txt", "skipped");
    writeFile(c / "emailsettings.ini", "[mail]\r\n");
    writeFile(c / "System.Mail" / "Out" / "m.ztmail", "queued");
  }
  void TearDown() override { ui::setMessageBoxHandlerForTesting(nullptr); }

  std::string zipPath() const { return tree_.file("backup.zip"); }

  test::TaskTree tree_;
  std::vector<std::string> boxes_;
};

TEST_F(BackupsTest, FullBackupRestoresByteForByte) {
  // A history that holds no database goes in as it is.
  writeFile(tree_.cfg() / "t2" / "history.db", std::string(4096, 'x'));
  const std::map<std::string, std::string> before = filesBelow(tree_.cfg());
  ASSERT_EQ(1, backupTaskDirectory(zipPath().c_str()));
  std::vector<std::string> names = test::zipEntryNames(zipPath());
  EXPECT_EQ(0, test::unzipTest(zipPath()).exitCode);
  std::sort(names.begin(), names.end());
  EXPECT_EQ((std::vector<std::string>{"common.ini", "emailsettings.ini", "t1.config",
                                      "t1/_deep/kept.txt", "t1/a.txt", "t1/sub/y.bin", "t2.config",
                                      "t2/b.txt", "t2/history.db", "toc.txt"}),
            names);
  struct stat st;
  ASSERT_EQ(0, ::stat(zipPath().c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0007);

  for (const auto& e : fs::directory_iterator(tree_.cfg())) fs::remove_all(e.path());
  ASSERT_EQ(1, restoreBackup(zipPath().c_str(), nullptr));
  std::map<std::string, std::string> expected = before;
  expected.erase("_private/x.txt");
  expected.erase("System.Mail/Out/m.ztmail");
  EXPECT_EQ(expected, filesBelow(tree_.cfg()));
  ASSERT_EQ(0, ::stat((tree_.cfg() / "t1.config").c_str(), &st));
  EXPECT_EQ(0660u, st.st_mode & 07777);
  EXPECT_TRUE(boxes_.empty());
}

// A host committing to a task's history while backups run: every archive
// holds a whole database, whatever the commit was doing meanwhile.
// The archive goes where the user chose, a folder that another account may
// write into: a link at its name to a file of root's, a dangling link, a
// FIFO, or the name swapped for a link at any moment. The archive replaces
// whatever stands at the name, never writing through it; its rights go on
// the archive alone, and nothing waits.
TEST_F(BackupsTest, TheArchiveAndItsRightsGoThroughNothingPlantedAtItsName) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const fs::path rootOnly = tree_.file("rootonly");
  const fs::path secret = rootOnly / "secret";
  writeFile(secret, "root's");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const auto unchanged = [&] {
    return readFile(secret) == "root's" &&
           fs::status(secret).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
  };
  static const char* const kPlanted[] = {"link", "dangling", "fifo", "swapped name"};
  for (const std::string planted : kPlanted) {
    fs::remove(zipPath());
    boxes_.clear();
    if (planted == "link") test::plantLinkOfAnotherOwner(secret, zipPath());
    if (planted == "dangling") test::plantLinkOfAnotherOwner(rootOnly / "made", zipPath());
    if (planted == "fifo") {
      ASSERT_EQ(0, ::mkfifo(zipPath().c_str(), 0666));
    }
    if (planted != "swapped name") {
      unsigned char done = 0;
      EXPECT_TRUE(test::finishesWithin(
          std::chrono::seconds(20), [&] { done = backupTaskDirectory(zipPath().c_str()); },
          zipPath()))
          << planted << ": the backup waited at the name";
      EXPECT_EQ(1, done) << planted;
      EXPECT_TRUE(boxes_.empty()) << planted;
      EXPECT_EQ(0, test::unzipTest(zipPath()).exitCode) << planted;
      EXPECT_FALSE(fs::is_symlink(zipPath())) << planted;
      EXPECT_EQ(fs::status(zipPath()).permissions(), static_cast<fs::perms>(0660)) << planted;
    } else {
      // Never written through, whenever the link stands at the name.
      ASSERT_EQ(1, backupTaskDirectory(zipPath().c_str()));
      const test::LinkSwapper swapper(zipPath(), secret);
      for (int round = 0; round < 300 && unchanged(); ++round) {
        backupTaskDirectory(zipPath().c_str());
      }
    }
    EXPECT_TRUE(unchanged()) << planted;
    EXPECT_FALSE(fs::exists(rootOnly / "made")) << planted;
  }
}

TEST_F(BackupsTest, HistoryCommittedToDuringBackupsIsWholeInEveryArchive) {
  const std::string db = (tree_.cfg() / "t1" / "history.db").string();
  test::sqliteQuery(db,
                    "create table t(id integer primary key, b blob);"
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 400)"
                    " insert into t select i, randomblob(6000) from n;");
  // Each commit replaces forty rows by rows of other sizes, pages all over
  // the file: the tree changes shape, the row count stays.
  std::string script = "pragma synchronous = off;\n";
  for (int i = 0; i < 20000; ++i) {
    script +=
        "begin; delete from t where id in (select id from t order by random() limit 40);"
        " insert into t(b) select randomblob(1000 + abs(random()) % 9000) from t limit 40;"
        " commit;\n";
  }
  writeFile(tree_.file("writer.sql"), script);
  test::PipedChild writer({"/usr/bin/sqlite3", "-bail", "-cmd", ".timeout 10000", db,
                           ".read " + tree_.file("writer.sql")});

  for (int round = 0; round < 20; ++round) {
    const std::string zip = tree_.file("backup" + std::to_string(round) + ".zip");
    ASSERT_EQ(1, backupTaskDirectory(zip.c_str())) << (boxes_.empty() ? "" : boxes_.back());
    const fs::path out = tree_.file("out" + std::to_string(round));
    for (const std::string& name : test::zipEntryNames(zip)) {
      if (name.rfind("t1/history.db", 0) == 0) {
        writeFile(out / fs::path(name).filename(), test::unzipEntry(zip, name));
      }
    }
    const std::string copy = (out / "history.db").string();
    ASSERT_TRUE(fs::exists(copy)) << round;
    ASSERT_EQ("ok", test::sqliteQuery(copy, "pragma quick_check;")) << "archive " << round;
    ASSERT_EQ("400", test::sqliteQuery(copy, "select count(*) from t;")) << "archive " << round;
  }
  // The writer was committing all the while.
  EXPECT_EQ(0, writer.signal(0));
  writer.kill();
  EXPECT_TRUE(boxes_.empty());
  for (const auto& e : fs::directory_iterator(tree_.root())) {
    EXPECT_FALSE(os::isWriterTemporaryName(e.path().filename())) << e.path();
  }
}

// A host killed inside its long transaction leaves a hot journal beside its
// history. A history restored in its place must not get that journal played
// into it at the next open; a journal the archive holds comes back with it.
TEST_F(BackupsTest, RestoredHistoryIsNotRolledBackByTheJournalOfTheFileItReplaces) {
  const std::string db = (tree_.cfg() / "t1" / "history.db").string();
  test::sqliteQuery(db,
                    "create table t(id integer primary key, v text);"
                    "with recursive n(i) as (select 1 union all select i + 1 from n where i < 2000)"
                    " insert into t select i, 'backed up' from n;");
  test::Texts one({"t1"});
  ASSERT_EQ(1, backupExportForSupport(zipPath().c_str(), &one.array));
  test::sqliteQuery(db, "update t set v = 'after the backup';");
  {
    test::PipedChild writer({"/usr/bin/sqlite3", db});
    // A small cache spills the open transaction's pages into the file.
    writer.writeLine("pragma cache_size = 2;");
    writer.writeLine("begin; update t set v = hex(randomblob(300)); select 'ready';");
    ASSERT_EQ("ready", writer.readLine(test::kChildEndMs));
    writer.kill();
  }
  ASSERT_GT(fs::file_size(db + "-journal"), 0u);

  ASSERT_EQ(1, restoreBackup(zipPath().c_str(), &one.array));
  EXPECT_EQ("ok", test::sqliteQuery(db, "pragma integrity_check;"));
  EXPECT_EQ("backed up|2000", test::sqliteQuery(db, "select v, count(*) from t group by v;"));
  EXPECT_FALSE(fs::exists(db + "-journal"));

  // Entries in either order.
  const std::string crafted = tree_.file("journal.zip");
  test::craftZip(crafted, {{"t1/history.db-journal", "journal", "", 0644},
                           {"t1/history.db", "file", "", 0644}});
  ASSERT_EQ(1, restoreBackup(crafted.c_str(), nullptr));
  EXPECT_EQ("file", readFile(db));
  EXPECT_EQ("journal", readFile(db + "-journal"));
  EXPECT_TRUE(boxes_.empty());
}

TEST_F(BackupsTest, ExportListsItsTasksAndRestoresOneOfThem) {
  test::Texts tasks({"t1", "System.Mail"});
  ASSERT_EQ(1, backupExportForSupport(zipPath().c_str(), &tasks.array));
  std::vector<std::string> names = test::zipEntryNames(zipPath());
  std::sort(names.begin(), names.end());
  // Inside a task folder too, its own "_" folders stay out.
  EXPECT_EQ((std::vector<std::string>{"System.Mail/Out/m.ztmail", "emailsettings.ini", "t1.config",
                                      "t1/a.txt", "t1/sub/y.bin", "toc.txt"}),
            names);

  std::vector<char> out(65536, 'x');
  ASSERT_EQ(2, getTaskNames(out.data(), zipPath().c_str()));
  const std::string text(out.data());
  EXPECT_EQ(0u, text.rfind("DT20", 0)) << text;
  EXPECT_EQ("\nt1\nSystem.Mail\n", text.substr(16)) << text;

  // Only the task asked for (in any case) comes back.
  fs::remove_all(tree_.cfg() / "t1");
  fs::remove(tree_.cfg() / "t1.config");
  fs::remove(tree_.cfg() / "emailsettings.ini");
  writeFile(tree_.cfg() / "t1" / "a.txt", "changed since");
  test::Texts one({"T1"});
  ASSERT_EQ(1, restoreBackup(zipPath().c_str(), &one.array));
  EXPECT_EQ("a", readFile(tree_.cfg() / "t1" / "a.txt"));
  EXPECT_EQ("[t1]\r\npassword=!1001\r\n", readFile(tree_.cfg() / "t1.config"));
  EXPECT_FALSE(fs::exists(tree_.cfg() / "emailsettings.ini"));
  EXPECT_FALSE(fs::exists(tree_.cfg() / "toc.txt"));

  test::craftZip(tree_.file("notoc.zip"), {{"t1/a.txt", "a", "", 0644}});
  EXPECT_EQ(-1, getTaskNames(out.data(), tree_.file("notoc.zip").c_str()));
  EXPECT_EQ('\0', out[0]);
}

TEST_F(BackupsTest, RestoreWritesNothingOutsideTheConfigurationDirectory) {
  const fs::path outside = tree_.file("outside");
  fs::create_directories(outside);
  fs::create_symlink(outside, tree_.cfg() / "t1" / "planted");
  test::craftZip(zipPath(), {{"../evil.txt", "x", "", 0644},
                             {"/tmp/zt-restore-abs.txt", "x", "", 0644},
                             {"C:\\slip.txt", "x", "", 0644},
                             {"t1\\..\\..\\evil2.txt", "x", "", 0644},
                             {"t1/link", "", outside.string(), 0},
                             {"t1/link/through.txt", "x", "", 0644},
                             {"t1/planted/through.txt", "x", "", 0644},
                             {"t1/good.txt", "good", "", 04755}});
  EXPECT_EQ(0, restoreBackup(zipPath().c_str(), nullptr));
  EXPECT_EQ("good", readFile(tree_.cfg() / "t1" / "good.txt"));
  struct stat st;
  ASSERT_EQ(0, ::stat((tree_.cfg() / "t1" / "good.txt").c_str(), &st));
  EXPECT_EQ(0660u, st.st_mode & 07777);  // never the stored set-user-id bits
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_FALSE(fs::exists("/tmp/zt-restore-abs.txt"));
  EXPECT_FALSE(fs::exists(tree_.cfg().parent_path() / "evil.txt"));
  EXPECT_FALSE(fs::exists(tree_.cfg().parent_path() / "evil2.txt"));
  EXPECT_FALSE(fs::is_symlink(tree_.cfg() / "t1" / "link"));
  for (const auto& e : fs::recursive_directory_iterator(tree_.cfg())) {
    EXPECT_EQ(std::string::npos, e.path().string().find("slip.txt")) << e.path();
  }
  ASSERT_EQ(1u, boxes_.size());
  EXPECT_EQ(0u, boxes_[0].rfind("extract\nRefused zip entry ../evil.txt", 0)) << boxes_[0];
}

}  // namespace
}  // namespace zt
