#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdio.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/files/FileOperations.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TaskTree.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

std::string hex(const std::string& bytes) {
  std::string out;
  static const char kDigits[] = "0123456789abcdef";
  for (const unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

class ZipEngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(0, createDatabase(tree_.task().c_str()));
    closeDatabase();
    ASSERT_EQ(0, openDatabase(tree_.task().c_str()));
    enableMessages(1, 0);
    ASSERT_GT(newRun(), 0);
    ASSERT_GT(newEvent("FN", "/in/a.txt", ""), 0);
    writeFile(in("a.txt"), "alpha\n");
    writeFile(in("b.bin"), std::string("\x00\x01\xff", 3) + std::string(5000, 'b'));
    writeFile(in("lug.txt"), "luggage\n");
    char drain[2000];
    getLastZipMessage(drain);
  }
  void TearDown() override {
    disableDebugMessages();
    endRun();
    closeDatabase();
  }

  std::string in(const std::string& name) const { return (tree_.cfg() / "in" / name).string(); }
  std::string out(const std::string& name) const { return (tree_.cfg() / "out" / name).string(); }

  int zip(const std::vector<std::string>& files, const char* prefix, const std::string& zipPath,
          bool append = false, const char* password = nullptr, int encryption = -1,
          const std::vector<std::string>& luggage = {}) {
    if (zipPath.find('/') != std::string::npos) {
      fs::create_directories(fs::path(zipPath).parent_path());
    }
    test::Texts f(files), l(luggage);
    return implementCkZip(nullptr, password, encryption, &f.array, prefix, &l.array, append ? 1 : 0,
                          zipPath.c_str());
  }

  std::string lastZipMessage() {
    char buf[2000];
    getLastZipMessage(buf);
    return buf;
  }

  // Every annotation of the run and its events, "<level letter> <text>".
  std::string annotations() {
    pingTransaction();
    return test::sqliteQuery(tree_.database(), "select lvl || ' ' || message from " +
                                                   test::wholeNotes("ZTRUNMSG") +
                                                   " union all select lvl || ' ' || message from " +
                                                   test::wholeNotes("ZTANNOT"));
  }

  test::TaskTree tree_;
};

TEST_F(ZipEngineTest, NewArchiveHoldsFilesUnderThePrefixAndLuggageAtTheRoot) {
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("a.txt"), in("b.bin")}, "docs", z, false, nullptr, -1, {in("lug.txt")}));
  EXPECT_EQ((std::vector<std::string>{"docs/a.txt", "docs/b.bin", "lug.txt"}),
            test::zipEntryNames(z));
  EXPECT_EQ(0, test::unzipTest(z).exitCode);
  EXPECT_EQ("alpha\n", test::unzipEntry(z, "docs/a.txt"));
  EXPECT_EQ(readFile(in("b.bin")), test::unzipEntry(z, "docs/b.bin"));
  const std::string notes = annotations();
  EXPECT_NE(std::string::npos, notes.find("I Creating new zip: " + z)) << notes;
  EXPECT_NE(std::string::npos, notes.find("D 100%")) << notes;
  struct stat st;
  ASSERT_EQ(0, ::stat(z.c_str(), &st));
  EXPECT_EQ(0u, st.st_mode & 0007) << std::oct << st.st_mode;
}

