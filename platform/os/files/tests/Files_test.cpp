/*
 * Tests for the file helpers: stat results and error codes, existence checks, the read-only flag,
 * creating and removing folders, taking and opening a process's own files while refusing links,
 * FIFOs and folders, opens that do not block at a FIFO, moves that do not replace, folder
 * listings, and whether a file is open for writing. Results are checked through lastError codes
 * after each call. SetUp gives every test a five-byte "file.txt" holding "12345" and an empty
 * folder "sub", which most tables use. Injected faults and creation-time overrides are
 * process-wide and are cleared in TearDown.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstring>
#include <map>
#include <string>

#include "platform/os/files/FileWriting.h"
#include "platform/os/files/Files.h"
#include "platform/os/files/UniqueFd.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::os {
namespace {

// Gives 0 for a path that cannot be stat'ed, so a check against a real mode fails instead of
// reading an unset struct.
mode_t modeOf(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    test::writeFile(dir_.file("file.txt"), "12345");
    ASSERT_EQ(::mkdir(dir_.file("sub").c_str(), 0755), 0);
  }
  void TearDown() override {
    clearFaults();
    clearCreationTimeOverridesForTesting();
  }
  test::TempDir dir_;
};

TEST_F(FilesTest, StatReportsKindSizeAndTimes) {
  const std::string file = dir_.file("file.txt");
  // Access time first, then modification time, each as seconds and nanoseconds; flags 0 means a
  // link would be followed.
  const struct timespec times[2] = {{1000000000, 250000000}, {1100000000, 500}};
  ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);

  FileInfo info;
  ASSERT_TRUE(statPath(file, info));
  EXPECT_FALSE(info.isDirectory);
  EXPECT_FALSE(info.readOnly);
  EXPECT_EQ(info.size, 5u);
  EXPECT_EQ(info.lastAccess, (Timestamp{1000000000, 250000000}));
  // The 500 nanoseconds survive unrounded.
  EXPECT_EQ(info.lastWrite, (Timestamp{1100000000, 500}));
  // Either the real birth time (now, after the stamped times) or the last write.
  EXPECT_FALSE(info.creation < info.lastWrite);

  ASSERT_TRUE(statPath(dir_.file("sub"), info));
  EXPECT_TRUE(info.isDirectory);
}

// A missing last name in an existing folder gives kErrorFileNotFound; a missing folder at any
// depth, or a regular file used as a folder as in "file.txt/inner", gives kErrorPathNotFound.
TEST_F(FilesTest, StatFailuresCarryWindowsCodes) {
  static const struct {
    const char* name;
    uint32_t code;
  } kCases[] = {
      {"missing.txt", kErrorFileNotFound},       {"sub/missing.txt", kErrorFileNotFound},
      {"nodir/missing.txt", kErrorPathNotFound}, {"nodir/deeper/missing.txt", kErrorPathNotFound},
      {"file.txt/inner", kErrorPathNotFound},
  };
  for (const auto& c : kCases) {
    FileInfo info;
    // A failed stat must leave the output untouched, so 77 must survive each case.
    info.size = 77;
    // Reset so a code left by an earlier case cannot pass the check.
    setLastError(kErrorSuccess);
    EXPECT_FALSE(statPath(dir_.file(c.name), info)) << c.name;
    EXPECT_EQ(lastError(), c.code) << c.name;
    EXPECT_EQ(info.size, 77u) << c.name;
  }
}

TEST_F(FilesTest, StatHonoursInjectedFaults) {
  const std::string file = dir_.file("file.txt");
  // The trace below shows the form: the first stat passes, the next two fail with the sharing
  // code, the fourth passes again; so 2 counts failures and 1 counts calls passed over first.
  injectFault(FaultSite::Stat, kErrorSharingViolation, 2, 1);
  FileInfo info;
  EXPECT_TRUE(statPath(file, info));
  EXPECT_FALSE(statPath(file, info));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_FALSE(statPath(file, info));
  EXPECT_TRUE(statPath(file, info));
}

TEST_F(FilesTest, CreationTimeOverrideIsPerPath) {
  const std::string file = dir_.file("file.txt");
  // The override is by exact path: "sub" keeps its real value, and clearing the override brings
  // back the real value for the file.
  setCreationTimeOverrideForTesting(file, Timestamp{12345, 6});
  FileInfo info;
  ASSERT_TRUE(statPath(file, info));
  EXPECT_EQ(info.creation, (Timestamp{12345, 6}));
  ASSERT_TRUE(statPath(dir_.file("sub"), info));
  EXPECT_NE(info.creation, (Timestamp{12345, 6}));
  clearCreationTimeOverrideForTesting(file);
  ASSERT_TRUE(statPath(file, info));
  EXPECT_NE(info.creation, (Timestamp{12345, 6}));
}

TEST_F(FilesTest, ExistenceChecks) {
  static const struct {
    const char* name;
    bool exists, dir, file;
  } kCases[] = {
      {"file.txt", true, false, true},
      {"sub", true, true, false},
      {"sub/", true, true, false},
      {"missing", false, false, false},
  };
  // A trailing slash, as in "sub/", still names the folder; a missing name is none of the three.
  for (const auto& c : kCases) {
    const std::string p = dir_.file(c.name);
    EXPECT_EQ(pathExists(p), c.exists) << c.name;
    EXPECT_EQ(isDirectory(p), c.dir) << c.name;
    EXPECT_EQ(isRegularFile(p), c.file) << c.name;
  }
  EXPECT_FALSE(pathExists(""));
}

// Setting clears every write bit whatever the umask (0755 gives 0555); clearing adds write for
// each class that can read and whose write bit the umask leaves, keeping bits already there, so
// 0444 under 022 gives 0644, 0400 under 000 gives 0600, and 0440 under 077 gives 0640.
TEST_F(FilesTest, ReadOnlyWorksLikeTheAttribute) {
  static const struct {
    mode_t before;
    mode_t umask;
    bool readOnly;
    mode_t after;
  } kCases[] = {
      {0644, 022, true, 0444},  {0666, 002, true, 0444},  {0755, 022, true, 0555},
      {0444, 022, false, 0644}, {0444, 002, false, 0664}, {0444, 000, false, 0666},
      {0400, 000, false, 0600}, {0664, 022, false, 0664}, {0440, 077, false, 0640},
  };
  const std::string file = dir_.file("file.txt");
  // Each case sets its own umask, so the mask before the loop is saved and put back after it.
  const mode_t oldMask = ::umask(022);
  for (const auto& c : kCases) {
    ASSERT_EQ(::chmod(file.c_str(), c.before), 0);
    ::umask(c.umask);
    EXPECT_TRUE(setReadOnly(file, c.readOnly)) << std::oct << c.before;
    EXPECT_EQ(modeOf(file), c.after) << std::oct << c.before << " umask " << c.umask;
    FileInfo info;
    ASSERT_TRUE(statPath(file, info));
    // The stat flag must agree with what was just set.
    EXPECT_EQ(info.readOnly, c.readOnly) << std::oct << c.before;
  }
  ::umask(oldMask);
  EXPECT_FALSE(setReadOnly(dir_.file("missing"), true));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
}

TEST_F(FilesTest, CreateDirectory) {
  const std::string fresh = dir_.file("fresh");
  EXPECT_TRUE(createDirectory(fresh));
  EXPECT_TRUE(isDirectory(fresh));

  static const struct {
    const char* name;
    uint32_t code;
  } kCases[] = {
      {"fresh", kErrorAlreadyExists},
      {"file.txt", kErrorAlreadyExists},
      {"nodir/new", kErrorPathNotFound},
  };
  for (const auto& c : kCases) {
    // An existing folder and an existing file both give kErrorAlreadyExists; a missing parent
    // gives kErrorPathNotFound.
    EXPECT_FALSE(createDirectory(dir_.file(c.name))) << c.name;
    EXPECT_EQ(lastError(), c.code) << c.name;
  }

  injectFault(FaultSite::CreateDirectory, kErrorAccessDenied, 1);
  EXPECT_FALSE(createDirectory(dir_.file("blocked")));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  // The injected fault fails the call before anything is made.
  EXPECT_FALSE(pathExists(dir_.file("blocked")));
}

TEST_F(FilesTest, Remove) {
  test::writeFile(dir_.file("sub/inner.txt"), "x");
  // A non-empty folder gives kErrorDirNotEmpty, removing a folder as a file gives
  // kErrorAccessDenied, and a missing folder on the way gives kErrorPathNotFound.
  EXPECT_FALSE(removeDirectory(dir_.file("sub")));
  EXPECT_EQ(lastError(), kErrorDirNotEmpty);
  EXPECT_FALSE(removeDirectory(dir_.file("file.txt")));
  EXPECT_EQ(lastError(), kErrorDirectory);
  EXPECT_FALSE(removeFile(dir_.file("sub")));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
  EXPECT_FALSE(removeFile(dir_.file("missing")));
  EXPECT_EQ(lastError(), kErrorFileNotFound);
  EXPECT_FALSE(removeFile(dir_.file("nodir/missing")));
  EXPECT_EQ(lastError(), kErrorPathNotFound);

  injectFault(FaultSite::Remove, kErrorSharingViolation, 1);
  EXPECT_FALSE(removeFile(dir_.file("sub/inner.txt")));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  // The file stays after the injected fault, so the two calls below must still remove it, file
  // before folder.
  EXPECT_TRUE(pathExists(dir_.file("sub/inner.txt")));

  EXPECT_TRUE(removeFile(dir_.file("sub/inner.txt")));
  EXPECT_TRUE(removeDirectory(dir_.file("sub")));
  EXPECT_FALSE(pathExists(dir_.file("sub")));
}

// A name others publish a file under: only a regular file is read and
// removed; a link, FIFO, folder or device is neither followed, opened, waited
// for nor removed.
TEST_F(FilesTest, TakesOnlyARegularFileByItsOwnName) {
  test::writeFile(dir_.file("target.txt"), "target");
  ASSERT_EQ(0, ::symlink(dir_.file("target.txt").c_str(), dir_.file("link").c_str()));
  ASSERT_EQ(0, ::symlink(dir_.file("gone").c_str(), dir_.file("dangling").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir_.file("fifo").c_str(), 0600));
  // A socket stands for the other kinds (a device needs root to be made).
  const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
  ASSERT_GE(sock, 0);
  sockaddr_un address = {};
  address.sun_family = AF_UNIX;
  const std::string socketPath = dir_.file("socket");
  // The length must fit with room for the final zero, which the "= {}" already wrote.
  ASSERT_LT(socketPath.size(), sizeof address.sun_path);
  std::memcpy(address.sun_path, socketPath.c_str(), socketPath.size());
  ASSERT_EQ(0, ::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof address));
  ::close(sock);
  static const struct {
    const char* name;
    bool taken;
    uint32_t error;
    NameKind kind;
    bool stays;
  } kCases[] = {
      {"file.txt", true, kErrorSuccess, NameKind::kRegularFile, false},
      {"missing", false, kErrorFileNotFound, NameKind::kRegularFile, false},
      {"nodir/missing", false, kErrorPathNotFound, NameKind::kRegularFile, false},
      {"link", false, kErrorStoppedOnSymlink, NameKind::kSymbolicLink, true},
      {"dangling", false, kErrorStoppedOnSymlink, NameKind::kSymbolicLink, true},
      {"socket", false, kErrorAccessDenied, NameKind::kOther, true},
      {"fifo", false, kErrorAccessDenied, NameKind::kFifo, true},
      {"sub", false, kErrorAccessDenied, NameKind::kDirectory, true},
  };
  // out and kind start with set values so the checks show what the call writes: only the regular
  // file is read and removed; the others keep out unchanged and their name.
  for (const auto& c : kCases) {
    std::string out = "unchanged";
    NameKind kind = NameKind::kRegularFile;
    setLastError(kErrorSuccess);
    EXPECT_EQ(c.taken, takeRegularFile(dir_.file(c.name), out, kind)) << c.name;
    EXPECT_EQ(c.error, lastError()) << c.name;
    EXPECT_EQ(c.kind, kind) << c.name;
    EXPECT_EQ(c.taken ? "12345" : "unchanged", out) << c.name;
    bool isLink = false;
    uint64_t links = 0;
    // statName looks at the name without following it, so a link still counts as present even when
    // dangling.
    EXPECT_EQ(c.stays, statName(dir_.file(c.name), isLink, links)) << c.name;
  }
  // The link's target must be neither read nor removed.
  EXPECT_EQ("target", test::readFile(dir_.file("target.txt")));

  // A file that cannot be read stays for the next look.
  test::writeFile(dir_.file("again.txt"), "again");
  // One failed open leaves the file in place; the next take reads and removes it.
  injectFault(FaultSite::Open, kErrorSharingViolation, 1);
  std::string out;
  NameKind kind = NameKind::kOther;
  EXPECT_FALSE(takeRegularFile(dir_.file("again.txt"), out, kind));
  EXPECT_EQ(kErrorSharingViolation, lastError());
  EXPECT_TRUE(pathExists(dir_.file("again.txt")));
  EXPECT_TRUE(takeRegularFile(dir_.file("again.txt"), out, kind));
  EXPECT_EQ("again", out);
}

// The system's own files in a folder that another account may write into: what
// stands under such a name and is no regular file is never written through,
// read through or waited for, and its target stays as it was.
TEST_F(FilesTest, OwnFilesAreOnlyRegularFilesTakenByTheirOwnName) {
  test::writeFile(dir_.file("target.txt"), "target");
  ASSERT_EQ(0, ::symlink(dir_.file("target.txt").c_str(), dir_.file("link").c_str()));
  ASSERT_EQ(0, ::symlink(dir_.file("made").c_str(), dir_.file("dangling").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir_.file("fifo").c_str(), 0600));
  static const struct {
    const char* name;
    uint32_t error;
    NameKind kind;
  } kPlanted[] = {
      {"link", kErrorStoppedOnSymlink, NameKind::kSymbolicLink},
      {"dangling", kErrorStoppedOnSymlink, NameKind::kSymbolicLink},
      {"fifo", kErrorAccessDenied, NameKind::kFifo},
      {"sub", kErrorAccessDenied, NameKind::kDirectory},
  };
  // Every open mode, creating ones included, must refuse each planted name and report what stands
  // there.
  for (OwnFileOpen how : {OwnFileOpen::kAppend, OwnFileOpen::kReplace, OwnFileOpen::kCreateNew}) {
    for (const auto& c : kPlanted) {
      NameKind kind = NameKind::kRegularFile;
      EXPECT_EQ(-1, openOwnFile(dir_.file(c.name), 0600, how, kind).get()) << c.name;
      EXPECT_EQ(c.error, lastError()) << c.name;
      EXPECT_EQ(c.kind, kind) << c.name;
    }
  }
  std::string out = "unchanged";
  for (const auto& c : kPlanted) {
    NameKind kind = NameKind::kRegularFile;
    EXPECT_FALSE(readOwnFile(dir_.file(c.name), out, kind)) << c.name;
    EXPECT_EQ(c.error, lastError()) << c.name;
    EXPECT_EQ(c.kind, kind) << c.name;
  }
  EXPECT_EQ("unchanged", out);
  EXPECT_EQ("target", test::readFile(dir_.file("target.txt")));
  // Creating through the dangling link would have made "made".
  EXPECT_FALSE(pathExists(dir_.file("made"))) << "a dangling link made its target";

  // A FIFO with a reader opens for writing; it is still no file to write.
  const int reader = ::open(dir_.file("fifo").c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  NameKind kind = NameKind::kRegularFile;
  EXPECT_EQ(-1, openOwnFile(dir_.file("fifo"), 0600, OwnFileOpen::kAppend, kind).get());
  EXPECT_EQ(NameKind::kFifo, kind);
  ::close(reader);
}

TEST_F(FilesTest, OwnFilesAreMadeWithTheirBitsAndWrittenAsAsked) {
  // Umask 077 would strip the group's read from 0640; the file must still get exactly 0640.
  const mode_t saved = ::umask(077);
  const std::string path = dir_.file("own.log");
  NameKind kind = NameKind::kOther;
  static const struct {
    OwnFileOpen how;
    const char* text;
    const char* content;
  } kSteps[] = {
      {OwnFileOpen::kAppend, "a", "a"},
      {OwnFileOpen::kAppend, "b", "ab"},
      {OwnFileOpen::kReplace, "c", "c"},
  };
  // Two appends give "ab", then replace empties the file and leaves "c".
  for (const auto& step : kSteps) {
    UniqueFd fd(openOwnFile(path, 0640, step.how, kind));
    ASSERT_TRUE(fd.valid()) << step.text;
    EXPECT_EQ(NameKind::kRegularFile, kind);
    ASSERT_TRUE(writeAll(fd.get(), step.text, 1));
    // Closed before reading back, so the next step opens afresh.
    fd.reset();
    EXPECT_EQ(step.content, test::readFile(path)) << step.text;
    // Bits that the umask would have taken; the file keeps them.
    EXPECT_EQ(0640u, modeOf(path)) << step.text;
  }
  ::umask(saved);
  EXPECT_EQ(-1, openOwnFile(path, 0640, OwnFileOpen::kCreateNew, kind).get());
  // An existing own file gives kErrorFileExists, not the kErrorAlreadyExists other calls use, and
  // its kind is still reported.
  EXPECT_EQ(kErrorFileExists, lastError());
  EXPECT_EQ(NameKind::kRegularFile, kind);
  std::string out;
  EXPECT_TRUE(readOwnFile(path, out, kind));
  EXPECT_EQ("c", out);
  // The descriptor waits as a plain one would: O_NONBLOCK is gone.
  UniqueFd fd(openOwnFile(path, 0640, OwnFileOpen::kAppend, kind));
  ASSERT_TRUE(fd.valid());
  // Checked on the descriptor's status flags.
  EXPECT_EQ(0, ::fcntl(fd.get(), F_GETFL) & O_NONBLOCK);
}

// In a held folder: the file is made where the folder is, whatever its name
// leads to meanwhile, and planted names are refused as by name.
TEST_F(FilesTest, OwnFilesInAnOpenFolderStayInThatFolder) {
  UniqueFd folder(openFolder(dir_.file("sub")));
  ASSERT_TRUE(folder.valid());
  // The held folder is renamed to "moved" and a fresh "sub" takes its old name, so a create by
  // name would land in the wrong place.
  ASSERT_EQ(0, ::rename(dir_.file("sub").c_str(), dir_.file("moved").c_str()));
  ASSERT_EQ(0, ::mkdir(dir_.file("sub").c_str(), 0755));
  NameKind kind = NameKind::kOther;
  UniqueFd fd(openOwnFileIn(folder.get(), "own.csv", 0640, OwnFileOpen::kCreateNew, kind));
  ASSERT_TRUE(fd.valid()) << lastError();
  ASSERT_TRUE(writeAll(fd.get(), "x", 1));
  fd.reset();
  EXPECT_EQ("x", test::readFile(dir_.file("moved/own.csv")));
  EXPECT_FALSE(pathExists(dir_.file("sub/own.csv")));
  EXPECT_EQ(0640u, modeOf(dir_.file("moved/own.csv")));
  // A second kCreateNew of the same name through the folder fails.
  EXPECT_EQ(-1, openOwnFileIn(folder.get(), "own.csv", 0640, OwnFileOpen::kCreateNew, kind).get());
  EXPECT_EQ(kErrorFileExists, lastError());

  ASSERT_EQ(0, ::symlink(dir_.file("made").c_str(), dir_.file("moved/dangling").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir_.file("moved/fifo").c_str(), 0600));
  for (const char* name : {"dangling", "fifo"}) {
    for (OwnFileOpen how : {OwnFileOpen::kAppend, OwnFileOpen::kCreateNew}) {
      EXPECT_EQ(-1, openOwnFileIn(folder.get(), name, 0600, how, kind).get()) << name;
      // Both modes refuse the dangling link and the FIFO and report a kind other than a regular
      // file.
      EXPECT_NE(NameKind::kRegularFile, kind) << name;
    }
  }
  EXPECT_FALSE(pathExists(dir_.file("made"))) << "a dangling link made its target";
  // Each name is refused alike for writing and for reading, with kErrorInvalidName.
  for (const char* name : {"", ".", "..", "a/b"}) {
    EXPECT_EQ(-1, openOwnFileIn(folder.get(), name, 0600, OwnFileOpen::kAppend, kind).get())
        << name;
    EXPECT_EQ(kErrorInvalidName, lastError()) << name;
    EXPECT_FALSE(openOwnFileForReadingIn(folder.get(), name, kind).valid()) << name;
    EXPECT_EQ(kErrorInvalidName, lastError()) << name;
  }

  // Read in the same folder, by the same rules.
  fd = openOwnFileForReadingIn(folder.get(), "own.csv", kind);
  ASSERT_TRUE(fd.valid()) << lastError();
  char byte = 0;
  EXPECT_EQ(1, ::read(fd.get(), &byte, 1));
  EXPECT_EQ('x', byte);
  test::writeFile(dir_.file("target.txt"), "target");
  ASSERT_EQ(0, ::symlink(dir_.file("target.txt").c_str(), dir_.file("moved/link").c_str()));
  static const struct {
    const char* name;
    uint32_t error;
    NameKind kind;
  } kPlanted[] = {
      {"link", kErrorStoppedOnSymlink, NameKind::kSymbolicLink},
      {"dangling", kErrorStoppedOnSymlink, NameKind::kSymbolicLink},
      {"fifo", kErrorAccessDenied, NameKind::kFifo},
      {"missing", kErrorFileNotFound, NameKind::kRegularFile},
  };
  // A missing name gives kErrorFileNotFound and reports kRegularFile as its kind.
  for (const auto& c : kPlanted) {
    EXPECT_FALSE(openOwnFileForReadingIn(folder.get(), c.name, kind).valid()) << c.name;
    EXPECT_EQ(c.error, lastError()) << c.name;
    EXPECT_EQ(c.kind, kind) << c.name;
  }
}

// What SQLite's journals need: a planted name cleared (the link itself, never
// its target), and an open that cannot be held at a FIFO.
TEST_F(FilesTest, NamesThatAreNoFilesAreClearedAndNeverWaitedFor) {
  test::writeFile(dir_.file("target.txt"), "target");
  ASSERT_EQ(0, ::symlink(dir_.file("target.txt").c_str(), dir_.file("link").c_str()));
  ASSERT_EQ(0, ::mkfifo(dir_.file("fifo").c_str(), 0600));
  // errno is cleared first so a stale ENXIO cannot pass; every mode, creating or not, gets ENXIO
  // instead of waiting for the other end.
  for (int flags : {O_RDONLY, O_RDWR, O_RDWR | O_CREAT}) {
    errno = 0;
    EXPECT_EQ(-1, openNeverWaiting(dir_.file("fifo").c_str(), flags, 0600)) << flags;
    EXPECT_EQ(ENXIO, errno) << flags;
  }
  const int fd = openNeverWaiting(dir_.file("file.txt").c_str(), O_RDWR, 0);
  ASSERT_GE(fd, 0);
  // A regular file still opens, and the descriptor returned is not left non-blocking.
  EXPECT_EQ(0, ::fcntl(fd, F_GETFL) & O_NONBLOCK);
  ::close(fd);

  static const struct {
    const char* name;
    bool removed;
    NameKind kind;
  } kCases[] = {
      {"link", true, NameKind::kSymbolicLink},     {"fifo", true, NameKind::kFifo},
      {"file.txt", false, NameKind::kRegularFile}, {"sub", false, NameKind::kDirectory},
      {"missing", false, NameKind::kRegularFile},
  };
  // Only the link and the FIFO are removed; a file, a folder or a missing name stays and returns
  // false, and a missing name reports kRegularFile.
  for (const auto& c : kCases) {
    NameKind kind = NameKind::kOther;
    EXPECT_EQ(c.removed, removeUnlessRegular(dir_.file(c.name), kind)) << c.name;
    EXPECT_EQ(c.kind, kind) << c.name;
    bool isLink = false;
    uint64_t links = 0;
    // The name should still stand unless it was removed or never existed.
    EXPECT_EQ(!c.removed && std::string(c.name) != "missing",
              statName(dir_.file(c.name), isLink, links))
        << c.name;
  }
  // Removing the link removed only the link.
  EXPECT_EQ("target", test::readFile(dir_.file("target.txt")));
}

TEST_F(FilesTest, MoveNeverReplaces) {
  test::writeFile(dir_.file("other.txt"), "other");
  static const struct {
    const char* from;
    const char* to;
    uint32_t code;  // kErrorSuccess: moved
  } kCases[] = {
      {"file.txt", "other.txt", kErrorAlreadyExists},
      {"file.txt", "sub", kErrorAlreadyExists},
      {"missing.txt", "new.txt", kErrorFileNotFound},
      {"file.txt", "nodir/new.txt", kErrorPathNotFound},
      {"file.txt", "sub/moved.txt", kErrorSuccess},
  };
  // The cases run in order: the moving case comes last, since the earlier ones need "file.txt"
  // where it was.
  for (const auto& c : kCases) {
    const std::string from = dir_.file(c.from), to = dir_.file(c.to);
    // Read first, so a failed move can be shown to leave the target exactly as it was.
    const std::string before = test::readFile(to);
    const bool moved = moveFileNoReplace(from, to);
    EXPECT_EQ(moved, c.code == kErrorSuccess) << c.to;
    if (moved) {
      EXPECT_FALSE(pathExists(from)) << c.to;
      EXPECT_EQ(test::readFile(to), "12345") << c.to;
    } else {
      EXPECT_EQ(lastError(), c.code) << c.to;
      EXPECT_EQ(test::readFile(to), before) << c.to;
    }
  }

  // The injected rename fault leaves the source in place.
  injectFault(FaultSite::Rename, kErrorSharingViolation, 1);
  EXPECT_FALSE(moveFileNoReplace(dir_.file("other.txt"), dir_.file("new.txt")));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  EXPECT_TRUE(pathExists(dir_.file("other.txt")));
  EXPECT_TRUE(syncDirectory(dir_.path().string()));
  // Syncing a missing folder fails.
  EXPECT_FALSE(syncDirectory(dir_.file("nodir")));
}

TEST_F(FilesTest, ReadDirectoryListsSortedEntriesWithTheirKinds) {
  test::writeFile(dir_.file("b.txt"), "bb");
  test::writeFile(dir_.file("A.txt"), "a");
  test::writeFile(dir_.file("_x"), "");
  ASSERT_EQ(::symlink("sub", dir_.file("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("b.txt", dir_.file("linkfile").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir_.file("dangling").c_str()), 0);

  std::vector<DirectoryEntry> entries;
  // The expected order fits names compared with letters upper-cased: "_x" comes after "sub"
  // because '_' sorts after 'Z'.
  ASSERT_TRUE(readDirectory(dir_.path().string(), entries));
  static const struct {
    const char* name;
    bool isDirectory;
    bool isLink;
    uint64_t size;
  } kExpected[] = {
      {"A.txt", false, false, 1},    {"b.txt", false, false, 2}, {"dangling", false, true, 4},
      {"file.txt", false, false, 5}, {"linkdir", true, true, 0}, {"linkfile", false, true, 2},
      {"sub", true, false, 0},       {"_x", false, false, 0},
  };
  // Links are reported as links, but kind and size come from what they lead to ("linkfile" has
  // b.txt's 2 bytes, "linkdir" is a folder); a dangling link gives its own size, 4, the length of
  // "gone"; folders give 0.
  ASSERT_EQ(entries.size(), std::size(kExpected));
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& c = kExpected[i];
    EXPECT_EQ(entries[i].name, c.name) << i;
    EXPECT_EQ(entries[i].info.isDirectory, c.isDirectory) << c.name;
    EXPECT_EQ(entries[i].isSymbolicLink, c.isLink) << c.name;
    EXPECT_EQ(entries[i].info.size, c.size) << c.name;
  }

  EXPECT_FALSE(readDirectory(dir_.file("missing"), entries));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  // Listing a regular file gives kErrorDirectory; the injected open fault gives
  // kErrorAccessDenied.
  EXPECT_FALSE(readDirectory(dir_.file("file.txt"), entries));
  EXPECT_EQ(lastError(), kErrorDirectory);
  injectFault(FaultSite::Open, kErrorAccessDenied, 1);
  EXPECT_FALSE(readDirectory(dir_.file("sub"), entries));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
}

// The listing's own kinds (a link is a link), attributes read by name from
// the open folder with links followed, and the failures readDirectory has.
TEST_F(FilesTest, FolderListingGivesKindsAndReadsAttributesOnRequest) {
  test::writeFile(dir_.file("b.txt"), "bb");
  ASSERT_EQ(::symlink("sub", dir_.file("linkdir").c_str()), 0);
  ASSERT_EQ(::symlink("gone", dir_.file("dangling").c_str()), 0);
  FolderListing listing;
  ASSERT_TRUE(listing.open(dir_.path().string()));
  std::map<std::string, std::pair<bool, bool>> kinds;
  // Kinds come from the listing itself, so "linkdir" shows as a link and not as a folder.
  for (ListedEntry e; listing.next(e);) kinds[e.name] = {e.isDirectory, e.isSymbolicLink};
  const std::map<std::string, std::pair<bool, bool>> expected = {
      {"b.txt", {false, false}},  {"dangling", {false, true}}, {"file.txt", {false, false}},
      {"linkdir", {false, true}}, {"sub", {true, false}},
  };
  EXPECT_EQ(kinds, expected);
  FileInfo info;
  ASSERT_TRUE(listing.stat("b.txt", info));
  EXPECT_EQ(info.size, 2u);
  // stat reads by name and follows links: "linkdir" is a folder, and the dangling link fails with
  // kErrorFileNotFound.
  ASSERT_TRUE(listing.stat("linkdir", info));
  EXPECT_TRUE(info.isDirectory);
  EXPECT_FALSE(listing.stat("dangling", info));
  EXPECT_EQ(lastError(), kErrorFileNotFound);

  EXPECT_FALSE(listing.open(dir_.file("missing")));
  EXPECT_EQ(lastError(), kErrorPathNotFound);
  ListedEntry e;
  // After a failed open, next gives nothing.
  EXPECT_FALSE(listing.next(e));
  EXPECT_FALSE(listing.open(dir_.file("file.txt")));
  EXPECT_EQ(lastError(), kErrorDirectory);
  injectFault(FaultSite::Open, kErrorAccessDenied, 1);
  EXPECT_FALSE(listing.open(dir_.file("sub")));
  EXPECT_EQ(lastError(), kErrorAccessDenied);
}

// Told by the system whoever writes; a reader, a closed writer, a folder, a
// FIFO or a missing file is not writing.
TEST_F(FilesTest, TellsAFileOpenForWriting) {
  const std::string file = dir_.file("f");
  test::writeFile(file, "x");
  EXPECT_FALSE(isOpenForWriting(file));
  const int reader = ::open(file.c_str(), O_RDONLY);
  // A reader alone does not count.
  EXPECT_FALSE(isOpenForWriting(file));
  const int writer = ::open(file.c_str(), O_WRONLY | O_APPEND);
  EXPECT_TRUE(isOpenForWriting(file));
  // A second name of it is the same file.
  ::link(file.c_str(), dir_.file("g").c_str());
  // The hard link names the same file, so it is seen as open for writing through either name.
  EXPECT_TRUE(isOpenForWriting(dir_.file("g")));
  ::close(writer);
  EXPECT_FALSE(isOpenForWriting(file));
  ::close(reader);
  // A folder, a FIFO and a missing name are never reported as written.
  EXPECT_FALSE(isOpenForWriting(dir_.path().string()));
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  EXPECT_FALSE(isOpenForWriting(dir_.file("fifo")));
  EXPECT_FALSE(isOpenForWriting(dir_.file("missing")));
}

TEST_F(FilesTest, StatOfAnOpenFileIsWhatIsOpenNotWhatTheNameIsNow) {
  const std::string file = dir_.file("file.txt");
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  FileInfo named;
  ASSERT_TRUE(statPath(file, named));
  EXPECT_EQ(named.permissions, 0640u);
  const UniqueFd fd(openFileForReading(file));
  ASSERT_TRUE(fd.valid());
  // Another file renamed over the name after the open.
  test::writeFile(dir_.file("other"), "longer content");
  // The rename swaps a different file in under the name while the descriptor still holds the first
  // one.
  ASSERT_EQ(::rename(dir_.file("other").c_str(), file.c_str()), 0);

  FileInfo open;
  ASSERT_TRUE(statOpenFile(fd.get(), open));
  // The descriptor still gives the first file: 5 bytes, its inode and 0640, not the 14 bytes now
  // under the name.
  EXPECT_EQ(open.size, 5u);
  EXPECT_EQ(open.inode, named.inode);
  EXPECT_EQ(open.permissions, 0640u);
  EXPECT_FALSE(open.isDirectory);
  const UniqueFd folder(::open(dir_.file("sub").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(statOpenFile(folder.get(), open));
  EXPECT_TRUE(open.isDirectory);
  setLastError(kErrorSuccess);
  // A descriptor of -1 fails and sets an error code.
  EXPECT_FALSE(statOpenFile(-1, open));
  EXPECT_NE(lastError(), kErrorSuccess);
}

TEST_F(FilesTest, OpensForReadingFollowingLinksOrTheNameItself) {
  ASSERT_EQ(::symlink(dir_.file("file.txt").c_str(), dir_.file("link").c_str()), 0);
  ASSERT_EQ(::mkfifo(dir_.file("fifo").c_str(), 0600), 0);
  static const struct {
    const char* name;
    bool followed;   // openFileForReading, else openNotFollowed
    uint32_t error;  // kErrorSuccess: opened
  } kCases[] = {
      {"file.txt", true, kErrorSuccess},
      {"link", true, kErrorSuccess},
      {"missing", true, kErrorFileNotFound},
      {"nofolder/x", true, kErrorPathNotFound},
      {"file.txt", false, kErrorSuccess},
      {"link", false, kErrorStoppedOnSymlink},
      // A FIFO with no writer is opened without waiting for one.
      {"fifo", false, kErrorSuccess},
      {"missing", false, kErrorFileNotFound},
  };
  // Following opens go through the link to file.txt; openNotFollowed stops at the link with
  // kErrorStoppedOnSymlink but opens the FIFO at once.
  for (const auto& c : kCases) {
    const std::string path = dir_.file(c.name);
    setLastError(kErrorSuccess);
    const UniqueFd fd(c.followed ? openFileForReading(path) : openNotFollowed(path));
    EXPECT_EQ(fd.valid(), c.error == kErrorSuccess) << c.name << " " << c.followed;
    EXPECT_EQ(lastError(), c.error) << c.name << " " << c.followed;
    // The FIFO has no writer and so no data, so only the opened files are read.
    if (!fd.valid() || std::string(c.name) == "fifo") continue;
    char buffer[8];
    size_t got = 0;
    // Up to 8 bytes are asked for; all 5 of "12345" must arrive.
    ASSERT_TRUE(readSome(fd.get(), buffer, sizeof buffer, got)) << c.name;
    EXPECT_EQ("12345", std::string(buffer, got)) << c.name;
  }
}

}  // namespace
}  // namespace zt::os
