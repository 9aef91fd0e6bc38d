/*
 * Tests for path splitting, temporary files made beside a target or inside an open folder, and
 * whole-file replacement. They check the rights files get under chosen umasks, that temporaries
 * are removed unless published, that links and FIFOs planted in a folder are replaced rather than
 * followed or opened, and that an injected write fault leaves the target as it was. Each
 * FileWritingTest gets its own TempDir, whose listing the tests compare exactly, and TearDown
 * clears injected faults. ScopedUmask puts the process-wide umask back at scope end, since later
 * tests share it.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "platform/os/files/FileModes.h"
#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::os {
namespace {

// Keeps the setuid, setgid and sticky bits as well as the rights; the stat result is ignored, and
// the memset makes a missing path give 0 rather than stack garbage.
mode_t modeOf(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  ::stat(path.c_str(), &st);
  return st.st_mode & 07777;
}

// Lists only the folder's direct entries; a set makes the comparisons ignore the order the system
// lists them in.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

// Sets a umask for one test and gives the old one back.
class ScopedUmask {
 public:
  // umask returns the mask it replaces, which the destructor puts back.
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

class FileWritingTest : public ::testing::Test {
 protected:
  // A fault still armed after a failed assertion would otherwise fire in whatever test runs next.
  void TearDown() override { clearFaults(); }
  test::TempDir dir_;
};

TEST(FolderOfPathTest, Table) {
  static const struct {
    const char* path;
    const char* folder;
  } kCases[] = {
      {"name", "."}, {"", "."},      {"/", "/"},         {"/x", "/"},      {"a/b", "a"},
      {"a/b/", "a"}, {"a//b", "a/"}, {"/a/b/c", "/a/b"}, {"./x.ini", "."}, {"cfg/t.config", "cfg"},
  };
  // Expected results: a bare or empty name gives "."; a trailing slash is dropped before
  // splitting, so "a/b/" gives "a"; only the last separator splits, so "a//b" keeps "a/"; the root
  // stays "/".
  for (const auto& c : kCases) EXPECT_EQ(folderOfPath(c.path), c.folder) << c.path;
  EXPECT_EQ(fileNameOfPath("cfg/t.config"), "t.config");
  EXPECT_EQ(fileNameOfPath("t.config"), "t.config");
}

// Nobody but the writer may open a file that will get its final rights only
// later, whatever the umask; and no two writers ever get the same file.
TEST_F(FileWritingTest, TemporaryFilesAreOwnerOnlyAndGoUnlessPublished) {
  // With umask 0 nothing is masked, so 0600 can come only from the code itself.
  ScopedUmask open(0);
  const std::string target = dir_.file("settings.ini");
  {
    TemporaryFile a;
    TemporaryFile b;
    ASSERT_TRUE(a.createBeside(target));
    ASSERT_TRUE(b.createBeside(target));
    EXPECT_NE(a.name(), b.name());
    // The name must begin with a dot, the target's name and a dot; the 7 below is the length of
    // ".ztpart".
    EXPECT_EQ(a.name().rfind(".settings.ini.", 0), 0u) << a.name();
    EXPECT_EQ(a.name().substr(a.name().size() - 7), ".ztpart") << a.name();
    EXPECT_EQ(modeOf(dir_.file(a.name())), 0600u);
    EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{a.name(), b.name()}));
  }
  // Both destructors ran without a publish, so neither temporary is left.
  EXPECT_TRUE(namesIn(dir_.path()).empty());

  // A name of the caller's is only ever created, never opened again.
  const std::string fixed = dir_.file("queue.temp");
  {
    TemporaryFile t;
    ASSERT_TRUE(t.createNew(fixed));
    EXPECT_EQ(modeOf(fixed), 0600u);
    TemporaryFile again;
    // The second create on the same name fails with kErrorAlreadyExists instead of opening the
    // first one's file.
    EXPECT_FALSE(again.createNew(fixed));
    EXPECT_EQ(lastError(), kErrorAlreadyExists);
  }
  EXPECT_FALSE(std::filesystem::exists(fixed));
}

TEST_F(FileWritingTest, ReplaceGivesTheFinalRightsAndNeverAPart) {
  // The default 0666 under umask 027 gives 0640: the group loses write and others lose everything.
  ScopedUmask mask(027);
  const std::string target = dir_.file("out.txt");
  ASSERT_TRUE(replaceFileContent(target, "one"));
  EXPECT_EQ(test::readFile(target), "one");
  EXPECT_EQ(modeOf(target), 0640u);
  EXPECT_EQ(newFileMode(), 0640u);

  ReplaceOptions options;
  // Given exactly, despite the umask: 0604 & ~027 would drop the others' read bit and give 0600.
  options.mode = 0604;
  ASSERT_TRUE(replaceFileContent(target, "two", options));
  EXPECT_EQ(test::readFile(target), "two");
  EXPECT_EQ(modeOf(target), 0604u);

  // Without replacing, an existing target stays as it is.
  options.replaceExisting = false;
  EXPECT_FALSE(replaceFileContent(target, "three", options));
  EXPECT_EQ(lastError(), kErrorAlreadyExists);
  EXPECT_EQ(test::readFile(target), "two");

  // Going by the Stat test in Files_test, the count 1 makes just the next write fail; the target
  // keeps "two" and no temporary is left in the folder.
  injectFault(FaultSite::Write, kErrorDiskFull, 1);
  EXPECT_FALSE(replaceFileContent(target, "four"));
  EXPECT_EQ(lastError(), kErrorDiskFull);
  EXPECT_EQ(test::readFile(target), "two");
  EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{"out.txt"});
}

// In an open folder: the file goes where the folder is, whatever its name
// leads to meanwhile, and whatever was planted at the name is replaced, never
// followed or waited at.
TEST_F(FileWritingTest, ReplaceInAnOpenFolderStaysInThatFolder) {
  const std::string sub = dir_.file("sub");
  ASSERT_EQ(::mkdir(sub.c_str(), 0755), 0);
  UniqueFd folder(openFolder(sub));
  ASSERT_TRUE(folder.valid());
  // The held folder is renamed and a link to another folder is put at its old name, so a write by
  // name would land in "other".
  ASSERT_EQ(::rename(sub.c_str(), dir_.file("moved").c_str()), 0);
  const std::string other = dir_.file("other");
  ASSERT_EQ(::mkdir(other.c_str(), 0755), 0);
  ASSERT_EQ(::symlink(other.c_str(), sub.c_str()), 0);
  const std::string moved = dir_.file("moved");
  test::writeFile(dir_.file("target.txt"), "target");
  ASSERT_EQ(::symlink(dir_.file("target.txt").c_str(), (moved + "/link").c_str()), 0);
  ASSERT_EQ(::symlink(dir_.file("made").c_str(), (moved + "/dangling").c_str()), 0);
  ASSERT_EQ(::mkfifo((moved + "/fifo").c_str(), 0600), 0);
  for (const char* name : {"new", "link", "dangling", "fifo"}) {
    // A write open of a FIFO with no reader blocks, so the time limit turns such a hang into a
    // failure instead of a stuck test.
    ASSERT_TRUE(test::finishesWithin(
        std::chrono::seconds(20),
        [&] {
          EXPECT_TRUE(replaceFileContentIn(folder.get(), name, name)) << name << " " << lastError();
        },
        moved + "/fifo"))
        << name;
    EXPECT_EQ(test::readFile(moved + "/" + name), name);
    // symlink_status does not follow links, so each name must now be a regular file itself, the
    // link or FIFO having been replaced.
    EXPECT_TRUE(
        std::filesystem::is_regular_file(std::filesystem::symlink_status(moved + "/" + name)))
        << name;
  }
  EXPECT_EQ(test::readFile(dir_.file("target.txt")), "target");
  // The dangling link pointed at "made"; following it would have created that file.
  EXPECT_FALSE(std::filesystem::exists(dir_.file("made")));
  EXPECT_TRUE(std::filesystem::is_empty(other));
  for (const char* name : {"", ".", "..", "a/b"}) {
    // Each of these names is not a single entry of the folder, so each is refused with
    // kErrorInvalidName.
    EXPECT_FALSE(replaceFileContentIn(folder.get(), name, "x")) << name;
    EXPECT_EQ(lastError(), kErrorInvalidName) << name;
  }
  EXPECT_EQ(namesIn(moved), (std::set<std::string>{"dangling", "fifo", "link", "new"}));
}

// A target name near the limit still gets a temporary name, cut on a whole
// UTF-8 character.
TEST_F(FileWritingTest, LongNamesAreCutOnWholeCharacters) {
  std::string name;
  while (name.size() < 250) name += "\xE2\x82\xAC";  // €
  const std::string target = dir_.file(name);
  TemporaryFile t;
  ASSERT_TRUE(t.createBeside(target)) << lastError();
  // kept lies between the leading dot and the 14-byte tail; a length that is a multiple of 3 means
  // no character was split.
  const std::string kept = t.name().substr(1, t.name().size() - 1 - std::strlen(".XXXXXX.ztpart"));
  EXPECT_EQ(kept.size() % 3, 0u) << t.name();
  EXPECT_EQ(name.rfind(kept, 0), 0u);
  ASSERT_TRUE(t.publish(name, false));
  EXPECT_EQ(namesIn(dir_.path()), std::set<std::string>{name});
}

TEST_F(FileWritingTest, CreateOrEmptyGivesExactBitsAndNeverFollowsALink) {
  const ScopedUmask mask(077);
  const std::string fresh = dir_.file("fresh");
  // Under umask 077 the file must still get exactly 0660.
  UniqueFd fd(createOrEmptyFile(fresh, 0660));
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(modeOf(fresh), 0660u);
  ASSERT_TRUE(writeAll(fd.get(), "new", 3));
  EXPECT_TRUE(closeFile(fd));
  EXPECT_FALSE(fd.valid());
  // Closing an already closed descriptor is expected to succeed.
  EXPECT_TRUE(closeFile(fd));  // nothing open

  // A file left from before is emptied and given the bits asked for.
  const std::string old = dir_.file("old");
  test::writeFile(old, "old content");
  ASSERT_EQ(::chmod(old.c_str(), 0600), 0);
  fd = createOrEmptyFile(old, 0640);
  ASSERT_TRUE(fd.valid());
  EXPECT_EQ(modeOf(old), 0640u);
  EXPECT_EQ("", test::readFile(old));

  const std::string link = dir_.file("link");
  std::filesystem::create_symlink(old, link);
  test::writeFile(old, "kept");
  fd = createOrEmptyFile(link, 0660);
  // The name is a link to "old"; the open fails and "old" keeps "kept", so the link was neither
  // followed nor emptied.
  EXPECT_FALSE(fd.valid());
  EXPECT_NE(lastError(), kErrorSuccess);
  EXPECT_EQ("kept", test::readFile(old));
}

TEST_F(FileWritingTest, OpensAFolderThroughALinkAndSetsTimesOfATemporary) {
  const std::string real = dir_.file("real");
  std::filesystem::create_directory(real);
  std::filesystem::create_directory_symlink(real, dir_.file("via"));
  const UniqueFd folder(openFolder(dir_.file("via")));
  ASSERT_TRUE(folder.valid());
  setLastError(kErrorSuccess);
  // Two missing levels give kErrorPathNotFound; the reset before it makes sure the code comes from
  // this call.
  EXPECT_EQ(openFolder(dir_.file("missing/deeper")).get(), -1);
  EXPECT_EQ(lastError(), kErrorPathNotFound);

  TemporaryFile temp;
  ASSERT_TRUE(temp.createIn(folder.get(), "target"));
  ASSERT_TRUE(temp.setTimes(Timestamp{1000000000, 250000000}, Timestamp{1100000000, 500}));
  FileInfo info;
  ASSERT_TRUE(statPath(real + "/" + temp.name(), info));
  // The times come back to the nanosecond, read by the folder's real path because the temporary
  // was made through the link.
  EXPECT_EQ(info.lastAccess, (Timestamp{1000000000, 250000000}));
  EXPECT_EQ(info.lastWrite, (Timestamp{1100000000, 500}));
}

}  // namespace
}  // namespace zt::os