TEST_F(ZipEngineTest, PasswordsAsThePeersReadThem) {
  static const struct {
    const char* password;
    int encryption;
    bool protectedZip;
    const char* method;  // as 7z names it
  } kCases[] = {
      {"s3cret!pw", 0, true, "ZipCrypto"},
      {"s3cret!pw", 1, true, "AES-128"},
      {"s3cret!pw", 2, true, "AES-256"},
      {"s3cret!pw", -1, false, ""},
      {"", 2, false, ""},
  };
  int n = 0;
  for (const auto& c : kCases) {
    const std::string z = out("p" + std::to_string(n++) + ".zip");
    SCOPED_TRACE(testing::Message() << c.encryption << " '" << c.password << "'");
    ASSERT_EQ(0, zip({in("a.txt")}, "", z, false, c.password, c.encryption));
    if (!c.protectedZip) {
      EXPECT_EQ(0, test::unzipTest(z).exitCode);
      EXPECT_EQ("alpha\n", test::unzipEntry(z, "a.txt"));
      continue;
    }
    EXPECT_NE(0, test::sevenZipTest(z, "wrong").exitCode);
    const test::ToolResult seven = test::sevenZipTest(z, c.password);
    EXPECT_EQ(0, seven.exitCode) << seven.output;
    const test::ToolResult listing = test::runTool({"7z", "l", "-slt", z});
    EXPECT_NE(std::string::npos, listing.output.find(c.method)) << listing.output;
    if (std::string(c.method) == "ZipCrypto") {
      // Classic protection is what every unzip reads.
      EXPECT_EQ(0, test::unzipTest(z, c.password).exitCode);
      const test::ToolResult py = test::runTool(
          {"python3", "-c",
           "import sys, zipfile\n"
           "print(zipfile.ZipFile(sys.argv[1]).read('a.txt', pwd=sys.argv[2].encode()).decode(),"
           " end='')",
           z, c.password});
      EXPECT_EQ("alpha\n", py.output);
    }
  }
  const std::string notes = annotations();
  EXPECT_NE(std::string::npos, notes.find("I Using password")) << notes;
  EXPECT_EQ(std::string::npos, notes.find("s3cret")) << notes;
}

// Names that differ in case are two files on Linux: only the entry of
// exactly the file's name is replaced, the others keep their data.
TEST_F(ZipEngineTest, AppendReplacesOnlyTheEntryOfExactlyItsNameAndAddsNoLuggage) {
  const std::string z = out("x.zip");
  test::craftZip(z, {{"Docs/A.TXT", "upper", "", 0644},
                     {"docs/a.txt", "old", "", 0644},
                     {"docs/keep.txt", "keep", "", 0644},
                     {"lug.txt", "old luggage", "", 0644}});
  ASSERT_EQ(0, zip({in("a.txt"), in("b.bin")}, "docs", z, true, nullptr, -1, {in("lug.txt")}));
  EXPECT_EQ((std::vector<std::string>{"Docs/A.TXT", "docs/keep.txt", "lug.txt", "docs/a.txt",
                                      "docs/b.bin"}),
            test::zipEntryNames(z));
  EXPECT_EQ("alpha\n", test::unzipEntry(z, "docs/a.txt"));
  EXPECT_EQ("upper", test::unzipEntry(z, "Docs/A.TXT"));
  EXPECT_EQ("old luggage", test::unzipEntry(z, "lug.txt"));
  EXPECT_FALSE(fs::exists(out("x.oldzip")));
  const std::string notes = annotations();
  EXPECT_NE(std::string::npos, notes.find("I Open existing zip")) << notes;
  EXPECT_NE(std::string::npos, notes.find("D Searching existing zip for file docs/b.bin")) << notes;
  EXPECT_NE(std::string::npos, notes.find("I Replacing older version of file in zip")) << notes;

  // A name that differs only in case is added beside the entry.
  writeFile(in("A.txt"), "capital");
  ASSERT_EQ(0, zip({in("A.txt")}, "docs", z, true));
  EXPECT_EQ((std::vector<std::string>{"Docs/A.TXT", "docs/keep.txt", "lug.txt", "docs/a.txt",
                                      "docs/b.bin", "docs/A.txt"}),
            test::zipEntryNames(z));
  EXPECT_EQ("alpha\n", test::unzipEntry(z, "docs/a.txt"));
  EXPECT_EQ("capital", test::unzipEntry(z, "docs/A.txt"));
  EXPECT_EQ("upper", test::unzipEntry(z, "Docs/A.TXT"));
}

