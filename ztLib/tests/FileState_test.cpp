/*
 * Tests of the file-state helpers: size and time lookups that retry with recorded waits while a
 * stat fails with certain errors, the age check, existence checks for files and folders, and
 * clearing the read-only state. Faults are injected at the stat call, and creation times come from
 * a test override. TearDown clears both, and the loops also clear faults after each case.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/files/Files.h"
#include "platform/os/system/DateTime.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/FileState.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// A temporary folder with a 5-byte file and a sub-folder; the retry waits are
// recorded instead of slept.
class FileStateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(file_, "12345");
    fs::create_directory(dir_);
  }
  void TearDown() override {
    os::clearFaults();
    os::clearCreationTimeOverridesForTesting();
  }

  test::TempDir tmp_;
  const std::string file_ = tmp_.file("f.bin");
  const std::string dir_ = tmp_.file("sub");
  std::vector<int> sleeps_;
  const RetrySleep record_ = [this](int ms) { sleeps_.push_back(ms); };
};

// On a sharing violation or access denied, the lookup waits 20 ms between tries and gives up after
// four waits. Five failures return -2 with four waits, while three or four failures still return
// the real 5 bytes. An injected missing-file or I/O error returns -2 at once, with no wait.
TEST_F(FileStateTest, SizeRetriesOnlyWhileTheFileIsHeld) {
  static const struct {
    uint32_t code;
    int failures;
    int64_t expected;
    int sleeps;
  } kCases[] = {
      {0, 0, 5, 0},
      {os::kErrorSharingViolation, 5, -2, 4},
      {os::kErrorAccessDenied, 5, -2, 4},
      {os::kErrorSharingViolation, 3, 5, 3},
      {os::kErrorAccessDenied, 4, 5, 4},
      {os::kErrorFileNotFound, 1, -2, 0},
      {os::kErrorIoDevice, 1, -2, 0},
  };
  for (const auto& c : kCases) {
    sleeps_.clear();
    if (c.failures) os::injectFault(os::FaultSite::Stat, c.code, c.failures);
    EXPECT_EQ(getFileSizeWithRetry(file_, record_), c.expected) << c.code << " x" << c.failures;
    EXPECT_EQ(sleeps_, std::vector<int>(c.sleeps, 20)) << c.code << " x" << c.failures;
    os::clearFaults();
  }
}

// A folder, a folder with a trailing slash, a missing path and the empty string all count as no
// file. They give -1, not the -2 of a failed lookup, and nothing is retried.
TEST_F(FileStateTest, SizeOfWhatIsNoFile) {
  for (const std::string& p : {dir_, dir_ + "/", tmp_.file("missing"), std::string()}) {
    EXPECT_EQ(getFileSizeWithRetry(p, record_), -1) << p;
  }
  EXPECT_TRUE(sleeps_.empty());
}

// The creation time comes from the override, and the write and access times come from statPath,
// each converted to a local DateTime. The write time is moved 48 hours back, so it must lie before
// yesterday.
TEST_F(FileStateTest, TimesAreLocalDateTimes) {
  const os::Timestamp born{1000000000, 500000000};  // 2001-09-09 01:46:40.5 UTC
  os::setCreationTimeOverrideForTesting(file_, born);
  fs::last_write_time(file_, fs::file_time_type::clock::now() - std::chrono::hours(48));

  os::DateTime creation, lastWrite, lastAccess;
  ASSERT_TRUE(getFileTimesWithRetry(file_, creation, lastWrite, lastAccess, record_));
  EXPECT_EQ(creation, os::dateTimeFromTimestamp(born));
  os::FileInfo info;
  ASSERT_TRUE(os::statPath(file_, info));
  EXPECT_EQ(lastWrite, os::dateTimeFromTimestamp(info.lastWrite));
  EXPECT_EQ(lastAccess, os::dateTimeFromTimestamp(info.lastAccess));
  EXPECT_LT(lastWrite, addDays(os::dateTimeNow(), -1));
}

// Unlike the size lookup, only sharing violations are retried here, and access denied fails at
// once. Four failures still succeed after four waits, but five fail. A missing path fails, while a
// folder succeeds.
TEST_F(FileStateTest, TimesRetryOnlySharingViolations) {
  static const struct {
    const char* rel;  // "" for the file itself
    uint32_t code;
    int failures;
    bool ok;
    int sleeps;
  } kCases[] = {
      {"", os::kErrorSharingViolation, 4, true, 4},
      {"", os::kErrorSharingViolation, 5, false, 4},
      {"", os::kErrorAccessDenied, 1, false, 0},
      {"missing", 0, 0, false, 0},
      {"sub", 0, 0, true, 0},
  };
  for (const auto& c : kCases) {
    sleeps_.clear();
    const std::string path = *c.rel ? tmp_.file(c.rel) : file_;
    if (c.failures) os::injectFault(os::FaultSite::Stat, c.code, c.failures);
    os::DateTime a, b, d;
    EXPECT_EQ(getFileTimesWithRetry(path, a, b, d, record_), c.ok) << c.rel << " " << c.code;
    EXPECT_EQ(sleeps_, std::vector<int>(c.sleeps, 20)) << c.rel << " " << c.code;
    os::clearFaults();
  }
  os::DateTime a, b, d;
  EXPECT_FALSE(getFileTimesWithRetry("/", a, b, d, record_));  // too short to be a file path
}

// With the limit one day back, a file created 10 days ago and written 5 days ago counts as older.
// A creation or write time one day in the future makes it not older. A missing path is false, and
// so is a folder even with a limit in the future.
TEST_F(FileStateTest, OlderThanNeedsBothTimesBeforeTheLimit) {
  const os::DateTime now = os::dateTimeNow();
  static const struct {
    double creationDaysAgo;
    double writeDaysAgo;
    bool older;
  } kCases[] = {
      {10, 5, true},
      {10, -1, false},
      {-1, 5, false},
  };
  for (const auto& c : kCases) {
    os::setCreationTimeOverrideForTesting(
        file_, os::timestampFromDateTime(addDays(now, -c.creationDaysAgo)));
    const auto when = std::chrono::duration<double, std::ratio<86400>>(c.writeDaysAgo);
    fs::last_write_time(file_, fs::file_time_type::clock::now() -
                                   std::chrono::duration_cast<fs::file_time_type::duration>(when));
    EXPECT_EQ(isFileOlderThan(file_, addDays(now, -1)), c.older)
        << c.creationDaysAgo << " " << c.writeDaysAgo;
  }
  EXPECT_FALSE(isFileOlderThan(tmp_.file("missing"), now));
  EXPECT_FALSE(isFileOlderThan(dir_, addDays(now, 1)));
}

// A trailing slash keeps a folder a folder but makes a file path count as nothing. The empty path
// is neither a file nor a folder, and the root is a folder.
TEST_F(FileStateTest, Existence) {
  static const struct {
    std::string path;
    bool file;
    bool dir;
  } kCases[] = {
      {file_, true, false},
      {dir_, false, true},
      {dir_ + "/", false, true},
      {file_ + "/", false, false},
      {tmp_.file("missing"), false, false},
      {"", false, false},
      {"/", false, true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(fileExists(c.path), c.file) << c.path;
    EXPECT_EQ(directoryExists(c.path), c.dir) << c.path;
    EXPECT_EQ(fileOrDirectoryExists(c.path), c.file || c.dir) << c.path;
  }
}

// Mode 0550 has no owner write bit: clearing adds it and keeps owner execute and group read. A
// second call with nothing to clear still reports success, and a missing file reports failure.
TEST_F(FileStateTest, ClearReadOnlyKeepsTheOtherBits) {
  ASSERT_EQ(::chmod(file_.c_str(), 0550), 0);
  EXPECT_TRUE(clearReadOnlyAttribute(file_));
  struct stat st;
  ASSERT_EQ(::stat(file_.c_str(), &st), 0);
  EXPECT_TRUE(st.st_mode & S_IWUSR);
  EXPECT_TRUE(st.st_mode & S_IXUSR);
  EXPECT_TRUE(st.st_mode & S_IRGRP);

  EXPECT_TRUE(clearReadOnlyAttribute(file_));  // nothing to clear
  EXPECT_FALSE(clearReadOnlyAttribute(tmp_.file("missing")));
}

}  // namespace
}  // namespace zt
