#include "platform/zip/ZipArchive.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <filesystem>

#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"

namespace zt::zip {
namespace {

namespace fs = std::filesystem;

TEST(ZipArchiveTest, LookupIsExactFirstThenCaseBlind) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"Docs/Read.ME", "upper", "", 0644}, {"docs/read.me", "lower", "", 0644}});
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_EQ(0, archive->locate("Docs/Read.ME"));
  EXPECT_EQ(1, archive->locate("docs/read.me"));
  EXPECT_GE(archive->locate("DOCS/READ.ME"), 0);
  EXPECT_EQ(-1, archive->locate("docs/other"));
  EXPECT_EQ("Docs/Read.ME", archive->entryName(0));
}

TEST(ZipArchiveTest, ExtractionReplacesAFileOnlyWhenTheEntryIsSound) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"good.txt", "new data", "", 0644}, {"bad.txt", "0123456789", "", 0644}});
  // Flip one byte of the second entry's stored data: its checksum fails.
  std::string bytes = test::readFile(z);
  const size_t at = bytes.find("0123456789");
  ASSERT_NE(std::string::npos, at);
  bytes[at + 3] = 'X';
  test::writeFile(z, bytes);

  const std::string target = dir.file("existing.txt");
  test::writeFile(target, "old data");
  fs::create_symlink(dir.file("elsewhere.txt"), dir.file("link.txt"));
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_FALSE(archive->extractToFile(1, target, 0644, err));
  EXPECT_FALSE(err.empty());
  EXPECT_EQ("old data", test::readFile(target));
  ASSERT_TRUE(archive->extractToFile(0, target, 0644, err)) << err;
  EXPECT_EQ("new data", test::readFile(target));
  // A link at the target is replaced, never written through.
  ASSERT_TRUE(archive->extractToFile(0, dir.file("link.txt"), 0644, err)) << err;
  EXPECT_FALSE(fs::exists(dir.file("elsewhere.txt")));
  EXPECT_FALSE(fs::is_symlink(dir.file("link.txt")));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(dir.path())) left.push_back(e.path().filename());
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"existing.txt", "link.txt", "x.zip"}), left);
}

TEST(ZipArchiveTest, SymbolicLinksOfUnixArchivers) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"file", "f", "", 0644}, {"link", "", "/etc", 0}});
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  EXPECT_FALSE(archive->isSymbolicLink(0));
  EXPECT_TRUE(archive->isSymbolicLink(1));
}

// An entry flagged with strong encryption has a method the library does not
// know: reading it fails cleanly, and a host that meets many such archives
// does not grow.
TEST(ZipArchiveTest, UnknownEncryptionIsRefusedWithoutGrowth) {
  test::TempDir dir;
  const std::string z = dir.file("x.zip");
  test::craftZip(z, {{"a.txt", "data", "", 0644}});
  std::string bytes = test::readFile(z);
  for (const std::string& mark : {std::string("PK\3\4"), std::string("PK\1\2")}) {
    const size_t at = bytes.find(mark);
    ASSERT_NE(std::string::npos, at);
    const size_t flags = at + (mark[2] == '\3' ? 6 : 8);
    bytes[flags] = 0x41;  // encrypted, strong encryption
    bytes[flags + 1] = 0;
  }
  test::writeFile(z, bytes);
  std::string err;
  auto archive = Archive::open(z, Archive::Mode::kRead, err);
  ASSERT_TRUE(archive) << err;
  archive->setReadPassword("secret");
  auto readAll = [&] {
    return archive->readEntry(0, [](const char*, size_t) { return true; }, err);
  };
  EXPECT_FALSE(readAll());
  EXPECT_NE(std::string::npos, err.find("not supported")) << err;
  const size_t before = mallinfo2().uordblks;
  for (int i = 0; i < 2000; ++i) readAll();
  EXPECT_LT(mallinfo2().uordblks, before + 64 * 1024);
}

}  // namespace
}  // namespace zt::zip
