/*
 * Checks the per-thread last error: setLastErrorFromErrno turns errno values into the codes that
 * lastError returns, a value set on one thread is not seen on another, and systemErrorText returns
 * message text that ends in a line break.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <thread>

#include "platform/os/system/LastError.h"

namespace zt::os {
namespace {

TEST(LastError, MapsErrnoToWindowsCodes) {
  static const struct {
    int err;
    uint32_t code;
  } kCases[] = {
      {0, 0},        {ENOENT, 2},   {ENOTDIR, 3}, {EACCES, 5},      {EPERM, 5},
      {EEXIST, 183}, {ENOSPC, 112}, {EXDEV, 17},  {ENOTEMPTY, 145}, {EAGAIN, 1450},
  };
  // The mapping is many-to-one: EACCES and EPERM both give 5, and errno 0 gives 0.
  for (const auto& c : kCases) {
    setLastErrorFromErrno(c.err);
    EXPECT_EQ(lastError(), c.code) << "errno " << c.err;
  }
}

TEST(LastError, IsPerThread) {
  setLastError(kErrorAccessDenied);
  std::thread other([] {
    EXPECT_EQ(lastError(), kErrorSuccess);
    setLastError(kErrorFileNotFound);
  });
  other.join();
  EXPECT_EQ(lastError(), kErrorAccessDenied);
}

TEST(LastError, TextsEndInALineBreak) {
  EXPECT_EQ(systemErrorText(kErrorFileNotFound), "The system cannot find the file specified.\n");
  EXPECT_EQ(systemErrorText(99999), "Unknown error 99999.\n");
}

}  // namespace
}  // namespace zt::os
