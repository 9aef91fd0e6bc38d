#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "platform/os/files/FileWriting.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/ZipExtraction.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

TEST(ZipExtractionTest, EntryNamesThatStayInside) {
  static const struct {
    const char* name;
    const char* relative;  // nullptr: refused
  } kCases[] = {
      {"a.txt", "a.txt"},
      {"docs/a.txt", "docs/a.txt"},
      {"docs\\sub\\a.txt", "docs/sub/a.txt"},
      {"./docs//a.txt", "docs/a.txt"},
      {"docs/", "docs"},
      {"a..b/c..", "a..b/c.."},
      {"", nullptr},
      {"./", nullptr},
      {"../evil", nullptr},
      {"docs/../../evil", nullptr},
      {"a\\..\\..\\b", nullptr},
      {"docs/..", nullptr},
      {"/abs", nullptr},
      {"\\abs", nullptr},
      {"C:\\x", nullptr},
      {"c:x", nullptr},
  };
  for (const auto& c : kCases) {
    std::string relative, why;
    const bool ok = zipEntryRelativePath(c.name, relative, why);
    EXPECT_EQ(c.relative != nullptr, ok) << c.name;
    if (c.relative) {
      EXPECT_EQ(c.relative, relative) << c.name;
    } else {
      EXPECT_FALSE(why.empty()) << c.name;
    }
  }
}

TEST(ZipExtractionTest, TargetsThroughLinksThatLeadOutsideAreRefused) {
  test::TempDir dir;
  const fs::path root = dir.path() / "root";
  fs::create_directories(root / "real");
  fs::create_directories(dir.path() / "outside");
  fs::create_symlink(dir.path() / "outside", root / "out");
  fs::create_symlink(root / "real", root / "in");
  static const struct {
    const char* name;
    bool keepFolders;
    const char* target;  // below root; nullptr: refused
  } kCases[] = {
      {"real/a.txt", true, "real/a.txt"},
      {"in/a.txt", true, "in/a.txt"},  // a link that stays inside
      {"new/deeper/a.txt", true, "new/deeper/a.txt"},
      {"out/a.txt", true, nullptr},
      {"out/new/a.txt", true, nullptr},
      {"out", true, nullptr},
      {"out/a.txt", false, "a.txt"},
      {"docs\\a.txt", false, "a.txt"},
  };
  for (const auto& c : kCases) {
    std::string target, why;
    const bool ok = zipEntryTarget(root.string(), c.name, c.keepFolders, target, why);
    EXPECT_EQ(c.target != nullptr, ok) << c.name << " " << why;
    if (c.target) {
      EXPECT_EQ((root / c.target).string(), target) << c.name;
    }
  }
}

TEST(ZipExtractionTest, ExtractsFilesAndFoldersButNoLinks) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(
      z, {{"d/", "", "", 0755}, {"d/e/f.txt", "data", "", 04777}, {"link", "", "/etc/passwd", 0}});
  std::string err;
  auto archive = zip::Archive::open(z, zip::Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  const std::string root = dir.file("root");
  std::vector<std::string> created;
  ASSERT_TRUE(extractZipEntry(*archive, 0, root, root + "/d", 0640, err, &created)) << err;
  ASSERT_TRUE(extractZipEntry(*archive, 1, root, root + "/d/e/f.txt", 0640, err, &created)) << err;
  EXPECT_EQ((std::vector<std::string>{root, root + "/d", root + "/d/e"}), created);
  EXPECT_EQ("data", test::readFile(root + "/d/e/f.txt"));
  EXPECT_EQ(fs::perms(0640), fs::status(root + "/d/e/f.txt").permissions());
  EXPECT_FALSE(extractZipEntry(*archive, 2, root, root + "/link", 0640, err));
  EXPECT_FALSE(fs::exists(fs::symlink_status(root + "/link")));
}

// The files of a batch take their names together, once all are on the disk:
// until then only hidden temporaries stand beside the old files. The batch
// never holds more than its bound of files (and their folders) open.
TEST(ZipExtractionTest, ABatchPublishesItsFilesTogetherWithBoundedDescriptors) {
  test::TempDir dir;
  const size_t kEntries = 3 * ZipExtractionBatch::kMaxPending + 5;
  std::vector<test::CraftedEntry> entries;
  for (size_t i = 0; i < kEntries; ++i) {
    entries.push_back({"d" + std::to_string(i * 7 / kEntries) + "/f" + std::to_string(i),
                       "new " + std::to_string(i), "", 0644});
  }
  const std::string z = dir.file("x.zip");
  test::craftZip(z, entries);
  std::string err;
  auto archive = zip::Archive::open(z, zip::Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  const std::string root = dir.file("root");
  const auto openDescriptors = [] {
    return std::distance(fs::directory_iterator("/proc/self/fd"), fs::directory_iterator());
  };
  const auto before = openDescriptors();
  auto most = before;
  {
    ZipExtractionBatch batch;
    for (size_t i = 0; i < 3; ++i) {
      ASSERT_TRUE(extractZipEntry(*archive, static_cast<int64_t>(i), root,
                                  root + "/" + entries[i].name, 0644, err, nullptr, &batch))
          << err;
    }
    for (size_t i = 0; i < 3; ++i) EXPECT_FALSE(fs::exists(root + "/" + entries[i].name));
    for (const auto& e : fs::recursive_directory_iterator(root)) {
      if (e.is_regular_file()) {
        EXPECT_TRUE(os::isWriterTemporaryName(e.path().filename())) << e.path();
      }
    }
    for (size_t i = 3; i < kEntries; ++i) {
      ASSERT_TRUE(extractZipEntry(*archive, static_cast<int64_t>(i), root,
                                  root + "/" + entries[i].name, 0644, err, nullptr, &batch))
          << err;
      most = std::max(most, openDescriptors());
    }
    EXPECT_TRUE(batch.publish());
    EXPECT_TRUE(batch.takeFailures().empty());
  }
  // One descriptor for each file held and one for each of the seven folders.
  EXPECT_LE(most - before, static_cast<long>(ZipExtractionBatch::kMaxPending + 7 + 2));
  size_t files = 0;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    ++files;
    EXPECT_FALSE(os::isWriterTemporaryName(e.path().filename())) << e.path();
  }
  EXPECT_EQ(kEntries, files);
  for (size_t i = 0; i < kEntries; ++i) {
    EXPECT_EQ(entries[i].data, test::readFile(root + "/" + entries[i].name));
  }
}