// A Linux name may be any bytes: one that is no UTF-8 is stored as it is,
// without the UTF-8 flag, and found again when it is added once more. A
// UTF-8 name keeps the flag.
TEST_F(ZipEngineTest, NamesThatAreNoUtf8AreStoredAsTheirBytes) {
  const std::string bad = "caf\xe9 \xff.txt";
  writeFile(in(bad), "latin");
  writeFile(in("caf\xc3\xa9.txt"), "utf8");
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in(bad), in("caf\xc3\xa9.txt")}, "d", z)) << lastZipMessage();
  ASSERT_EQ(0, zip({in(bad)}, "d", z, true)) << lastZipMessage();
  const test::ToolResult py = test::runTool(
      {"python3", "-c",
       "import sys, zipfile\n"
       "for i in zipfile.ZipFile(sys.argv[1]).infolist():\n"
       "  raw = i.filename.encode('utf-8' if i.flag_bits & 0x800 else 'cp437')\n"
       "  print(i.flag_bits & 0x800, raw.hex(), zipfile.ZipFile(sys.argv[1]).read(i).decode())",
       z});
  EXPECT_EQ(0, py.exitCode) << py.output;
  EXPECT_EQ("2048 " + hex("d/caf\xc3\xa9.txt") + " utf8\n0 " + hex("d/" + bad) + " latin\n",
            py.output);
}

// No entry name holds a ".." level under either separator, whoever calls.
TEST_F(ZipEngineTest, RefusesEntryNamesWithAParentLevel) {
  writeFile(in("..\\b.txt"), "b");
  const std::string z = out("x.zip");
  static const struct {
    const char* prefix;
    const char* file;
    const char* entry;
  } kCases[] = {{"x/..", "a.txt", "x/../a.txt"},
                {"..\\x", "a.txt", "..\\x/a.txt"},
                {"", "..\\b.txt", "..\\b.txt"}};
  for (const auto& c : kCases) {
    writeFile(z, "not a zip");
    EXPECT_EQ(-1, zip({in("a.txt"), in(c.file)}, c.prefix, z)) << c.entry;
    EXPECT_EQ(std::string("onefile Entry name with \"..\": ") + c.entry, lastZipMessage());
    EXPECT_EQ("not a zip", readFile(z));
  }
}

// An archive named without its folder lies in the current one.
TEST_F(ZipEngineTest, AnArchiveNamedWithoutItsFolder) {
  fs::create_directories(out(""));
  const fs::path before = fs::current_path();
  fs::current_path(out(""));
  const int made = zip({in("a.txt")}, "", "z1.zip");
  const int added = zip({in("b.bin")}, "", "z1.zip", true);
  const int replaced = zip({in("lug.txt")}, "", "z1.zip");
  fs::current_path(before);
  ASSERT_EQ(0, made);
  EXPECT_EQ(0, added) << lastZipMessage();
  EXPECT_EQ(0, replaced) << lastZipMessage();
  EXPECT_EQ((std::vector<std::string>{"lug.txt"}), test::zipEntryNames(out("z1.zip")));
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.bin"}), test::zipEntryNames(out("z1.oldzip")));
}

TEST_F(ZipEngineTest, ANewArchiveKeepsTheOldOneUnlessTheTaskSaysNo) {
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("a.txt")}, "", z));
  const std::string first = readFile(z);
  ASSERT_EQ(0, zip({in("b.bin")}, "", z));
  EXPECT_EQ(first, readFile(out("x.oldzip")));
  EXPECT_EQ((std::vector<std::string>{"b.bin"}), test::zipEntryNames(z));

  writeFile(tree_.cfg() / tree_.task() / "no.oldzip", "");
  ASSERT_EQ(0, zip({in("lug.txt")}, "", z));
  EXPECT_EQ(first, readFile(out("x.oldzip")));  // not the archive just replaced
  EXPECT_EQ((std::vector<std::string>{"lug.txt"}), test::zipEntryNames(z));
  for (const auto& e : fs::directory_iterator(tree_.cfg() / "out")) {
    EXPECT_EQ(std::string::npos, e.path().string().find(".ztpart")) << e.path();
  }
}

