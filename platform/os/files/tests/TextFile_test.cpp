/*
 * Checks that writeTextFile, readTextFile and TextFileWriter turn each "\n" into "\r\n" on disk
 * and each "\r\n" back into "\n" when read. It also checks that appending keeps what the file held
 * and that a failed append is undone. Failures must return false with the matching lastError code,
 * whether they come from real conditions, a full tmpfs or /dev/full, or from faults injected at
 * the open and write sites. Each test works in its own TempDir.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include "platform/os/files/TextFile.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::os {
namespace {

class TextFileTest : public ::testing::Test {
 protected:
  // Clears any injected fault the test did not use up, so that it cannot fail an open or write in
  // the next test.
  void TearDown() override { clearFaults(); }
  test::TempDir dir_;
};

TEST_F(TextFileTest, WritesCrLfOnDisk) {
  // Only "\n" is translated. A "\r" stays as it is, even just before "\n", so "x\r\n" gets a
  // second "\r". Empty text gives an empty file.
  static const struct {
    const char* text;
    const char* disk;
  } kCases[] = {
      {"", ""},
      {"a", "a"},
      {"a\n", "a\r\n"},
      {"a\nb\n\n", "a\r\nb\r\n\r\n"},
      {"cr\rstays", "cr\rstays"},
      {"x\r\n", "x\r\r\n"},
  };
  const std::string path = dir_.file("out.txt");
  for (const auto& c : kCases) {
    ASSERT_TRUE(writeTextFile(path, c.text)) << c.text;
    EXPECT_EQ(test::readFile(path), c.disk) << c.text;
  }
}

TEST_F(TextFileTest, ReadsCrLfAndLfAsLf) {
  // Only a "\r\n" pair shrinks to "\n". A lone "\r" stays, so "\r\r\n" keeps its first "\r". Bytes
  // above 0x7F pass through unchanged.
  static const struct {
    const char* disk;
    const char* text;
  } kCases[] = {
      {"", ""},
      {"a\r\nb\r\n", "a\nb\n"},
      {"a\nb\n", "a\nb\n"},
      {"mixed\r\nand\n", "mixed\nand\n"},
      {"lone\rcr\r", "lone\rcr\r"},
      {"\r\r\n", "\r\n"},
      {"\xC3\xA4\r\n", "\xC3\xA4\n"},
  };
  const std::string path = dir_.file("in.txt");
  for (const auto& c : kCases) {
    test::writeFile(path, c.disk);
    // Starting from "old" shows that a read replaces the output string instead of appending to it.
    std::string text = "old";
    ASSERT_TRUE(readTextFile(path, text)) << c.disk;
    EXPECT_EQ(text, c.text) << c.disk;
  }
}

TEST_F(TextFileTest, CrLfSplitAcrossReadsIsJoined) {
  // The "\r" falls at byte 65535 and the "\n" just after it. The expected text holds a single "\n"
  // there.
  std::string disk(65535, 'x');
  disk += "\r\nend";
  const std::string path = dir_.file("big.txt");
  test::writeFile(path, disk);
  std::string text;
  ASSERT_TRUE(readTextFile(path, text));
  EXPECT_EQ(text, std::string(65535, 'x') + "\nend");
}

TEST_F(TextFileTest, AppendKeepsWhatIsThere) {
  const std::string path = dir_.file("log.txt");
  ASSERT_TRUE(writeTextFile(path, "one\n", true));
  ASSERT_TRUE(writeTextFile(path, "two\n", true));
  EXPECT_EQ(test::readFile(path), "one\r\ntwo\r\n");
  ASSERT_TRUE(writeTextFile(path, "new\n"));
  EXPECT_EQ(test::readFile(path), "new\r\n");
}

// A line appended to a full disk that takes only part of it is taken back:
// the file ends where it did, and the next line that fits comes whole after.
TEST_F(TextFileTest, AnAppendThatFailsPartWayLeavesTheFileAsItWas) {
  // Mounting a tmpfs needs root, so other users skip this test.
  ZT_SKIP_UNLESS_ROOT("to mount a small file system");
  const std::string mnt = dir_.file("mnt");
  ASSERT_EQ(0, ::mkdir(mnt.c_str(), 0700));
  ASSERT_EQ(0, ::mount("tmpfs", mnt.c_str(), "tmpfs", 0, "size=64k"));
  struct Unmount {
    std::string dir;
    ~Unmount() { ::umount2(dir.c_str(), MNT_DETACH); }
  } unmount{mnt};
  // The list ends 10 bytes short of a page; every other page is taken.
  const std::string list = mnt + "/list.csv";
  const std::string before(4086, 'a');
  test::writeFile(list, before);
  {
    const int fd = ::open((mnt + "/fill").c_str(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    // Writes 4096-byte blocks until a write fails, so the tmpfs keeps only the 10 free bytes in
    // the list's last page.
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    ::close(fd);
  }
  // Returns what follows the first 4086 bytes, or "<changed>" when those bytes no longer match.
  const auto added = [&] {
    const std::string now = test::readFile(list);
    return now.compare(0, before.size(), before) == 0 ? now.substr(before.size()) : "<changed>";
  };
  // On disk this line takes 32 bytes and only 10 are free. An empty result from added() means the
  // bytes that did get written were removed.
  EXPECT_FALSE(writeTextFile(list, "2026-12-16;/out/a.zip;password\n", true));
  EXPECT_EQ(lastError(), kErrorDiskFull);
  EXPECT_EQ("", added());
  // "b\r\n" is 3 bytes, which fits in the 10 free bytes.
  EXPECT_TRUE(writeTextFile(list, "b\n", true));
  EXPECT_EQ("b\r\n", added());
}

TEST_F(TextFileTest, WriterTranslatesAndReportsState) {
  const std::string path = dir_.file("w.txt");
  TextFileWriter w;
  // A writer that was never opened refuses to write or close.
  EXPECT_FALSE(w.write("x"));
  EXPECT_EQ(lastError(), kErrorInvalidHandle);
  EXPECT_FALSE(w.close());

  ASSERT_TRUE(w.open(path));
  EXPECT_TRUE(w.write("a\n"));
  EXPECT_TRUE(w.write("b"));
  EXPECT_TRUE(w.flush());
  EXPECT_TRUE(w.sync());
  // The trailing "b" has no newline, so nothing is added after it.
  EXPECT_EQ(test::readFile(path), "a\r\nb");
  EXPECT_TRUE(w.close());
  EXPECT_FALSE(w.isOpen());

  ASSERT_TRUE(w.open(path, true));
  EXPECT_TRUE(w.write("\n"));
  EXPECT_TRUE(w.close());
  EXPECT_EQ(test::readFile(path), "a\r\nb\r\n");
}

TEST_F(TextFileTest, FailuresReturnFalseWithTheCode) {
  const std::string path = dir_.file("f.txt");
  std::string text = "kept";

  EXPECT_FALSE(readTextFile(dir_.file("missing.txt"), text));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(readTextFile(dir_.file("nodir/missing.txt"), text));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  // Reading a directory fails with kErrorAccessDenied.
  EXPECT_FALSE(readTextFile(dir_.path().string(), text));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(writeTextFile(dir_.file("nodir/new.txt"), "x"));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  // None of the failed reads above touched the output string.
  EXPECT_EQ(text, "kept");

  injectFault(FaultSite::Write, kErrorDiskFull, 1);
  EXPECT_FALSE(writeTextFile(path, "lost\n"));
  EXPECT_EQ(lastError(), kErrorDiskFull);

  injectFault(FaultSite::Open, kErrorSharingViolation, 1);
  EXPECT_FALSE(writeTextFile(path, "x"));
  EXPECT_EQ(lastError(), kErrorSharingViolation);

  test::writeFile(path, "data");
  injectFault(FaultSite::Open, kErrorSharingViolation, 1);
  EXPECT_FALSE(readTextFile(path, text));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(text, "kept");

  // A real write failure: /dev/full accepts the open and refuses the data.
  TextFileWriter w;
  ASSERT_TRUE(w.open("/dev/full"));
  EXPECT_FALSE(w.write("x\n"));
  EXPECT_EQ(lastError(), kErrorDiskFull);
}

}  // namespace
}  // namespace zt::os