// A file whose sync fails is not renamed: the old file stays, the failure
// names it, and the other files of the batch take their names.
TEST(ZipExtractionTest, AFileOfTheBatchThatCannotBeSyncedKeepsTheOldOne) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"a.txt", "new a", "", 0644}, {"b.txt", "new b", "", 0644}});
  std::string err;
  auto archive = zip::Archive::open(z, zip::Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  const std::string root = dir.file("root");
  test::writeFile(root + "/a.txt", "old a");
  ZipExtractionBatch batch;
  ASSERT_TRUE(extractZipEntry(*archive, 0, root, root + "/a.txt", 0644, err, nullptr, &batch));
  ASSERT_TRUE(extractZipEntry(*archive, 1, root, root + "/b.txt", 0644, err, nullptr, &batch));
  // The write sites after the two files' data: the file system's sync, and
  // then, to tell which file failed, the first file's own.
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 2);
  EXPECT_FALSE(batch.publish());
  os::clearFaults();
  const auto failures = batch.takeFailures();
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(root + "/a.txt", failures[0].target);
  EXPECT_NE(std::string::npos, failures[0].err.find("Error Code: 112")) << failures[0].err;
  EXPECT_EQ("old a", test::readFile(root + "/a.txt"));
  EXPECT_EQ("new b", test::readFile(root + "/b.txt"));
  EXPECT_EQ(2, std::distance(fs::directory_iterator(root), fs::directory_iterator()));
}

// A file that fails while the batch's thread publishes the files before it is
// reported once the batch is published, and keeps the old file.
TEST(ZipExtractionTest, AFailureWhileEarlierFilesArePublishedIsReported) {
  test::TempDir dir;
  const size_t kEntries = ZipExtractionBatch::kMaxPending + 3;
  std::vector<test::CraftedEntry> entries;
  for (size_t i = 0; i < kEntries; ++i) {
    entries.push_back({"f" + std::to_string(i), "new " + std::to_string(i), "", 0644});
  }
  const std::string z = dir.file("x.zip");
  test::craftZip(z, entries);
  std::string err;
  auto archive = zip::Archive::open(z, zip::Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  const std::string root = dir.file("root");
  test::writeFile(root + "/f0", "old 0");
  // The first rename is the first file's, on the batch's thread.
  os::injectFault(os::FaultSite::Rename, os::kErrorAccessDenied, 1);
  ZipExtractionBatch batch;
  for (size_t i = 0; i < kEntries; ++i) {
    ASSERT_TRUE(extractZipEntry(*archive, static_cast<int64_t>(i), root,
                                root + "/" + entries[i].name, 0644, err, nullptr, &batch))
        << err;
  }
  EXPECT_FALSE(batch.publish());
  os::clearFaults();
  const auto failures = batch.takeFailures();
  ASSERT_EQ(1u, failures.size());
  EXPECT_EQ(root + "/f0", failures[0].target);
  EXPECT_EQ("old 0", test::readFile(root + "/f0"));
  for (size_t i = 1; i < kEntries; ++i) {
    EXPECT_EQ(entries[i].data, test::readFile(root + "/" + entries[i].name));
  }
  EXPECT_EQ(static_cast<long>(kEntries),
            std::distance(fs::directory_iterator(root), fs::directory_iterator()));
}

// A folder of another account on the way, swapped back and forth with its link
// to a folder outside while entries are written: each file goes into the
// folder that was checked, never where the link leads.
TEST(ZipExtractionTest, NoEntryIsWrittenThroughAFolderSwappedForALinkMeanwhile) {
  ZT_SKIP_UNLESS_ROOT("to give a link another owner");
  test::TempDir dir;
  const std::string root = dir.file("root");
  const std::string outside = dir.file("outside");
  fs::create_directories(root + "/d");
  fs::create_directories(outside);
  test::plantLinkOfAnotherOwner(outside, root + "/link");
  constexpr int kEntries = 2000;
  std::vector<test::CraftedEntry> entries;
  for (int i = 0; i < kEntries; ++i) entries.push_back({"d/f" + std::to_string(i), "x", "", 0644});
  const std::string z = dir.file("x.zip");
  test::craftZip(z, entries);
  std::string err;
  auto archive = zip::Archive::open(z, zip::Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    const std::string d = root + "/d";
    const std::string link = root + "/link";
    while (!stop) ::renameat2(AT_FDCWD, d.c_str(), AT_FDCWD, link.c_str(), RENAME_EXCHANGE);
  });
  for (int i = 0; i < kEntries; ++i) {
    extractZipEntry(*archive, i, root, root + "/d/f" + std::to_string(i), 0644, err);
  }
  stop = true;
  swapper.join();
  EXPECT_TRUE(fs::is_empty(outside)) << fs::directory_iterator(outside)->path();
}

}  // namespace
}  // namespace zt