TEST_F(ZipEngineTest, AFailedWriteKeepsTheArchiveAndItsOldCopy) {
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("a.txt")}, "", z));
  ASSERT_EQ(0, zip({in("b.bin")}, "", z));
  const std::string current = readFile(z), old = readFile(out("x.oldzip"));
  // Reading this file fails in the middle of writing the archive.
  EXPECT_EQ(-1, zip({in("lug.txt"), "/proc/self/mem"}, "", z));
  EXPECT_EQ(current, readFile(z));
  EXPECT_EQ(old, readFile(out("x.oldzip")));
  const std::string message = lastZipMessage();
  EXPECT_EQ(0u, message.rfind("write ", 0)) << message;
  EXPECT_EQ("", lastZipMessage());
  EXPECT_NE(std::string::npos, annotations().find("E " + message));
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(tree_.cfg() / "out")) {
    left.push_back(e.path().filename().string());
  }
  std::sort(left.begin(), left.end());
  EXPECT_EQ((std::vector<std::string>{"x.oldzip", "x.zip"}), left);
}

// A writer killed while it replaces an archive leaves the archive and its old
// copy as they were, and nothing beside them that the next start's sweep does
// not clear: a task watching the folder would take any other name for a file.
TEST_F(ZipEngineTest, AWriterKilledMidWayLeavesOnlyWhatTheSweepClears) {
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("a.txt")}, "", z));
  ASSERT_EQ(0, zip({in("b.bin")}, "", z));
  const std::string current = readFile(z), old = readFile(out("x.oldzip"));
  std::string big(32 << 20, '\0');
  uint64_t seed = 7;
  for (char& c : big) c = static_cast<char>((seed = seed * 6364136223846793005u + 1) >> 56);
  writeFile(in("big.bin"), big);
  // The child has no history: the parent's connection is not shared with it.
  endRun();
  closeDatabase();
  const auto names = [&] {
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(tree_.cfg() / "out")) {
      left.push_back(e.path().filename().string());
    }
    std::sort(left.begin(), left.end());
    return left;
  };
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    test::Texts f({in("big.bin")}), l({});
    _exit(implementCkZip(nullptr, nullptr, -1, &f.array, "", &l.array, 0, z.c_str()));
  }
  // Killed once the write has begun.
  EXPECT_TRUE(test::eventually([&] { return names().size() > 2; }));
  ::kill(child, SIGKILL);
  int status = 0;
  ASSERT_EQ(child, ::waitpid(child, &status, 0));
  EXPECT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(current, readFile(z));
  EXPECT_EQ(old, readFile(out("x.oldzip")));
  os::removeStaleTemporaries((tree_.cfg() / "out").string(), false);
  EXPECT_EQ((std::vector<std::string>{"x.oldzip", "x.zip"}), names());
}

// The name given is read by the link rule: a link passes when root made it or
// when its owner owns what it leads to; another account's link to a file that
// account could not read fails the file, and is left out as luggage.
TEST_F(ZipEngineTest, ANameThatIsALinkIsReadByTheLinkRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  const std::string nobodys = in("nobodys.txt");
  writeFile(nobodys, "nobody's own");
  ASSERT_EQ(0, ::chown(nobodys.c_str(), 65534, 65534));
  fs::create_symlink(in("a.txt"), in("rootlink.txt"));
  test::plantLinkOfAnotherOwner(nobodys, in("ownlink.txt"));
  test::plantLinkOfAnotherOwner(in("a.txt"), in("planted.txt"));

  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("rootlink.txt"), in("ownlink.txt")}, "", z, false, nullptr, -1,
                   {in("planted.txt"), in("lug.txt")}));
  EXPECT_EQ((std::vector<std::string>{"rootlink.txt", "ownlink.txt", "lug.txt"}),
            test::zipEntryNames(z));
  EXPECT_EQ("alpha\n", test::unzipEntry(z, "rootlink.txt"));
  EXPECT_EQ("nobody's own", test::unzipEntry(z, "ownlink.txt"));

  EXPECT_EQ(-1, zip({in("planted.txt")}, "", out("y.zip")));
  EXPECT_EQ("onefile Symbolic link of another owner: " + in("planted.txt"), lastZipMessage());
  EXPECT_FALSE(fs::exists(out("y.zip")));
}

