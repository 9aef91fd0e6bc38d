#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>

#include <cstdlib>
#include <string>

#include "platform/os/files/DiskSpace.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// "free blocks" times "fundamental block size" as stat(1) reads statfs: the
// tool's count of every free block, root's reserve included.
uint64_t statToolFreeBytes(const std::string& path) {
  const test::ToolResult r = test::runTool({"stat", "-f", "-c", "%f %S", path});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  unsigned long long blocks = 0;
  unsigned long long size = 0;
  EXPECT_EQ(std::sscanf(r.output.c_str(), "%llu %llu", &blocks, &size), 2) << r.output;
  return blocks * size;
}

TEST(DiskSpaceTest, CountsEveryFreeBlockAndFailsOnAMissingPath) {
  test::TempDir dir;
  uint64_t bytes = 0;
  ASSERT_TRUE(diskFreeBytes(dir.path(), bytes));
  // The disk is shared with other work: a few megabytes may come and go.
  const uint64_t tool = statToolFreeBytes(dir.path());
  EXPECT_NEAR(static_cast<double>(bytes), static_cast<double>(tool), 64.0 * 1024 * 1024);

  EXPECT_FALSE(diskFreeBytes(dir.file("missing/deeper"), bytes));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
}

// On a small tmpfs nothing else writes: the count is exact, against df's.
TEST(DiskSpaceTest, MatchesDfOnASmallFileSystemAsItFills) {
  ZT_SKIP_UNLESS_ROOT("to mount a small file system");
  test::TempDir dir;
  const std::string mnt = dir.file("mnt");
  ASSERT_EQ(0, ::mkdir(mnt.c_str(), 0700));
  ASSERT_EQ(0, ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=4m"));
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt};
  for (int megabytes : {0, 1, 3}) {
    if (megabytes)
      test::writeFile(mnt + "/fill" + std::to_string(megabytes),
                      std::string(megabytes * 1024 * 1024, 'x'));
    uint64_t bytes = 0;
    ASSERT_TRUE(diskFreeBytes(mnt, bytes));
    const test::ToolResult df = test::runTool({"df", "-B1", "--output=avail", mnt});
    ASSERT_EQ(df.exitCode, 0) << df.output;
    // The second line, the number alone (tmpfs keeps no reserve: avail is all).
    EXPECT_EQ(std::strtoull(df.output.substr(df.output.find('\n') + 1).c_str(), nullptr, 10), bytes)
        << megabytes;
    EXPECT_EQ(bytes, statToolFreeBytes(mnt)) << megabytes;
  }
}

TEST(DiskSpaceTest, RemoteFileSystemKinds) {
  static const struct {
    uint64_t type;
    bool remote;
  } kCases[] = {
      {0x6969, true},  {0xFF534D42, true},  {0xFE534D42, true},  {0x65735546, true},
      {0xEF53, false}, {0x01021994, false}, {0x9123683E, false}, {0x58465342, false},
  };
  for (const auto& c : kCases) EXPECT_EQ(isRemoteFileSystemType(c.type), c.remote) << c.type;
}

// A folder still to be made is judged by the nearest one above it, as the
// stat tool sees that one.
TEST(DiskSpaceTest, FileSystemTypeWalksUpToAnExistingFolder) {
  test::TempDir dir;
  const test::ToolResult r = test::runTool({"stat", "-f", "-c", "%t", dir.path().string()});
  ASSERT_EQ(r.exitCode, 0) << r.output;
  const uint64_t kind = std::stoull(r.output, nullptr, 16);
  for (const std::string& path : {dir.path().string(), dir.file("not/yet/made")}) {
    uint64_t type = 0;
    ASSERT_TRUE(fileSystemType(path, type)) << path;
    EXPECT_EQ(type, kind) << path;
  }
  uint64_t type = 0;
  EXPECT_FALSE(fileSystemType("", type));
}

}  // namespace
}  // namespace zt::os
