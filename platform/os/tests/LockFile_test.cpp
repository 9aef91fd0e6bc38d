/*
 * Checks that only one LockFile holds a path at a time. A busy attempt leaves its pointer null,
 * resetting the holder frees the lock, and a missing folder fails with kErrorFileNotFound.
 */
#include "platform/os/LockFile.h"

#include <gtest/gtest.h>

#include "platform/os/LastError.h"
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

}  // namespace
}  // namespace zt::os