// Adding to an archive reads its entries into the new one: another account's
// link at the archive's name to a root-only zip gives nothing of that zip to
// the archive written there. A link of root's own is followed.
TEST_F(ZipEngineTest, AddingReadsTheArchiveByTheLinkRule) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  const std::string secret = in("secret.zip");
  ASSERT_EQ(0, zip({in("lug.txt")}, "private", secret));
  ASSERT_EQ(0, ::chmod(secret.c_str(), 0600));
  const std::string before = test::readFile(secret);

  const std::string planted = out("planted.zip");
  fs::create_directories(out(""));
  test::plantLinkOfAnotherOwner(secret, planted);
  EXPECT_EQ(-1, zip({in("a.txt")}, "", planted, true));
  EXPECT_EQ(lastZipMessage().rfind("openzip Error Code: 681", 0), 0u);
  EXPECT_TRUE(fs::is_symlink(planted));
  EXPECT_EQ(before, test::readFile(secret));

  const std::string own = out("own.zip");
  fs::create_symlink(secret, own);
  ASSERT_EQ(0, zip({in("a.txt")}, "", own, true)) << lastZipMessage();
  EXPECT_EQ((std::vector<std::string>{"private/lug.txt", "a.txt"}), test::zipEntryNames(own));
}

// What another account may plant at the archive's name in the target: a link
// to a file of root's, a link to nowhere, a FIFO. None is followed or waited
// for: a new archive replaces the name itself, and an archive to add to is
// never one reached through such a link.
TEST_F(ZipEngineTest, TheArchivesNameFollowsNoPlantedLinkAndWaitsAtNoFifo) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  const std::string victim = in("victim");
  writeFile(victim, "root's");
  ::chmod(victim.c_str(), 0600);
  const std::string z = out("x.zip");
  static const struct {
    const char* planted;
    bool append;
    int result;
    const char* message;  // the start of the last zip message
  } kCases[] = {
      {"link", false, 0, ""},     {"link", true, -1, "openzip Error Code: 681"},
      {"dangling", false, 0, ""}, {"dangling", true, -1, "openzip Error Code: 681"},
      {"fifo", false, 0, ""},     {"fifo", true, 0, ""},
  };
  for (const auto& c : kCases) {
    const std::string what = std::string(c.planted) + (c.append ? ", adding" : ", new");
    fs::create_directories(out(""));
    fs::remove(z);
    fs::remove(out("x.oldzip"));
    if (std::string(c.planted) == "link") test::plantLinkOfAnotherOwner(victim, z);
    if (std::string(c.planted) == "dangling") test::plantLinkOfAnotherOwner(in("made"), z);
    if (std::string(c.planted) == "fifo") {
      ASSERT_EQ(::mkfifo(z.c_str(), 0666), 0);
    }
    auto done = std::async(std::launch::async, [&] { return zip({in("a.txt")}, "", z, c.append); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      const int other = ::open(z.c_str(), O_RDWR | O_NONBLOCK);
      done.wait();
      if (other >= 0) ::close(other);
      ADD_FAILURE() << what << ": waited at the name";
      continue;
    }
    const int result = done.get();
    EXPECT_EQ(result, c.result) << what;
    EXPECT_EQ(lastZipMessage().rfind(c.message, 0), 0u) << what;
    EXPECT_EQ(readFile(victim), "root's") << what;
    EXPECT_FALSE(fs::exists(in("made"))) << what;
    EXPECT_FALSE(fs::exists(out("x.oldzip"))) << what;
    if (result == 0) {
      EXPECT_EQ(test::zipEntryNames(z), std::vector<std::string>{"a.txt"}) << what;
    }
  }
}

// The archive's folder swapped for another account's link to a folder of
// root's, before the zip: nothing is written where the link leads.
TEST_F(ZipEngineTest, TheArchivesFolderIsReachedThroughNoLinkOfAnotherOwner) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  const std::string victim = in("victim");
  writeFile(victim + "/x.zip", "precious");
  test::plantLinkOfAnotherOwner(victim, tree_.cfg() / "out");
  for (const bool append : {false, true}) {
    EXPECT_EQ(-1, zip({in("a.txt")}, "", out("x.zip"), append)) << append;
    EXPECT_EQ(
        lastZipMessage().rfind(append ? "openzip Error Code: 681" : "newzip Error Code: 681", 0),
        0u)
        << append;
    std::vector<std::string> left;
    for (const auto& e : fs::directory_iterator(victim)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{"x.zip"}) << append;
    EXPECT_EQ(readFile(victim + "/x.zip"), "precious") << append;
  }
}

