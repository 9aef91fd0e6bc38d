// The remove-oldest plug-in through its real exports, on a temporary
// installation with a task file and a real history database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/system/LastError.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopRemoveOldest";

std::vector<std::string> namesIn(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename());
  std::sort(names.begin(), names.end());
  return names;
}

class RemoveOldestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_ + "/s");
  }
  void TearDown() override { os::clearFaults(); }
  int load(std::map<std::string, std::string> keys) {
    return h_.load(keys, "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n");
  }
  // A file written `offset` seconds from the test's start: birth times cannot
  // be set, so a later write time decides the file's age. One start for all,
  // so that equal offsets are equal times whenever a second ends between.
  void writeAged(const std::string& path, int offset) {
    writeFile(path, path);
    const time_t t = start_ + 1000 + offset;
    struct timespec times[2] = {{t, 0}, {t, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }

  test::PluginHarness h_{test::pluginPath("ztopRemoveOldest"), kSection};
  std::string watch_;
  const time_t start_ = time(nullptr);
};

TEST_F(RemoveOldestTest, KeepsTheNewestFiles) {
  static const struct {
    const char* keep;
    std::vector<std::pair<const char*, int>> files;  // in listing order, with their times
    std::vector<std::string> left;
    int removed;
  } kCases[] = {
      {"2", {{"a", 10}, {"b", 20}, {"c", 30}}, {"b", "c"}, 1},
      {"2", {{"a", 30}, {"b", 20}, {"c", 10}}, {"a", "b"}, 1},
      // Equal times: the one offered later goes.
      {"1", {{"a", 10}, {"b", 10}}, {"a"}, 1},
      {"2", {{"a", 20}, {"b", 10}, {"c", 10}}, {"a", "b"}, 1},
      {"1", {{"a", 10}, {"b", 30}, {"c", 20}}, {"b"}, 2},
      {"5", {{"a", 10}, {"b", 20}}, {"a", "b"}, 0},
  };
  for (const auto& c : kCases) {
    fs::remove_all(watch_ + "/s");
    for (const auto& [name, t] : c.files) writeAged(watch_ + "/s/" + name, t);
    ASSERT_EQ(load({{"numFilesToKeep", c.keep}}), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/a"), 0);
    EXPECT_EQ(namesIn(watch_ + "/s"), c.left) << c.keep << " " << h_.eventNotes();
    const int n = static_cast<int>(c.files.size());
    EXPECT_EQ(h_.countNotes(2, formatText("Files found: %i (%i files with correct extension), "
                                          "Files Removed: %i, Files Remaining (with correct "
                                          "extension): %i",
                                          n, n, c.removed, n - c.removed)),
              1)
        << h_.eventNotes();
    for (const auto& [name, t] : c.files) {
      if (std::find(c.left.begin(), c.left.end(), name) != c.left.end()) continue;
      EXPECT_EQ(h_.countNotes(2, "Removing file " + watch_ + "/s/" + name + " (timestamp %)"), 1)
          << h_.eventNotes();
    }
  }
}

// Files of one burst share their second: their times are told apart at the
// file system's resolution, not by name.
TEST_F(RemoveOldestTest, ABurstWithinOneSecondKeepsTheNewest) {
  static const struct {
    std::vector<int> milliseconds;  // of f1 ... f8, all within one second
    std::vector<std::string> left;
  } kCases[] = {
      {{100, 200, 300, 400, 500, 600, 700, 800}, {"f6", "f7", "f8"}},
      {{800, 100, 700, 200, 600, 300, 500, 400}, {"f1", "f3", "f5"}},
  };
  for (const auto& c : kCases) {
    fs::remove_all(watch_ + "/s");
    fs::create_directories(watch_ + "/s");
    const time_t second = time(nullptr) + 1000;
    for (size_t i = 0; i < c.milliseconds.size(); ++i) {
      const std::string path = watch_ + "/s/f" + std::to_string(i + 1);
      writeFile(path, path);
      const struct timespec t = {second, c.milliseconds[i] * 1000000L};
      const struct timespec times[2] = {t, t};
      ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    }
    ASSERT_EQ(load({{"numFilesToKeep", "3"}}), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/f8"), 0);
    EXPECT_EQ(namesIn(watch_ + "/s"), c.left) << h_.eventNotes();
  }
}

TEST_F(RemoveOldestTest, ExtensionsLinksAndRenames) {
  // Hand-edited: ".log" keeps its dot and never matches.
  ASSERT_EQ(load({{"numFilesToKeep", "1"}, {"exts", " ,TXT, .log,"}}), 0);
  writeAged(watch_ + "/s/a.txt", 10);
  writeAged(watch_ + "/s/b.log", 5);
  writeAged(watch_ + "/s/c.TXT", 20);
  writeAged(watch_ + "/s/d.dat", 1);
  fs::create_directories(watch_ + "/s/sub");
  writeAged(watch_ + "/s/sub/e.txt", 0);
  // A link is no file of the folder: neither it nor what it names goes.
  writeAged(h_.installation().file("outside.txt"), 0);
  fs::create_symlink(h_.installation().file("outside.txt"), watch_ + "/s/0link.txt");

  EXPECT_EQ(h_.event(kEventFileRename, watch_, watch_ + "/s/c.TXT", watch_ + "/old.txt"), 0);
  EXPECT_EQ(namesIn(watch_ + "/s"),
            (std::vector<std::string>{"0link.txt", "b.log", "c.TXT", "d.dat", "sub"}));
  EXPECT_TRUE(fs::exists(watch_ + "/s/sub/e.txt"));
  EXPECT_TRUE(fs::exists(h_.installation().file("outside.txt")));
  EXPECT_EQ(h_.countNotes(2,
                          "Files found: 4 (2 files with correct extension), Files Removed: 1, "
                          "Files Remaining (with correct extension): 1"),
            1)
      << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(3, "File doesn%t have the correct extension and is ignored"), 2);
}

// A copy of another task still being written under its temporary name is
// no file of the folder: taken away, that copy would fail.
TEST_F(RemoveOldestTest, ACopyBeingWrittenIsNoFile) {
  ASSERT_EQ(load({{"numFilesToKeep", "1"}}), 0);
  writeAged(watch_ + "/s/.big.dat.AbC123.ztpart", 0);
  writeAged(watch_ + "/s/a", 10);
  writeAged(watch_ + "/s/b", 20);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/b"), 0);
  EXPECT_EQ(namesIn(watch_ + "/s"), (std::vector<std::string>{".big.dat.AbC123.ztpart", "b"}));
  EXPECT_EQ(h_.countNotes(2,
                          "Files found: 2 (2 files with correct extension), Files Removed: 1, "
                          "Files Remaining (with correct extension): 1"),
            1)
      << h_.eventNotes();
}

TEST_F(RemoveOldestTest, MovesBelowTheArchiveWithNewNames) {
  const std::string archive = h_.installation().file("archive");
  writeFile(archive + "/s/a.txt", "1");
  writeFile(archive + "/s/a_1.txt", "2");
  ASSERT_EQ(load({{"numFilesToKeep", "1"}, {"moveFiles", "1"}, {"moveTarget", archive + "/"}}), 0);
  writeAged(watch_ + "/s/a.txt", 10);
  writeAged(watch_ + "/s/b.txt", 20);
  writeAged(watch_ + "/s/c", 5);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/b.txt"), 0);
  EXPECT_EQ(namesIn(watch_ + "/s"), std::vector<std::string>{"b.txt"});
  EXPECT_EQ(readFile(archive + "/s/a_1_2.txt"), watch_ + "/s/a.txt");
  EXPECT_EQ(readFile(archive + "/s/a.txt"), "1");
  EXPECT_EQ(readFile(archive + "/s/c"), watch_ + "/s/c");
  EXPECT_EQ(h_.countNotes(2, "File moved to " + archive + "/s/a_1_2.txt"), 1) << h_.eventNotes();
}

// A file that cannot be deleted or moved (a full archive disk, a file in
// use) is named in the warning; the summary counts every removal reported,
// failed ones too, and the file is no longer among those remaining.
TEST_F(RemoveOldestTest, AFailedRemovalSaysSoAndIsCountedAsReported) {
  const std::string archive = h_.installation().file("archive");
  fs::create_directories(archive);
  static const struct {
    bool move;
    os::FaultSite site;
    const char* note;
  } kCases[] = {
      {false, os::FaultSite::Remove, "%/s/a not deleted: Error Code: 112%"},
      {true, os::FaultSite::Rename, "%/s/a not moved to %/archive/s/a: Error Code: 112%"},
  };
  for (const auto& c : kCases) {
    writeAged(watch_ + "/s/a", 10);
    writeAged(watch_ + "/s/b", 20);
    ASSERT_EQ(load({{"numFilesToKeep", "1"},
                    {"moveFiles", c.move ? "1" : "0"},
                    {"moveTarget", c.move ? archive : ""}}),
              0);
    os::injectFault(c.site, os::kErrorDiskFull, 1);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/b"), 0);
    EXPECT_EQ(namesIn(watch_ + "/s"), (std::vector<std::string>{"a", "b"})) << c.note;
    EXPECT_EQ(h_.countNotes(1, c.note), 1) << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(2,
                            "Files found: 2 (2 files with correct extension), Files Removed: 1, "
                            "Files Remaining (with correct extension): 1"),
              1)
        << h_.eventNotes();
  }
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched or the archive folder plants (a folder
// renamed away and a link put in its place before the event is handled).
TEST_F(RemoveOldestTest, NoFolderLinkOfAnotherOwnerIsFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string outside = h_.installation().file("outside");
  for (const char* name : {"a", "b", "c"}) writeFile(outside + "/" + name, "root's");
  const std::string archive = h_.installation().file("archive");
  fs::create_directories(archive);
  test::plantLinkOfAnotherOwner(outside, watch_ + "/dir");
  for (const char* move : {"0", "1"}) {
    ASSERT_EQ(load({{"numFilesToKeep", "1"}, {"moveFiles", move}, {"moveTarget", archive}}), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/dir/a"), 0);
    EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"a", "b", "c"})) << move;
    EXPECT_EQ(h_.countNotes(1, "%symbolic link of another owner%nothing removed"), 1)
        << h_.eventNotes();
  }

  // Nothing is moved into a folder planted below the archive.
  test::plantLinkOfAnotherOwner(outside, archive + "/s");
  writeAged(watch_ + "/s/old", 0);
  writeAged(watch_ + "/s/new", 10);
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/new"), 0);
  EXPECT_EQ(namesIn(outside), (std::vector<std::string>{"a", "b", "c"})) << h_.eventNotes();
  EXPECT_EQ(namesIn(watch_ + "/s"), (std::vector<std::string>{"new", "old"}));
}

TEST_F(RemoveOldestTest, RefusesAMissingArchiveAndACountBelowOne) {
  EXPECT_EQ(load({{"moveFiles", "1"}, {"moveTarget", h_.installation().file("missing")}}), -1);
  EXPECT_NE(h_.runNotes().find("E:Invalid Directory"), std::string::npos) << h_.runNotes();
  // Without moveFiles the folder is not read.
  EXPECT_EQ(load({{"moveFiles", "0"}, {"moveTarget", h_.installation().file("missing")}}), 0);

  for (const char* keep : {"0", "-3"}) {
    writeAged(watch_ + "/s/a", 1);
    writeAged(watch_ + "/s/b", 2);
    ASSERT_EQ(load({{"numFilesToKeep", keep}}), 0);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/a"), 0);
    EXPECT_EQ(namesIn(watch_ + "/s"), (std::vector<std::string>{"a", "b"})) << keep;
    EXPECT_EQ(h_.countNotes(1, "Invalid number of files to keep%"), 1) << h_.eventNotes();
  }
}

}  // namespace
}  // namespace zt
