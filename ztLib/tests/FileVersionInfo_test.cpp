/*
 * Checks CFileVersionInfo against three kinds of input: a module built with a version block, a
 * copy of the test binary given a hand-made block with objcopy, and paths that carry no block or
 * are not files at all. ReadFromFile returns 1 when it finds a block and 0 otherwise. Each read
 * replaces what an earlier read of the same object left, so the getters reflect the last file
 * read. Expected values for the built module come from the ZT_OS_TEST_MODULE and
 * ZT_PRODUCT_VERSION environment variables.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "ztLib/FileVersionInfo.h"

namespace zt {
namespace {

// Returns an empty string for an unset variable, so callers can compare or test for emptiness
// without a null check.
std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

TEST(FileVersionInfoTest, ReadsTheBlockOfABuiltModule) {
  const std::string module = env("ZT_OS_TEST_MODULE");
  const std::string version = env("ZT_PRODUCT_VERSION");
  // An unset ZT_OS_TEST_MODULE stops the test here instead of reading an empty path.
  ASSERT_FALSE(module.empty());
  CFileVersionInfo info;
  ASSERT_EQ(info.ReadFromFile(module), 1);
  EXPECT_EQ(info.GetText(CFileVersionInfo::kProductVersion), version);
  EXPECT_EQ(info.GetText(CFileVersionInfo::kInternalName), "os_test_module");
  EXPECT_EQ(info.GetText(CFileVersionInfo::kFileDescription), "Module loader test module");
  // A key the block does not set reads back as an empty string.
  EXPECT_EQ(info.GetText(CFileVersionInfo::kLegalCopyright), "");
  std::string dotted = version;
  for (size_t at; (at = dotted.find(", ")) != std::string::npos;) dotted.replace(at, 2, ".");
  EXPECT_EQ(info.GetVersionText(), dotted);
  EXPECT_EQ(info.GetFixedInfo().signature, 0xFEEF04BDu);
}

// A block with other values, put into a copy of this test program (which
// carries none itself) with the real objcopy.
TEST(FileVersionInfoTest, TextsAndFixedBlockFollowTheVersionTexts) {
  test::TempDir dir;
  const std::string block = dir.file("block.bin");
  const std::string target = dir.file("withblock");
  static const char kBlock[] =
      "ZTVERSION1\0ProductVersion=4, 1, 0, 12\0FileVersion=4, 2, 3, 65535\0"
      "LegalCopyright=(c) Us\0SpecialBuild=x=y\0";
  // sizeof kBlock - 1 drops only the terminator the literal adds. Each entry keeps its own
  // explicit NUL, and the length-taking string constructor keeps the embedded NULs.
  test::writeFile(block, std::string(kBlock, sizeof kBlock - 1));
  // /proc/self/exe resolves to the running test binary, which objcopy only reads as its input.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  const test::ToolResult added =
      test::runTool({env("ZT_OBJCOPY"), "--add-section", ".zt_version=" + block, self, target});
  ASSERT_EQ(added.exitCode, 0) << added.output;

  CFileVersionInfo info;
  ASSERT_EQ(info.ReadFromFile(target), 1);
  EXPECT_EQ(info.GetVersionText(), "4.1.0.12");
  EXPECT_EQ(info.GetText(CFileVersionInfo::kLegalCopyright), "(c) Us");
  // The value is split at the first '=' only, so "SpecialBuild=x=y" gives "x=y".
  EXPECT_EQ(info.GetText(CFileVersionInfo::kSpecialBuild), "x=y");
  EXPECT_EQ(info.GetText(CFileVersionInfo::kCompanyName), "");
  const FixedFileInfo& fixed = info.GetFixedInfo();
  // Each dotted part takes 16 bits. "4, 1, 0, 12" packs as MS = 4<<16 | 1 = 0x00040001 and LS =
  // 0<<16 | 12 = 0x0000000C. The 65535 in the file version fills the low half as 0xFFFF.
  EXPECT_EQ(fixed.productVersionMS, 0x00040001u);
  EXPECT_EQ(fixed.productVersionLS, 0x0000000Cu);
  EXPECT_EQ(fixed.fileVersionMS, 0x00040002u);
  EXPECT_EQ(fixed.fileVersionLS, 0x0003FFFFu);

  // Reading a file without a block empties what the last one gave.
  EXPECT_EQ(info.ReadFromFile(self), 0);
  EXPECT_EQ(info.GetVersionText(), "");
  EXPECT_EQ(info.GetText(CFileVersionInfo::kLegalCopyright), "");
  EXPECT_EQ(info.GetFixedInfo().signature, 0u);
  EXPECT_EQ(info.GetFixedInfo().productVersionMS, 0u);
}

// A text file, a path that does not exist and a directory each make ReadFromFile return 0 and
// leave the version text empty.
TEST(FileVersionInfoTest, FilesWithoutABlockGiveNothing) {
  test::TempDir dir;
  test::writeFile(dir.file("text.so"), "not an ELF file");
  for (const std::string& path :
       {dir.file("text.so"), dir.file("missing.so"), dir.path().string()}) {
    CFileVersionInfo info;
    EXPECT_EQ(info.ReadFromFile(path), 0) << path;
    EXPECT_EQ(info.GetVersionText(), "") << path;
  }
}

}  // namespace
}  // namespace zt
