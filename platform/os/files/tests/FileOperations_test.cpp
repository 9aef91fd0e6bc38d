/*
 * Tests copyFile, moveFile, moveFileToFreeName and removeStaleTemporaries in a temporary folder
 * per test. Copies must write a temporary file in the target's folder and rename it into place. So
 * a failed step, a cancel, a rejected check or a source written during the copy must leave any old
 * target unchanged and no temporary behind; namesIn counts folder entries to catch leftovers.
 * Failures are checked through lastError() codes, with fault injection forcing errors at open,
 * read, write, rename and remove. CrossDeviceTest mounts a small tmpfs so that moves cross file
 * systems, and skips when mounting is refused.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/files/FileOperations.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::os {
namespace {

// Copies are given this chunk size, so sizes at, below and above chunk boundaries, progress calls
// and fault skips can all be counted in chunks.
constexpr size_t kChunk = 4096;

// A failed stat is not reported: zeroing first gives fixed zero fields for a missing path instead
// of indeterminate ones.
struct stat statOf(const std::string& path) {
  struct stat st;
  std::memset(&st, 0, sizeof st);
  ::stat(path.c_str(), &st);
  return st;
}

// Every name in `dir`, so that a left-over temporary file shows.
std::set<std::string> namesIn(const std::filesystem::path& dir) {
  std::set<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    names.insert(e.path().filename().string());
  }
  return names;
}

std::string pattern(size_t size) {
  std::string s(size, '\0');
  // i=0 gives 'a' and i=1 gives 'h'. From i=251 on, every letter is shifted one further, so i=251
  // gives 'q' instead of 'p'.
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
  return s;
}

void stampTimes(const std::string& path, time_t mtime, long nsec) {
  // The first entry sets the access time to a fixed value, and the second sets the modification
  // time that the copy checks compare.
  const struct timespec times[2] = {{1000000000, 0}, {mtime, nsec}};
  ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0) << path;
}

// `cmp` as the oracle for equal content.
bool sameContent(const std::string& a, const std::string& b) {
  // cmp -s prints nothing and exits with 0 only when the two files are equal byte for byte.
  const std::string cmd = "cmp -s '" + a + "' '" + b + "'";
  return std::system(cmd.c_str()) == 0;
}

class FileOperationsTest : public ::testing::Test {
 protected:
  void TearDown() override { clearFaults(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  test::TempDir dir_;
};

TEST_F(FileOperationsTest, CopyKeepsContentTimeAndPermissionBits) {
  static const struct {
    size_t size;
    mode_t mode;
    mode_t expected;  // special bits are not carried over
  } kCases[] = {
      {0, 0640, 0640},       {1000, 0755, 0755}, {3 * kChunk + 17, 0444, 0444},
      {kChunk, 04755, 0755}, {5, 02775, 0775},   {7, 01777, 0777},
  };
  // n is bumped when the target name is made, so row 0 is stamped with 1300000000 + 1, and the
  // check below uses the same value.
  int n = 0;
  for (const auto& c : kCases) {
    const std::string from = file("src" + std::to_string(n));
    const std::string to = file("dst" + std::to_string(n++));
    test::writeFile(from, pattern(c.size));
    ASSERT_EQ(::chmod(from.c_str(), c.mode), 0);
    stampTimes(from, 1300000000 + n, 123456789);

    CopyOptions options;
    options.chunkSize = kChunk;
    setLastError(kErrorSuccess);
    ASSERT_TRUE(copyFile(from, to, options)) << c.size << " " << lastError();
    EXPECT_TRUE(sameContent(from, to)) << c.size;
    const struct stat st = statOf(to);
    // Masking with 07777 keeps the permission and special bits, so the rows with setuid, setgid or
    // sticky see them dropped; for example, 04755 becomes 0755.
    EXPECT_EQ(st.st_mode & 07777, c.expected) << c.size;
    EXPECT_EQ(st.st_mtim.tv_sec, 1300000000 + n) << c.size;
    EXPECT_EQ(st.st_mtim.tv_nsec, 123456789) << c.size;
    EXPECT_EQ(st.st_size, static_cast<off_t>(c.size)) << c.size;
  }
  // One source and one target per row means no temporary file was left by any copy.
  EXPECT_EQ(namesIn(dir_.path()).size(), 2 * std::size(kCases));
}

TEST_F(FileOperationsTest, ReplaceAndNoReplace) {
  enum Op { Copy, Move };
  static const struct {
    Op op;
    bool targetExists;
    bool replace;
    bool ok;
    // For the same taken target, copy fails with kErrorFileExists and move with
    // kErrorAlreadyExists.
    uint32_t error;
    const char* targetAfter;
    bool sourceAfter;
  } kCases[] = {
      {Copy, false, false, true, kErrorSuccess, "new", true},
      {Copy, true, false, false, kErrorFileExists, "old", true},
      {Copy, true, true, true, kErrorSuccess, "new", true},
      {Move, false, false, true, kErrorSuccess, "new", false},
      {Move, true, false, false, kErrorAlreadyExists, "old", true},
      {Move, true, true, true, kErrorSuccess, "new", false},
  };
  int row = 0;
  for (const auto& c : kCases) {
    const std::string label = std::to_string(row);
    const std::string from = file("from" + label);
    const std::string to = file("to" + label);
    ++row;
    test::writeFile(from, "new");
    if (c.targetExists) test::writeFile(to, "old");
    setLastError(kErrorSuccess);
    bool ok;
    if (c.op == Copy) {
      CopyOptions options;
      options.replaceExisting = c.replace;
      ok = copyFile(from, to, options);
    } else {
      MoveOptions options;
      options.replaceExisting = c.replace;
      ok = moveFile(from, to, options);
    }
    EXPECT_EQ(ok, c.ok) << label;
    if (!c.ok) {
      EXPECT_EQ(lastError(), c.error) << label;
    }
    EXPECT_EQ(test::readFile(to), c.targetAfter) << label;
    EXPECT_EQ(std::filesystem::exists(from), c.sourceAfter) << label;
  }
  // Nothing but sources and targets.
  for (const std::string& name : namesIn(dir_.path())) {
    // rfind(prefix, 0) == 0 tests whether the name starts with the prefix, so any other name is a
    // leftover temporary.
    EXPECT_TRUE(name.rfind("from", 0) == 0 || name.rfind("to", 0) == 0) << name;
  }
}

// Writing a new file and renaming it means a copy onto the source itself (or
// onto a second link to it) can never empty the source.
TEST_F(FileOperationsTest, CopyOntoItselfKeepsTheContent) {
  const std::string content = pattern(2 * kChunk + 9);
  test::writeFile(file("self"), content);
  // The hard link shares self's inode, so writing into it in place would truncate self too.
  ASSERT_EQ(::link(file("self").c_str(), file("other-link").c_str()), 0);
  ASSERT_EQ(::symlink(file("self").c_str(), file("symlink").c_str()), 0);
  test::writeFile(file("unrelated"), "old");
  // With refuseSourceAsTarget a target that is the source stays the very file
  // it was; any other existing target is still replaced.
  static const struct {
    const char* to;
    bool replace;
    bool refuse;
    bool ok;
  } kCases[] = {{"self", true, false, true},       {"other-link", true, false, true},
                {"self", false, false, false},     {"self", true, true, false},
                {"other-link", true, true, false}, {"symlink", true, true, false},
                {"unrelated", true, true, true}};
  for (const auto& c : kCases) {
    if (c.refuse) {
      // The earlier rows replaced the second hard link by a file of its own.
      std::filesystem::remove(file("other-link"));
      ASSERT_EQ(::link(file("self").c_str(), file("other-link").c_str()), 0);
    }
    // The inode is taken so that a refused copy can be shown not to have replaced self by a new
    // file.
    const ino_t before = statOf(file("self")).st_ino;
    CopyOptions options;
    options.chunkSize = kChunk;
    options.replaceExisting = c.replace;
    options.refuseSourceAsTarget = c.refuse;
    // Row {"self", false, false, false}: self exists and replace is off, so the copy fails before
    // anything is written.
    EXPECT_EQ(copyFile(file("self"), file(c.to), options), c.ok) << c.to << c.refuse;
    if (c.refuse && !c.ok) {
      EXPECT_EQ(lastError(), kErrorSharingViolation) << c.to;
      EXPECT_EQ(statOf(file("self")).st_ino, before) << c.to;
    }
    EXPECT_EQ(test::readFile(file("self")), content) << c.to;
    // In the refused rows the target is self or a link to it, so it still reads as the original
    // content.
    EXPECT_EQ(test::readFile(file(c.to)), content) << c.to;
  }
  EXPECT_TRUE(std::filesystem::is_symlink(file("symlink")));
  // self, other-link, symlink and unrelated only: no temporary is left, and the symlink was not
  // replaced by a regular file.
  EXPECT_EQ(namesIn(dir_.path()).size(), 4u);
}

TEST_F(FileOperationsTest, FailuresCarryWindowsCodes) {
  test::writeFile(file("f.txt"), "x");
  std::filesystem::create_directory(file("dir"));
  std::filesystem::create_directory(file("dir2"));
  test::writeFile(file("dir2/inside"), "x");
  ASSERT_EQ(::mkfifo(file("fifo").c_str(), 0600), 0);
  enum Op { Copy, MoveReplace, MoveNoReplace };
  static const struct {
    Op op;
    const char* from;
    const char* to;
    // A folder as copy source or target gives kErrorAccessDenied, while moving onto a folder
    // without replace gives kErrorAlreadyExists.
    uint32_t error;
  } kCases[] = {
      {Copy, "missing", "t1", kErrorFileNotFound},
      {Copy, "nodir/missing", "t2", kErrorPathNotFound},
      {Copy, "f.txt", "nodir/t3", kErrorPathNotFound},
      {Copy, "dir", "t4", kErrorAccessDenied},
      {Copy, "f.txt", "dir", kErrorAccessDenied},
      {Copy, "f.txt", "dir2", kErrorAccessDenied},
      {Copy, "fifo", "t5", kErrorAccessDenied},  // returns at once, never waits for a writer
      {MoveReplace, "missing", "t6", kErrorFileNotFound},
      {MoveReplace, "f.txt", "nodir/t7", kErrorPathNotFound},
      {MoveReplace, "f.txt", "dir", kErrorAccessDenied},
      {MoveReplace, "dir", "dir2", kErrorAlreadyExists},  // folders are never replaced
      {MoveNoReplace, "f.txt", "dir", kErrorAlreadyExists},
      {MoveNoReplace, "nodir/missing", "t8", kErrorPathNotFound},
  };
  for (const auto& c : kCases) {
    setLastError(kErrorSuccess);
    bool ok;
    if (c.op == Copy) {
      ok = copyFile(file(c.from), file(c.to));
    } else {
      MoveOptions options;
      options.replaceExisting = c.op == MoveReplace;
      ok = moveFile(file(c.from), file(c.to), options);
    }
    EXPECT_FALSE(ok) << c.from << " -> " << c.to;
    EXPECT_EQ(lastError(), c.error) << c.from << " -> " << c.to;
    // Every code reported here must also have a system text to show.
    EXPECT_FALSE(systemErrorText(lastError()).empty());
  }
  EXPECT_EQ(test::readFile(file("f.txt")), "x");
  EXPECT_EQ(test::readFile(file("dir2/inside")), "x");
  // No failure created a target or left a temporary, and the file inside dir2 was not touched.
  EXPECT_EQ(namesIn(dir_.path()), (std::set<std::string>{"dir", "dir2", "f.txt", "fifo"}));
}

// A copy that fails at any step leaves the old target byte for byte and no
// temporary file behind.
TEST_F(FileOperationsTest, FailedCopyKeepsExistingTarget) {
  static const struct {
    FaultSite site;
    int skip;
    uint32_t code;
  } kCases[] = {
      {FaultSite::Write, 2, kErrorDiskFull},         // midway
      {FaultSite::Read, 0, kErrorIoDevice},          // first chunk
      {FaultSite::Read, 4, kErrorSharingViolation},  // last chunk
      {FaultSite::Open, 0, kErrorSharingViolation},  // the source
      {FaultSite::Open, 1, kErrorAccessDenied},      // the temporary file
      {FaultSite::Rename, 0, kErrorAccessDenied},    // putting it in place
  };
  const std::string from = file("source.bin");
  const std::string to = file("target.bin");
  test::writeFile(from, pattern(4 * kChunk + 100));
  // 3*kChunk bytes plus "old" differ from the source in both size and bytes, so a partial
  // overwrite of the target would show.
  const std::string old = pattern(3 * kChunk + 1).substr(1) + "old";
  for (const auto& c : kCases) {
    const std::string label =
        std::to_string(static_cast<int>(c.site)) + "/" + std::to_string(c.skip);
    for (bool replace : {true, false}) {
      test::writeFile(to, old);
      // The rows without replace start with no target, to show that a failed copy never creates
      // one.
      if (!replace) std::filesystem::remove(to);
      // The source has 4*kChunk+100 bytes: reads 0 to 3 take full chunks and read 4 takes the
      // 100-byte tail. For Open, call 0 is the source and call 1 is the temporary file.
      injectFault(c.site, c.code, 1, c.skip);
      CopyOptions options;
      options.chunkSize = kChunk;
      options.replaceExisting = replace;
      EXPECT_FALSE(copyFile(from, to, options)) << label;
      EXPECT_EQ(lastError(), c.code) << label;
      if (replace) {
        EXPECT_EQ(test::readFile(to), old) << label;
      } else {
        EXPECT_FALSE(std::filesystem::exists(to)) << label;
      }
      // 2 is the source and the old target, and 1 is the source alone.
      EXPECT_EQ(namesIn(dir_.path()).size(), replace ? 2u : 1u) << label;
      clearFaults();
    }
  }
}

// A source written to during the copy, in a part already copied or at its
// end, would give a copy of two versions: none is put in place, and an
// existing target stays as it was.
TEST_F(FileOperationsTest, ASourceWrittenToDuringTheCopyGivesNoCopy) {
  static const struct {
    const char* what;
    off_t at;  // -1: appended
  } kCases[] = {{"rewritten", 0}, {"appended", -1}};
  const std::string from = file("source");
  const std::string to = file("target");
  for (const auto& c : kCases) {
    test::writeFile(from, pattern(3 * kChunk));
    test::writeFile(to, "before");
    CopyOptions options;
    options.chunkSize = kChunk;
    bool wrote = false;
    // The callback writes to the source once, after the first chunk was reported. Its own failed
    // write returns false, which cancels with a different error.
    options.progress = [&](uint64_t done, uint64_t) {
      if (done == 0 || wrote) return true;
      wrote = true;
      // Row -1 appends 4 bytes at the end, and row 0 overwrites 7 bytes at offset 0, a part
      // already copied.
      const int fd = ::open(from.c_str(), O_WRONLY | (c.at < 0 ? O_APPEND : 0));
      const bool ok = fd >= 0 && (c.at < 0 ? ::write(fd, "MORE", 4) == 4
                                           : ::pwrite(fd, "CHANGED", 7, c.at) == 7);
      if (fd >= 0) ::close(fd);
      return ok;
    };
    EXPECT_FALSE(copyFile(from, to, options)) << c.what;
    EXPECT_TRUE(wrote) << c.what;
    // A source found changed during the copy is reported as kErrorSharingViolation.
    EXPECT_EQ(lastError(), kErrorSharingViolation) << c.what;
    EXPECT_EQ(test::readFile(to), "before") << c.what;
    EXPECT_EQ(namesIn(dir_.path()).size(), 2u) << c.what;
  }
}

TEST_F(FileOperationsTest, ProgressReportsEveryChunkAndCanCancel) {
  static const struct {
    size_t size;
    int cancelAtCall;  // 0: never
    // One (0, total) call comes before any data, then one per chunk. For 2*kChunk+1 bytes, done
    // runs 0, 4096, 8192, 8193. A zero-byte file gets only (0, 0).
    std::vector<std::pair<uint64_t, uint64_t>> calls;
  } kCases[] = {
      {1000, 0, {{0, 1000}, {1000, 1000}}},
      {0, 0, {{0, 0}}},
      {2 * kChunk + 1,
       0,
       {{0, 2 * kChunk + 1},
        {kChunk, 2 * kChunk + 1},
        {2 * kChunk, 2 * kChunk + 1},
        {2 * kChunk + 1, 2 * kChunk + 1}}},
      {2 * kChunk + 1, 1, {{0, 2 * kChunk + 1}}},
      {2 * kChunk + 1, 2, {{0, 2 * kChunk + 1}, {kChunk, 2 * kChunk + 1}}},
  };
  const std::string to = file("target");
  for (const auto& c : kCases) {
    const std::string from = file("source");
    test::writeFile(from, pattern(c.size));
    test::writeFile(to, "before");
    std::vector<std::pair<uint64_t, uint64_t>> calls;
    CopyOptions options;
    options.chunkSize = kChunk;
    options.progress = [&](uint64_t done, uint64_t total) {
      calls.emplace_back(done, total);
      // Returns false exactly on call number cancelAtCall, and no call follows that. The value 0
      // never matches, since the first call is number 1.
      return static_cast<int>(calls.size()) != c.cancelAtCall;
    };
    const bool ok = copyFile(from, to, options);
    EXPECT_EQ(ok, c.cancelAtCall == 0) << c.size << "/" << c.cancelAtCall;
    EXPECT_EQ(calls, c.calls) << c.size << "/" << c.cancelAtCall;
    if (ok) {
      EXPECT_TRUE(sameContent(from, to)) << c.size;
    } else {
      // A cancel gives kErrorOperationAborted and leaves the old target.
      EXPECT_EQ(lastError(), kErrorOperationAborted);
      EXPECT_EQ(test::readFile(to), "before") << c.size;
    }
    EXPECT_EQ(namesIn(dir_.path()).size(), 2u) << c.size << "/" << c.cancelAtCall;
  }
}

TEST_F(FileOperationsTest, CheckRunsOnTheCompleteCopyBeforeItReplacesTheTarget) {
  static const struct {
    bool pass;
    uint32_t setError;  // what the check leaves as the last error
    // A failing check that leaves success as the last error is reported as kErrorInvalidData. Any
    // other error it sets is passed through.
    uint32_t expected;
  } kCases[] = {
      {true, kErrorSuccess, kErrorSuccess},
      {false, kErrorSuccess, kErrorInvalidData},
      {false, kErrorHandleEof, kErrorHandleEof},
  };
  const std::string from = file("source");
  const std::string to = file("target");
  test::writeFile(from, pattern(3 * kChunk));
  for (const auto& c : kCases) {
    test::writeFile(to, "before");
    std::string seen;
    std::string checkedPath;
    CopyOptions options;
    options.chunkSize = kChunk;
    options.check = [&](const std::string& temp) {
      checkedPath = temp;
      seen = test::readFile(temp);
      // The check runs while the target still holds its old content, before the temporary replaces
      // it.
      EXPECT_EQ(test::readFile(to), "before");
      setLastError(c.setError);
      return c.pass;
    };
    EXPECT_EQ(copyFile(from, to, options), c.pass) << c.expected;
    if (!c.pass) {
      EXPECT_EQ(lastError(), c.expected);
    }
    EXPECT_EQ(seen, test::readFile(from)) << c.expected;
    // The temporary handed to the check sits in the target's own folder.
    EXPECT_EQ(std::filesystem::path(checkedPath).parent_path(), dir_.path());
    EXPECT_EQ(test::readFile(to), c.pass ? test::readFile(from) : "before") << c.expected;
    EXPECT_EQ(namesIn(dir_.path()).size(), 2u) << c.expected;
  }
}

TEST_F(FileOperationsTest, LongNamesGetATemporaryNameThatFits) {
  // 255 bytes, the longest name the disk allows; the cut for the temporary
  // name falls inside a two-byte character.
  std::string longest = "x";
  for (int i = 0; i < 127; ++i) longest += "\xc3\xa4";
  ASSERT_EQ(longest.size(), 255u);
  test::writeFile(file("s"), "data");
  EXPECT_TRUE(copyFile(file("s"), file(longest))) << lastError();
  EXPECT_EQ(test::readFile(file(longest)), "data");
  // Only the source and the target remain: the temporary with the shortened name was renamed or
  // removed.
  EXPECT_EQ(namesIn(dir_.path()).size(), 2u);
}

// inotifywait as the watcher: what it reports for the copies is what a task
// watching the target gets.
TEST_F(FileOperationsTest, WatchersSeeTheCloseAfterWritingUnderTheFinalName) {
  const std::string watched = file("target");
  const std::string events = file("events");
  std::filesystem::create_directory(watched);
  // -m keeps watching after the first event, -e close_write reports only closes after writing,
  // --format %f prints just the name, and -o writes to the events file.
  test::PipedChild watcher({"/usr/bin/inotifywait", "-m", "-q", "-e", "close_write", "--format",
                            "%f", "-o", events, watched});
  // The watch stands once a file written in place is reported.
  ASSERT_TRUE(test::eventually([&] {
    test::writeFile(watched + "/ready", "");
    return std::filesystem::exists(events) && !test::readFile(events).empty();
  }));
  test::writeFile(file("src"), pattern(3 * kChunk));
  CopyOptions replace;
  CopyOptions keep;
  // kept.txt does not exist yet, so the copy with replaceExisting false still succeeds.
  keep.replaceExisting = false;
  // A new target, a kept one and a replaced one; the kernel merges events that
  // follow each other unread and are alike, so each differs from the one before.
  ASSERT_TRUE(copyFile(file("src"), watched + "/new.txt", replace));
  ASSERT_TRUE(copyFile(file("src"), watched + "/kept.txt", keep));
  ASSERT_TRUE(copyFile(file("src"), watched + "/new.txt", replace));
  test::writeFile(watched + "/end", "");
  ASSERT_TRUE(
      test::eventually([&] { return test::readFile(events).find("end\n") != std::string::npos; }));
  watcher.kill();
  std::string closes = test::readFile(events);
  // ready may be reported several times while the watch starts, so everything up to the last
  // "ready\n" (6 bytes) is cut off.
  closes = closes.substr(closes.rfind("ready\n") + 6);
  // Only final names appear, so each copy's close after writing happens under the target's name,
  // never under a temporary's.
  EXPECT_EQ(closes, "new.txt\nkept.txt\nnew.txt\nend\n");
}

TEST_F(FileOperationsTest, TemporariesOfGoneWritersAreRemovedOnTheNextWrite) {
  const std::string target = file("out");
  std::filesystem::create_directories(target + "/sub/deeper");
  const auto in = [&](const std::string& name) { return target + "/" + name; };
  // Left by killed writers: removed.
  const std::vector<std::string> stale = {".a.txt.AbC123.ztpart", ".other.zzzzzz.ztpart"};
  // A live writer's, another account's, a second link's, a user's names: kept.
  std::vector<std::string> kept = {".a.txt.L0cked.ztpart", ".a.txt.NoBody.ztpart",
                                   ".a.txt.HardLn.ztpart", ".a.txt.short.ztpart",
                                   "a.txt.AbC123.ztpart",  ".a.txt.AbC123.ztpar"};
  // Only root can leave one for another account; the other cases hold for everyone.
  if (!test::runsAsRoot()) std::erase(kept, ".a.txt.NoBody.ztpart");
  for (const auto& name : stale) test::writeFile(in(name), "partial");
  for (const auto& name : kept) test::writeFile(in(name), "keep");
  if (test::runsAsRoot()) {
    // This gives the file to another account, which only root may do.
    ASSERT_EQ(::chown(in(".a.txt.NoBody.ztpart").c_str(), 65534, 65534), 0);
  }
  // A second link raises the link count of the file to 2.
  std::filesystem::create_hard_link(in(".a.txt.HardLn.ztpart"), file("second-link"));
  // flock holds an exclusive lock on the file while sh waits on read. "locked" is printed once the
  // lock is held.
  test::PipedChild holder({"/usr/bin/flock", "-o", "-x", in(".a.txt.L0cked.ztpart"), "sh", "-c",
                           "echo locked; read x"});
  ASSERT_EQ(holder.readLine(5000), "locked");

  test::writeFile(file("src"), "new");
  // The copy into out/ also removes the stale temporaries of that folder, but only of that folder.
  ASSERT_TRUE(copyFile(file("src"), in("a.txt")));
  std::set<std::string> expected(kept.begin(), kept.end());
  expected.insert({"a.txt", "sub"});
  // The stale names are gone, and the kept names remain next to a.txt and sub.
  EXPECT_EQ(namesIn(target), expected);

  // The whole tree, at a task's start; a link to a folder is not followed.
  test::writeFile(in("sub/deeper/.b.QQQQQQ.ztpart"), "partial");
  test::writeFile(file("elsewhere/.c.RRRRRR.ztpart"), "partial");
  std::filesystem::create_directory_symlink(file("elsewhere"), in("sub/link"));
  // true walks subfolders and returns how many files it removed. Only the one under sub/deeper
  // counts, since the link to elsewhere is not followed.
  EXPECT_EQ(removeStaleTemporaries(target, true), 1u);
  EXPECT_FALSE(std::filesystem::exists(in("sub/deeper/.b.QQQQQQ.ztpart")));
  EXPECT_TRUE(std::filesystem::exists(file("elsewhere/.c.RRRRRR.ztpart")));
  EXPECT_EQ(namesIn(target), expected);
  // The lock goes with its holder.
  holder.kill();
  // With the holder killed its lock is released, and L0cked is now removed, giving a count of 1.
  EXPECT_EQ(removeStaleTemporaries(target, false), 1u);
}

// Two file systems: the disk and a tmpfs mounted for the test.
class CrossDeviceTest : public FileOperationsTest {
 protected:
  void SetUp() override {
    mount_ = file("mnt");
    std::filesystem::create_directory(mount_);
    // Mounting needs privileges; when it is refused, the test is skipped instead of failing.
    if (::mount("tmpfs", mount_.c_str(), "tmpfs", 0, "size=8m") != 0) {
      GTEST_SKIP() << "cannot mount a tmpfs here (" << std::strerror(errno)
                   << "); the moves across file systems are not tested";
    }
    mounted_ = true;
    // The mount must really be another device, or these moves would be plain renames.
    ASSERT_NE(statOf(mount_).st_dev, statOf(dir_.path().string()).st_dev);
  }
  void TearDown() override {
    if (mounted_) {
      // MNT_DETACH unmounts at once even if something still holds the mount.
      EXPECT_EQ(::umount2(mount_.c_str(), MNT_DETACH), 0);
    }
    FileOperationsTest::TearDown();
  }
  std::string onMount(const std::string& name) const { return mount_ + "/" + name; }

  std::string mount_;
  bool mounted_ = false;
};

TEST_F(CrossDeviceTest, MoveCopiesAndRemovesTheSource) {
  static const struct {
    bool toMount;
    bool targetExists;
    bool replace;
    bool ok;
    uint32_t error;
  } kCases[] = {
      {true, false, true, true, kErrorSuccess},  {true, true, true, true, kErrorSuccess},
      {true, false, false, true, kErrorSuccess}, {true, true, false, false, kErrorAlreadyExists},
      {false, true, true, true, kErrorSuccess},  {false, false, false, true, kErrorSuccess},
  };
  int row = 0;
  for (const auto& c : kCases) {
    const std::string label = std::to_string(row++);
    // toMount rows move from the disk to the tmpfs, the others the other way.
    const std::string from = c.toMount ? file("f" + label) : onMount("f" + label);
    const std::string to = c.toMount ? onMount("t" + label) : file("t" + label);
    const std::string content = pattern(2 * kChunk + 3);
    test::writeFile(from, content);
    ASSERT_EQ(::chmod(from.c_str(), 0604), 0);
    stampTimes(from, 1400000000, 5000);
    if (c.targetExists) test::writeFile(to, "old");

    int progressCalls = 0;
    MoveOptions options;
    options.replaceExisting = c.replace;
    // Only counts calls and never cancels, since an incremented count is always above 0.
    options.progress = [&](uint64_t, uint64_t) { return ++progressCalls > 0; };
    setLastError(kErrorSuccess);
    EXPECT_EQ(moveFile(from, to, options), c.ok) << label;
    if (c.ok) {
      EXPECT_EQ(test::readFile(to), content) << label;
      EXPECT_FALSE(std::filesystem::exists(from)) << label;
      // Mode and modification time are carried across the file systems.
      EXPECT_EQ(statOf(to).st_mode & 07777, 0604u) << label;
      EXPECT_EQ(statOf(to).st_mtim.tv_sec, 1400000000) << label;
      EXPECT_GT(progressCalls, 0) << label;
    } else {
      EXPECT_EQ(lastError(), c.error) << label;
      EXPECT_EQ(test::readFile(to), "old") << label;
      EXPECT_EQ(test::readFile(from), content) << label;
    }
  }
}

TEST_F(CrossDeviceTest, FoldersDoNotCrossAndAKeptSourceIsReported) {
  std::filesystem::create_directory(file("folder"));
  EXPECT_FALSE(moveFile(file("folder"), onMount("folder")));
  // A folder is not copied across devices, so the move fails with kErrorNotSameDevice and the
  // folder stays.
  EXPECT_EQ(lastError(), kErrorNotSameDevice);
  EXPECT_TRUE(std::filesystem::is_directory(file("folder")));

  // The copy is in place, but the source cannot go: both stay, the move fails.
  test::writeFile(file("kept"), "data");
  // The copy succeeds, and the one armed Remove fault hits the removal of the source afterwards.
  injectFault(FaultSite::Remove, kErrorSharingViolation, 1);
  MoveStep step = MoveStep::kNone;
  EXPECT_FALSE(moveFile(file("kept"), onMount("kept"), MoveOptions(), &step));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_EQ(step, MoveStep::kRemoveSource);
  EXPECT_EQ(test::readFile(file("kept")), "data");
  EXPECT_EQ(test::readFile(onMount("kept")), "data");

  // A source written to while it was copied may hold what the copy lacks:
  // neither a copy of mixed versions nor the removal.
  const std::string content = pattern(3 * kChunk);
  test::writeFile(file("written"), content);
  stampTimes(file("written"), 1400000000, 5000);
  MoveOptions writing;
  bool wrote = false;
  writing.progress = [&](uint64_t done, uint64_t) {
    if (done == 0 || wrote) return true;
    wrote = true;
    const int fd = ::open(file("written").c_str(), O_WRONLY);
    const bool ok = fd >= 0 && ::pwrite(fd, "CHANGED", 7, 0) == 7;
    if (fd >= 0) ::close(fd);
    return ok;
  };
  EXPECT_FALSE(moveFile(file("written"), onMount("written"), writing, &step));
  EXPECT_TRUE(wrote);
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  // The step is kCopy, not kRemoveSource: the change was caught during the copy, so nothing
  // reached the mount.
  EXPECT_EQ(step, MoveStep::kCopy);
  EXPECT_EQ(test::readFile(file("written")), "CHANGED" + content.substr(7));
  EXPECT_FALSE(std::filesystem::exists(onMount("written")));

  // A failed copy across leaves the old target.
  test::writeFile(onMount("target"), "old");
  test::writeFile(file("big"), pattern(4 * (1 << 20)));
  // skip 2 lets two writes of the 4 MiB file pass and fails the third.
  injectFault(FaultSite::Write, kErrorDiskFull, 1, 2);
  EXPECT_FALSE(moveFile(file("big"), onMount("target"), MoveOptions(), &step));
  EXPECT_EQ(lastError(), kErrorDiskFull);
  EXPECT_EQ(step, MoveStep::kCopy);
  EXPECT_EQ(test::readFile(onMount("target")), "old");
  EXPECT_TRUE(std::filesystem::exists(file("big")));
  // kept is from the earlier case; no temporary and no "written" or "big" file reached the mount.
  EXPECT_EQ(namesIn(mount_), (std::set<std::string>{"kept", "target"}));
}

// Two movers into one series of names, within one file system and across:
// each name is taken by one file, none replaced, none left half written.
TEST_F(CrossDeviceTest, MovesToFreeNamesReplaceNothing) {
  constexpr int kFiles = 150;
  for (bool across : {false, true}) {
    const std::string into = across ? onMount("series") : file("series");
    std::filesystem::create_directories(into);
    test::writeFile(into + "/f", "there before");
    std::set<std::string> contents = {"there before"};
    for (int m = 0; m < 2; ++m) {
      for (int i = 0; i < kFiles; ++i) {
        const std::string content = std::to_string(m) + "/" + std::to_string(i) + pattern(100);
        test::writeFile(file("src" + std::to_string(m) + "_" + std::to_string(i)), content);
        contents.insert(content);
      }
    }
    // nameAt(0) is f, which already exists, and nameAt(n) is f_n.
    const auto nameAt = [&](int n) { return into + "/f" + (n ? "_" + std::to_string(n) : ""); };
    std::vector<std::thread> movers;
    for (int m = 0; m < 2; ++m) {
      // Both movers run at once over the same name series, so they race for each free name.
      movers.emplace_back([&, m] {
        for (int i = 0; i < kFiles; ++i) {
          std::string moved;
          EXPECT_TRUE(moveFileToFreeName(file("src" + std::to_string(m) + "_" + std::to_string(i)),
                                         nameAt, MoveOptions(), moved))
              << lastError();
        }
      });
    }
    for (std::thread& t : movers) t.join();
    std::set<std::string> arrived;
    for (const std::string& name : namesIn(into)) arrived.insert(test::readFile(into + "/" + name));
    // 2 * 150 moved files plus the f that was there before.
    EXPECT_EQ(namesIn(into).size(), 2u * kFiles + 1) << across;
    // Every content is distinct, so equal sets show that no file was replaced or lost.
    EXPECT_EQ(arrived, contents) << across;
  }
  // A name taken by a folder or a link is passed over too; `moved` names the one used.
  std::filesystem::create_directory(file("taken"));
  // A dangling link still takes its name.
  std::filesystem::create_symlink("nowhere", file("taken_1"));
  test::writeFile(file("one"), "one");
  std::string moved;
  ASSERT_TRUE(moveFileToFreeName(
      file("one"), [&](int n) { return file("taken") + (n ? "_" + std::to_string(n) : ""); },
      MoveOptions(), moved));
  // taken and taken_1 are both in use, so taken_2 is the first free name.
  EXPECT_EQ(moved, file("taken_2"));
  EXPECT_EQ(test::readFile(moved), "one");
}

TEST_F(CrossDeviceTest, AFullFileSystemLeavesTheOldTarget) {
  // 8 MiB tmpfs: a 12 MiB copy runs out of room midway.
  test::writeFile(onMount("target"), "old");
  // 12 MiB cannot fit on the 8 MiB tmpfs, and running out of room is reported as kErrorDiskFull.
  test::writeFile(file("huge"), pattern(12 << 20));
  EXPECT_FALSE(copyFile(file("huge"), onMount("target")));
  EXPECT_EQ(lastError(), kErrorDiskFull);
  EXPECT_EQ(test::readFile(onMount("target")), "old");
  // The failed copy left no temporary on the mount.
  EXPECT_EQ(namesIn(mount_), (std::set<std::string>{"target"}));
}

}  // namespace
}  // namespace zt::os
