#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <thread>

#include "platform/os/files/LockFile.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

TEST(LockFileTest, OneHolderAtATime) {
  test::TempDir dir;
  const std::string path = dir.file("task.lock");
  std::unique_ptr<LockFile> first, second;
  ASSERT_EQ(LockFile::Result::kLocked, LockFile::lock(path, first));
  EXPECT_EQ(LockFile::Result::kBusy, LockFile::lock(path, second));
  EXPECT_EQ(nullptr, second);
  first.reset();
  EXPECT_EQ(LockFile::Result::kLocked, LockFile::lock(path, second));

  EXPECT_EQ(LockFile::Result::kFailed, LockFile::lock(dir.file("missing/task.lock"), first));
  EXPECT_EQ(kErrorFileNotFound, lastError());
}

// What the repair script does: an exclusive flock from another open of the
// file, which it keeps while it puts a new file in place of the old one.
TEST(SharedFileHoldTest, WaitsOutAnExclusiveHolderAndHoldsTheFileThatTookItsPlace) {
  test::TempDir dir;
  const std::string path = dir.file("history.db");
  test::writeFile(path, "old");
  const int repair = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(repair, 0);
  ASSERT_EQ(0, ::flock(repair, LOCK_EX | LOCK_NB));
  EXPECT_EQ(nullptr, SharedFileHold::take(path, 0));

  // Between its looks take() keeps the file open: a second descriptor of it
  // shows that it waits.
  const std::filesystem::path opened = std::filesystem::canonical(path);
  const auto descriptors = [&] {
    int n = 0;
    std::error_code ec;
    for (std::filesystem::directory_iterator fd("/proc/self/fd", ec), end; !ec && fd != end;
         fd.increment(ec)) {
      std::error_code gone;
      if (std::filesystem::read_symlink(fd->path(), gone) == opened) ++n;
    }
    return n;
  };
  std::thread replace([&] {
    EXPECT_TRUE(test::eventually([&] { return descriptors() >= 2; }));
    test::writeFile(dir.file("new.db"), "new");
    std::rename(dir.file("new.db").c_str(), path.c_str());
    ::close(repair);
  });
  std::unique_ptr<SharedFileHold> hold = SharedFileHold::take(path, 10000);
  replace.join();
  ASSERT_NE(nullptr, hold);
  // The new file is held: another exclusive flock of it is refused.
  const int other = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(other, 0);
  EXPECT_NE(0, ::flock(other, LOCK_EX | LOCK_NB));
  hold.reset();
  EXPECT_EQ(0, ::flock(other, LOCK_EX | LOCK_NB));
  ::close(other);

  EXPECT_EQ(nullptr, SharedFileHold::take(dir.file("missing.db"), 0));
  EXPECT_EQ(kErrorFileNotFound, lastError());
}

}  // namespace
}  // namespace zt::os