// The folder swapped for another account's link while the archive is
// written: the old archive is kept and the new one gets its rights in the
// folder held from the start, never by a name that now leads elsewhere.
TEST_F(ZipEngineTest, TheOldArchiveAndTheRightsStayInTheFolderHeld) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give links another owner";
  const std::string victim = in("victim");
  writeFile(victim + "/x.zip", "precious");
  ::chmod((victim + "/x.zip").c_str(), 0600);
  const std::string z = out("x.zip");
  ASSERT_EQ(0, zip({in("a.txt")}, "", z));
  const std::string old = readFile(z);
  // A second of compression keeps the write busy while the swap is made.
  std::string big(32 << 20, '\0');
  uint64_t seed = 11;
  for (char& c : big) c = static_cast<char>((seed = seed * 6364136223846793005u + 1) >> 56);
  writeFile(in("big.bin"), big);

  // Ready beside the folder, so that the swap is one exchange of two names.
  const std::string real = (tree_.cfg() / "out").string();
  const std::string moved = (tree_.cfg() / "out.moved").string();
  test::plantLinkOfAnotherOwner(victim, moved);
  const int watch = ::inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(::inotify_add_watch(watch, real.c_str(), IN_CREATE), 0);
  int done[2];
  ASSERT_EQ(::pipe2(done, O_CLOEXEC), 0);
  bool swapped = false;
  bool inTime = false;
  std::thread swapper([&] {
    alignas(struct inotify_event) char buffer[4096];
    for (;;) {
      struct pollfd fds[2] = {{watch, POLLIN, 0}, {done[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN)) return;
      const ssize_t n = ::read(watch, buffer, sizeof buffer);
      for (ssize_t at = 0; at < n;) {
        const auto* e = reinterpret_cast<const struct inotify_event*>(buffer + at);
        at += static_cast<ssize_t>(sizeof *e + e->len);
        // The new archive's temporary: its write has begun.
        if (e->len == 0 || std::string(e->name).rfind(".x.zip.", 0) != 0) continue;
        swapped =
            ::renameat2(AT_FDCWD, real.c_str(), AT_FDCWD, moved.c_str(), RENAME_EXCHANGE) == 0;
        inTime = fs::exists(moved + "/" + e->name);
        return;
      }
    }
  });
  const int result = zip({in("big.bin")}, "", z);
  ASSERT_EQ(::write(done[1], "x", 1), 1);
  swapper.join();
  ::close(done[0]);
  ::close(done[1]);
  ::close(watch);
  ASSERT_EQ(result, 0) << lastZipMessage();

  // A machine too busy for the swap to come in time proves nothing either way.
  if (!swapped || !inTime) GTEST_SKIP() << "the link came too late";
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(victim)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"x.zip"});
  EXPECT_EQ(readFile(victim + "/x.zip"), "precious");
  struct stat st;
  ASSERT_EQ(::stat((victim + "/x.zip").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
  EXPECT_EQ(readFile(moved + "/x.oldzip"), old);
  EXPECT_EQ(test::zipEntryNames(moved + "/x.zip"), std::vector<std::string>{"big.bin"});
}

TEST_F(ZipEngineTest, FailuresNameTheirStep) {
  static const struct {
    const char* prefix;  // of the last zip message
    bool append;
    std::vector<std::string> files;
  } kCases[] = {
      {"onefile ", false, {"/no/such/file.txt"}},
      {"newzip No files", false, {}},
      {"openzip ", true, {"a.txt"}},  // the existing "archive" is no zip
  };
  const std::string z = out("x.zip");
  for (const auto& c : kCases) {
    writeFile(z, "not a zip");
    std::vector<std::string> files;
    for (const std::string& f : c.files) files.push_back(f[0] == '/' ? f : in(f));
    EXPECT_EQ(-1, zip(files, "", z, c.append)) << c.prefix;
    EXPECT_EQ(0u, lastZipMessage().rfind(c.prefix, 0)) << c.prefix;
    EXPECT_EQ("not a zip", readFile(z)) << c.prefix;
  }
}

}  // namespace
}  // namespace zt
