#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/ScratchFile.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

// What is written can be read back from any offset, nobody else can open
// it, and it never has a name in its folder: a message composed there must
// leave nothing behind, however the process ends.
TEST(ScratchFileTest, HoldsWhatIsWrittenUnderNoNameForItsOwnerOnly) {
  test::TempDir dir;
  // Owner-only whatever the umask lets through.
  const mode_t mask = ::umask(0);
  ScratchFile file;
  const bool created = file.create(dir.path().string());
  ::umask(mask);
  ASSERT_TRUE(created);
  EXPECT_TRUE(std::filesystem::is_empty(dir.path()));
  struct stat st;
  ASSERT_EQ(::fstat(file.fd(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(st.st_uid, ::geteuid());

  std::string data;
  for (int n = 0; n < 10000; ++n) data += std::to_string(n) + ",";
  ASSERT_TRUE(writeAll(file.fd(), data.data(), data.size()));
  uint64_t size = 0;
  ASSERT_TRUE(file.size(size));
  EXPECT_EQ(size, data.size());
  std::string back;
  char buffer[4000];
  size_t got = 0;
  while (file.readAt(back.size(), buffer, sizeof buffer, got) && got > 0) back.append(buffer, got);
  EXPECT_EQ(back, data);
  ASSERT_TRUE(file.readAt(data.size(), buffer, sizeof buffer, got));
  EXPECT_EQ(got, 0u);
}

TEST(ScratchFileTest, AFolderThatIsNotThereFails) {
  test::TempDir dir;
  ScratchFile file;
  EXPECT_FALSE(file.create(dir.file("missing")));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
}

}  // namespace
}  // namespace zt::os
