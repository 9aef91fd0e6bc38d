#include "ztLib/ZipExtraction.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>

#include <atomic>
#include <filesystem>
#include <thread>
#include <vector>

#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"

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
  test::craftZip(z, {{"d/", "", "", 0755}, {"d/e/f.txt", "data", "", 04777},
                     {"link", "", "/etc/passwd", 0}});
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
