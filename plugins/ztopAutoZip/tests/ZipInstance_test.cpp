// The zip plug-in: its path, prefix and password rules as functions, and the
// built plug-in through its exports on a temporary installation, with the
// archives it makes read by Info-ZIP unzip and 7z.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "plugins/ztopAutoZip/ZipInstance.h"
#include "tests/support/PipedChild.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/ZipPeers.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

// Checks the zip plug-in in two layers. Free functions that derive zip folders, entry prefixes,
// fixed and random passwords and password-list paths are checked against tables. The built plug-in
// is loaded through PluginHarness on a temporary installation, fed file-new and quiet events on
// watch_, and its zips are read back with unzip and 7z. Other fixture tests build a ZipInstance
// directly with a ZipCalls whose engine or retryPause is replaced, so a step can act between the
// instance's checks and the engine's write. The root-only tests plant links of another owner to
// check what removal, zip writing and the password list refuse.
constexpr char kSection[] = "ztopAutoZip";

// Each row sets SUBDIRS, a stored-path mode, a monitored root and an event folder. The zip folder
// gains the folder's path below the root only with subdirs; for example "/in/a/b" under "/in/"
// gives "/z/a/b/". For the prefix, full keeps the root's own name without the leading slash,
// relative drops the root, and parent-only keeps the last level. A trailing slash on root or
// folder changes nothing, and a backslash in the folder becomes a slash.
TEST(ZipRulesTest, ZipFolderAndPathPrefix) {
  static const struct {
    bool subdirs;
    StoredPath stored;
    const char* monitored;
    const char* folder;
    const char* zipFolder;
    const char* prefix;
  } kCases[] = {
      {false, StoredPath::kNone, "/in", "/in/a", "/z/", ""},
      {true, StoredPath::kNone, "/in", "/in/a", "/z/a/", ""},
      {true, StoredPath::kNone, "/in/", "/in/a/b", "/z/a/b/", ""},
      {true, StoredPath::kNone, "/in", "/in", "/z/", ""},
      {false, StoredPath::kFull, "/in", "/in/a", "/z/", "in/a"},
      {false, StoredPath::kRelative, "/in", "/in/a/b", "/z/", "a/b"},
      {false, StoredPath::kRelative, "/in/", "/in/a", "/z/", "a"},
      {false, StoredPath::kRelative, "/in", "/in", "/z/", ""},
      {false, StoredPath::kParentOnly, "/in", "/in/a/b", "/z/", "b"},
      {false, StoredPath::kParentOnly, "/in", "/in/a/", "/z/", "a"},
      {false, StoredPath::kFull, "/in", "/in/x\\y", "/z/", "in/x/y"},
  };
  for (const auto& c : kCases) {
    // The table rows have no names, so the streamed folder and mode identify a failing row.
    EXPECT_EQ(zipFolderFor("/z/", c.subdirs, c.monitored, c.folder), c.zipFolder) << c.folder;
    EXPECT_EQ(zipPathPrefix(c.stored, c.monitored, c.folder), c.prefix)
        << c.folder << " " << static_cast<int>(c.stored);
  }
}

TEST(ZipRulesTest, PasswordsAndTheirList) {
  ZipSettings s;
  s.password = "secret";
  // Without the append flags the fixed password is returned unchanged.
  EXPECT_EQ(fixedZipPassword(s, "/z/Report.zip", 5), "secret");
  s.appendThree = true;
  s.appendDay = true;
  // appendThree adds the zip title's first three letters in lower case, and appendDay adds the day
  // as two digits. "Report" on day 5 gives "rep" and "05".
  EXPECT_EQ(fixedZipPassword(s, "/z/Report.zip", 5), "secretrep05");
  // The lower-casing also covers a non-ASCII letter, so "ÄBc" on day 17 adds "äbc17".
  EXPECT_EQ(fixedZipPassword(s, "/z/ÄBc.zip", 17), "secretäbc17");

  std::set<std::string> seen;
  // Each of 200 random passwords must be 12 to 16 characters long and hold none of the listed
  // characters: the separator, the quotes, the space, i, I, o, O, 0 or 1.
  for (int i = 0; i < 200; ++i) {
    const std::string p = makeRandomPassword();
    EXPECT_GE(p.size(), 12u) << p;
    EXPECT_LE(p.size(), 16u) << p;
    EXPECT_EQ(p.find_first_of(";\"'iIoO01 "), std::string::npos) << p;
    seen.insert(p);
  }
  // The set drops duplicates, so a size of 200 means no password repeated.
  EXPECT_EQ(seen.size(), 200u);

  test::TempDir dir;
  const std::string folder = dir.path();
  // An empty setting puts "<title>_password.csv" beside the zip. An existing folder, even given as
  // "/ ", gets the same name inside it. A full file path is used as it stands.
  EXPECT_EQ(passwordListPath("", "/z/report.zip"), "/z/report_password.csv");
  EXPECT_EQ(passwordListPath(folder + "/ ", "/z/report.zip"), folder + "/report_password.csv");
  EXPECT_EQ(passwordListPath("/z/list.csv", "/z/report.zip"), "/z/list.csv");
}

// The built plug-in on a task with a real history; the zips go to target_.
class ZipPluginTest : public ::testing::Test {
 protected:
  // The harness must have built its installation. Both folders are created before any load,
  // because load refuses a static target that does not exist.
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    target_ = h_.installation().file("target");
    fs::create_directories(watch_);
    fs::create_directories(target_);
  }
  // QuitDuringThePauseEndsTheRetry installs a global quit handle. Clearing it here keeps later
  // tests in the process from seeing it.
  void TearDown() override { setGlobalQuitHandle(nullptr); }

  // emplace leaves a TARGETDIR the caller already passed, so only a missing one gets target_.
  // Password lines go into the "<section>_pwd" section after any extra sections in more.
  int load(std::map<std::string, std::string> keys, const std::string& pwd = "",
           const std::string& more = "") {
    keys.emplace("TARGETDIR", target_);
    std::string sections = more;
    if (!pwd.empty()) sections += std::string("[") + kSection + "_pwd]\r\n" + pwd;
    return h_.load(keys, sections);
  }
  // With no data given, the relative name becomes the contents. Each file is then non-empty and
  // distinct, and the full path is returned for the event.
  std::string put(const std::string& relative, const std::string& data = "") {
    const std::string path = watch_ + "/" + relative;
    writeFile(path, data.empty() ? relative : data);
    return path;
  }
  // Both events name watch_ as the monitored folder; quiet carries no file.
  int fileNew(const std::string& path) { return h_.event(kEventFileNew, watch_, path); }
  int quiet() { return h_.event(kEventQuiet, watch_, ""); }

  // Members are initialised in declaration order, so the harness exists before SetUp fills watch_
  // and target_.
  test::PluginHarness h_{test::pluginPath("ztopAutoZip"), kSection};
  std::string watch_;
  std::string target_;
};

TEST_F(ZipPluginTest, LoadNeedsAnExistingStaticTarget) {
  // A missing static target fails the load with -1 and an error naming the path. A target holding
  // placeholders loads even though its folder does not exist yet.
  EXPECT_EQ(h_.load({{"TARGETDIR", target_ + "/missing"}}), -1);
  EXPECT_EQ(h_.errorMessage(), "Not a directory: " + target_ + "/missing");
  // A dynamic target is made when a zip needs it.
  EXPECT_EQ(h_.load({{"TARGETDIR", target_ + "/{taskname}/x.zip"}}), 0);
}

// A zip cut by a kill leaves its temporary below the target; the next start
// clears it there, and only there.
TEST_F(ZipPluginTest, AKilledRunsTemporaryIsClearedAtTheStart) {
  // Both names follow the ".<zip>.<six characters>.ztpart" temporary pattern. One lies in a
  // subfolder of the target, the other in the installation outside it.
  const std::string left = target_ + "/sub/.a.zip.AbC123.ztpart";
  const std::string beside = h_.installation().file(".b.zip.AbC123.ztpart");
  writeFile(left, "half");
  writeFile(beside, "another's");
  ASSERT_EQ(load({{"SUBDIRS", "1"}}), 0);
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(beside));
}

TEST_F(ZipPluginTest, EachNewFileIntoItsOwnZip) {
  writeFile(h_.installation().file("lug1.txt"), "l1");
  writeFile(h_.installation().file("lug3.txt"), "l3");
  // The luggage keys skip 3, name a missing file, and list lug1.txt twice. The expected entries
  // show the missing file left out and lug1.txt stored once, at top level without the prefix.
  const std::string luggage = std::string("[") + kSection +
                              "_luggage]\r\n0=" + h_.installation().file("lug1.txt") +
                              "\r\n1=" + h_.installation().file("gone.txt") +
                              "\r\n2=" + h_.installation().file("lug3.txt") +
                              "\r\n4=" + h_.installation().file("lug1.txt") + "\r\n";
  // SUBDIRS mirrors a/b below the target, and STOREDIR 1 gives the entry the prefix a/b that the
  // note below reports.
  ASSERT_EQ(load({{"SUBDIRS", "1"}, {"STOREDIR", "1"}, {"removefiles", "1"}}, "", luggage), 0);
  const std::string source = put("a/b/report.txt", "report data");
  ASSERT_EQ(fileNew(source), 0) << h_.errorMessage();

  const std::string zip = target_ + "/a/b/report.zip";
  EXPECT_EQ(test::zipEntryNames(zip),
            (std::vector<std::string>{"a/b/report.txt", "lug1.txt", "lug3.txt"}));
  EXPECT_EQ(test::unzipEntry(zip, "a/b/report.txt"), "report data");
  EXPECT_FALSE(fs::exists(source));
  // countNotes matches its pattern exactly once at the given level; "%" stands for any text.
  EXPECT_EQ(h_.countNotes(2, "Original file removed"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(3, "using pathprefix a/b"), 1) << h_.eventNotes();

  // Without SUBDIRS the zip lies in the target itself; the same name replaces
  // the zip and keeps the old one.
  ASSERT_EQ(load({}), 0);
  // After reloading with no keys, both files map to target_/report.zip. The second zip renames the
  // first to ".oldzip" rather than deleting it.
  ASSERT_EQ(fileNew(put("c/report.txt", "one")), 0);
  ASSERT_EQ(fileNew(put("d/report.txt", "two")), 0);
  EXPECT_EQ(test::unzipEntry(target_ + "/report.zip", "report.txt"), "two");
  EXPECT_EQ(test::unzipEntry(target_ + "/report.oldzip", "report.txt"), "one");
}

TEST_F(ZipPluginTest, DynamicTarget) {
  // {taskname} is the harness task and {filetitle} is "note". The ".txt" given in the setting
  // yields a zip named note.zip.
  ASSERT_EQ(load({{"TARGETDIR", target_ + "/{taskname}/{filetitle}.txt"}}), 0);
  ASSERT_EQ(fileNew(put("s/note.txt")), 0) << h_.errorMessage();
  EXPECT_EQ(test::zipEntryNames(target_ + "/" + h_.installation().task() + "/note.zip"),
            std::vector<std::string>{"note.txt"});
}

TEST_F(ZipPluginTest, FixedAndRandomPasswords) {
  // The fixed password "pw" plus append3 on "Report" gives "pwrep"; with no appendDay, no day is
  // added.
  ASSERT_EQ(load({}, "pwdprotect=1\r\npwdmethod=0\r\nuseThisPwd=1\r\npassword=pw\r\nappend3=1\r\n"),
            0);
  ASSERT_EQ(fileNew(put("Report.txt", "classic")), 0) << h_.errorMessage();
  const std::string classic = target_ + "/Report.zip";
  EXPECT_NE(test::unzipTest(classic).exitCode, 0);
  EXPECT_EQ(test::unzipTest(classic, "pwrep").exitCode, 0);
  EXPECT_EQ(test::unzipEntry(classic, "Report.txt", "pwrep"), "classic");
  // No note at this level contains "pw", so the password text does not appear in the notes.
  EXPECT_EQ(h_.countNotes(3, "%pw%"), 0) << "the password is never noted";

  // A protected zip without any password given is made without one.
  ASSERT_EQ(load({}, "pwdprotect=1\r\nuseThisPwd=1\r\n"), 0);
  ASSERT_EQ(fileNew(put("open.txt")), 0);
  EXPECT_EQ(test::unzipTest(target_ + "/open.zip").exitCode, 0);

  // Both files are named aes.txt, and without SUBDIRS they map to the same aes.zip. The second zip
  // replaces the first and adds a second line to aes_password.csv beside it.
  ASSERT_EQ(load({}, "pwdprotect=1\r\npwdmethod=2\r\nuseRandomPwd=1\r\n"), 0);
  ASSERT_EQ(fileNew(put("aes.txt", "aes data")), 0) << h_.errorMessage();
  ASSERT_EQ(fileNew(put("sub/aes.txt", "aes again")), 0) << h_.errorMessage();
  const std::string list = target_ + "/aes_password.csv";
  struct stat st {};
  ASSERT_EQ(stat(list.c_str(), &st), 0);
  // The list holds passwords, so it must be readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = readFile(list);
  std::vector<std::string> passwords;
  // Lines end in "\r\n". The password is the field after the last ';', and each line names the zip
  // between semicolons. Text after the last "\r\n" is not parsed.
  for (size_t at = 0, end; (end = text.find("\r\n", at)) != std::string::npos; at = end + 2) {
    const std::string line = text.substr(at, end - at);
    const size_t sep = line.rfind(';');
    ASSERT_NE(sep, std::string::npos) << line;
    EXPECT_NE(line.find(";" + target_ + "/aes.zip;"), std::string::npos) << line;
    passwords.push_back(line.substr(sep + 1));
  }
  ASSERT_EQ(passwords.size(), 2u) << text;
  EXPECT_NE(passwords[0], passwords[1]);
  // Only the newer password opens the zip, which shows the second file replaced the first rather
  // than being added under the old password.
  EXPECT_EQ(test::sevenZipTest(target_ + "/aes.zip", passwords[1]).exitCode, 0);
  EXPECT_NE(test::sevenZipTest(target_ + "/aes.zip", passwords[0]).exitCode, 0);
}

TEST_F(ZipPluginTest, CompleteDirectoriesOnQuiet) {
  // With completedir, fileNew only queues the file's folder and quiet zips each queued folder
  // whole. With STOREDIR 3, entries start with the folder's own name.
  ASSERT_EQ(load({{"completedir", "1"}, {"STOREDIR", "3"}, {"removefiles", "1"}}), 0);
  EXPECT_EQ(quiet(), 0) << "nothing queued";
  for (const char* name : {"a/one.txt", "a/two.txt", "a/three.txt"})
    ASSERT_EQ(fileNew(put(name)), 0);
  // Existing zips, another task's ".ztpart" temporary, a subfolder and a FIFO sit among the
  // folder's files. The expected entries show that none of them is zipped.
  put("a/old.zip");
  put("a/old.oldzip");
  // Another task's copy, not yet complete: neither zipped nor removed.
  put("a/.big.dat.AbC123.ztpart", "half");
  fs::create_directories(watch_ + "/a/sub");
  ASSERT_EQ(mkfifo((watch_ + "/a/pipe").c_str(), 0600), 0);
  ASSERT_EQ(fileNew(put("b/four.txt")), 0);
  // Four file events queued two folders, a and b, and one quiet zips both.
  ASSERT_EQ(quiet(), 0) << h_.errorMessage();

  EXPECT_EQ(test::zipEntryNames(target_ + "/a.zip"),
            (std::vector<std::string>{"a/one.txt", "a/three.txt", "a/two.txt"}));
  EXPECT_EQ(test::zipEntryNames(target_ + "/b.zip"), std::vector<std::string>{"b/four.txt"});
  EXPECT_FALSE(fs::exists(watch_ + "/a/one.txt"));
  EXPECT_TRUE(fs::exists(watch_ + "/a/old.zip"));
  EXPECT_EQ(readFile(watch_ + "/a/.big.dat.AbC123.ztpart"), "half");
  EXPECT_TRUE(fs::is_fifo(watch_ + "/a/pipe"));
  // A second quiet has nothing left, and no a.oldzip shows that a.zip was written only once.
  EXPECT_EQ(quiet(), 0) << "the queue is empty again";
  EXPECT_FALSE(fs::exists(target_ + "/a.oldzip"));
}

// Report.txt and report.txt are two files on Linux: adding one to a zip that
// holds the other keeps both, and removefiles loses neither's data.
TEST_F(ZipPluginTest, AppendKeepsANameThatDiffersOnlyInCase) {
  // A fixed zip name plus appendzip sends both files into one zip; they differ only in letter
  // case.
  ASSERT_EQ(load({{"TARGETDIR", target_ + "/{taskname}/all.zip"},
                  {"appendzip", "1"},
                  {"removefiles", "1"}}),
            0);
  ASSERT_EQ(fileNew(put("report.txt", "lower")), 0) << h_.errorMessage();
  ASSERT_EQ(fileNew(put("Report.txt", "upper")), 0) << h_.errorMessage();
  const std::string zip = target_ + "/" + h_.installation().task() + "/all.zip";
  EXPECT_EQ(test::zipEntryNames(zip), (std::vector<std::string>{"report.txt", "Report.txt"}));
  EXPECT_EQ(test::unzipEntry(zip, "report.txt"), "lower");
  EXPECT_EQ(test::unzipEntry(zip, "Report.txt"), "upper");
  EXPECT_FALSE(fs::exists(watch_ + "/report.txt"));
  EXPECT_FALSE(fs::exists(watch_ + "/Report.txt"));
  EXPECT_EQ(h_.countNotes(2, "Replacing older version of file in zip"), 0) << h_.eventNotes();
}

// "..\.." is an ordinary name on Linux, but a level that leads out of the
// target for other extractors: a file whose entry name would hold it under
// either separator is refused, noted and kept, also among the files of a
// complete folder.
TEST_F(ZipPluginTest, NoEntryNameHoldsAParentLevel) {
  // A prefix has its backslashes turned into slashes, as in the rules table, while a file's own
  // name keeps them. The entries are therefore "../../../x.txt" under STOREDIR 1 or 3, and the
  // name as it stands under 0. Both forms must be refused.
  static const struct {
    const char* stored;
    const char* file;  // below watch_
    const char* entry;
  } kCases[] = {
      {"1", "..\\..\\../x.txt", "../../../x.txt"},
      {"3", "a/..\\..\\../x.txt", "../../../x.txt"},
      {"0", "..\\..\\evil.txt", "..\\..\\evil.txt"},
      {"1", "s/..\\evil.txt", "s/..\\evil.txt"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.file);
    // The target is emptied for each case, so is_empty below sees only that case's output.
    fs::remove_all(target_);
    fs::create_directories(target_);
    ASSERT_EQ(load({{"STOREDIR", c.stored}, {"removefiles", "1"}}), 0);
    const std::string source = put(c.file, "data");
    EXPECT_EQ(fileNew(source), 0);
    // removefiles must not remove a refused file.
    EXPECT_EQ(readFile(source), "data");
    EXPECT_EQ(
        h_.countNotes(1, source + " NOT zipped: its name in the zip (" + c.entry + ") holds%"), 1)
        << h_.eventNotes();
    EXPECT_TRUE(fs::is_empty(target_));
  }

  // In a complete folder the refused file is skipped and noted, while its neighbour is still
  // zipped and removed.
  ASSERT_EQ(load({{"completedir", "1"}, {"removefiles", "1"}}), 0);
  const std::string evil = put("d/..\\evil.txt", "evil");
  const std::string good = put("d/good.txt", "good");
  ASSERT_EQ(fileNew(good), 0);
  ASSERT_EQ(quiet(), 0) << h_.errorMessage();
  EXPECT_EQ(test::zipEntryNames(target_ + "/d.zip"), std::vector<std::string>{"good.txt"});
  EXPECT_EQ(readFile(evil), "evil");
  EXPECT_FALSE(fs::exists(good));
  EXPECT_EQ(h_.countNotes(1, evil + " NOT zipped%"), 1) << h_.eventNotes();
}

// The three files queue three folders. A directory named a.zip makes the first folder's zip fail
// after its retry.
TEST_F(ZipPluginTest, FailedQuietZipNamesTheFoldersLeft) {
  ASSERT_EQ(load({{"completedir", "1"}}), 0);
  for (const char* name : {"a/one.txt", "b/two.txt", "c/three.txt"})
    ASSERT_EQ(fileNew(put(name)), 0);
  // A folder where the zip of "a" must go.
  fs::create_directories(target_ + "/a.zip");
  // The failure of "a" ends the quiet event with -1. The folders still queued, b and c, are not
  // attempted; each gets a note, and no zip is made for them.
  EXPECT_EQ(quiet(), -1);
  EXPECT_NE(h_.errorMessage(), "");
  EXPECT_EQ(h_.countNotes(3, "First zip attempt fails%"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Directory " + watch_ + "/b not zipped%"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Directory " + watch_ + "/c not zipped%"), 1) << h_.eventNotes();
  EXPECT_FALSE(fs::exists(target_ + "/b.zip"));
  // The failed quiet still emptied the queue, so nothing is retried on the next one.
  EXPECT_EQ(quiet(), 0) << "the queue was emptied";
}

TEST_F(ZipPluginTest, QuitDuringThePauseEndsTheRetry) {
  // The process id in the name keeps concurrent test processes from sharing the event. It is set
  // before the load, so the retry pause sees quit at once.
  auto quit = os::Event::create("ztZipTestQuit" + std::to_string(getpid()), true, false, nullptr);
  ASSERT_TRUE(quit);
  ASSERT_TRUE(quit->set());
  setGlobalQuitHandle(toEventHandle(quit.get()));
  ASSERT_EQ(load({}), 0);
  // A directory in the way of x.zip makes the engine fail.
  fs::create_directories(target_ + "/x.zip");
  EXPECT_EQ(fileNew(put("x.txt")), -1);
  // One engine failure only: there was no second attempt.
  const std::string runNotes = "\n" + h_.runNotes();
  size_t errors = 0;
  for (size_t at = 0; (at = runNotes.find("\nE:", at)) != std::string::npos; ++at) ++errors;
  EXPECT_EQ(errors, 1u) << runNotes;
  EXPECT_EQ(h_.countNotes(3, "First zip attempt fails%"), 1) << h_.eventNotes();
  // A file-change event returns 0 even with quit set and the last zip failed.
  EXPECT_EQ(h_.event(kEventFileChange, watch_, watch_ + "/x.txt"), 0) << "FILECHNG never fails";
}

// Tests run as root: while a file is zipped, another account with write
// access to the watched folder swaps its folder for a link to elsewhere.
TEST_F(ZipPluginTest, RemovalPassesNoFolderSwappedForALink) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string outside = h_.installation().file("outside");
  // Each mode runs on fresh folders, and outside/f.txt matches the source's name so that following
  // the link would delete it.
  for (const bool completeDir : {false, true}) {
    SCOPED_TRACE(completeDir ? "complete folder" : "one file");
    fs::remove_all(watch_);
    fs::remove_all(outside);
    writeFile(outside + "/f.txt", "root's");
    const std::string source = put("s/f.txt");
    ASSERT_EQ(load({{"completedir", completeDir ? "1" : "0"}, {"removefiles", "1"}}), 0);
    // This engine writes no zip. It renames folder s away and puts a link of another owner to
    // outside in its place, so removal finds the link where the folder was.
    ZipCalls swapsTheFolder;
    swapsTheFolder.engine = [&](const ZipJob&) {
      fs::rename(watch_ + "/s", watch_ + "/s.away");
      test::plantLinkOfAnotherOwner(outside, watch_ + "/s");
      return 0;
    };
    ZipInstance zip("about", swapsTheFolder);
    ASSERT_EQ(zip.loadConfiguration(h_.configPath(), kSection, h_.task()), 0);
    h_.beginEvent(source);
    EXPECT_EQ(zip.fileNew(watch_, source), 0);
    // In complete-folder mode, removal happens only when quiet zips the queued folder.
    if (completeDir) {
      EXPECT_EQ(zip.quiet(watch_), 0);
    }
    // The file behind the link is untouched, and the refusal is noted once with its error code.
    EXPECT_EQ(readFile(outside + "/f.txt"), "root's");
    EXPECT_EQ(h_.countNotes(1, "Could not remove the file after zipping it%Error Code: 681%"), 1)
        << h_.eventNotes();
  }
}

// A source written or replaced after the engine read it holds data the zip
// lacks: removefiles keeps it, one file or a whole folder.
TEST_F(ZipPluginTest, RemovalKeepsASourceChangedWhileZipped) {
  // Each change leaves the source differing from what the engine read: by size, by contents and
  // time at the same size, or by a new file renamed over it.
  static const struct {
    const char* what;
    std::function<void(const std::string&)> change;
    const char* left;
  } kCases[] = {
      {"grown", [](const std::string& f) { writeFile(f, "data and more"); }, "data and more"},
      {"rewritten, same size",
       [](const std::string& f) {
         writeFile(f, "DATA");
         // "DATA" has the same length as "data", so size alone shows no change; the time is moved
         // 5 s ahead so it differs.
         fs::last_write_time(f, fs::last_write_time(f) + std::chrono::seconds(5));
       },
       "DATA"},
      {"replaced",
       [](const std::string& f) {
         writeFile(f + ".new", "news");
         fs::rename(f + ".new", f);
       },
       "news"},
  };
  for (const auto& c : kCases) {
    for (const bool completeDir : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (completeDir ? ", complete folder" : ", one file"));
      fs::remove_all(watch_);
      const std::string source = put("s/f.txt", "data");
      const std::string other = put("s/g.txt", "kept as zipped");
      ASSERT_EQ(load({{"completedir", completeDir ? "1" : "0"}, {"removefiles", "1"}}), 0);
      // Only the first engine call changes the source, and calls then counts any retry.
      int calls = 0;
      ZipCalls changesTheSource;
      changesTheSource.engine = [&](const ZipJob&) {
        if (++calls == 1) c.change(source);
        return 0;
      };
      ZipInstance zip("about", changesTheSource);
      ASSERT_EQ(zip.loadConfiguration(h_.configPath(), kSection, h_.task()), 0);
      h_.beginEvent(source);
      EXPECT_EQ(zip.fileNew(watch_, source), 0);
      if (completeDir) {
        EXPECT_EQ(zip.quiet(watch_), 0);
      }
      // A zip that succeeded is not retried because of the changed source.
      EXPECT_EQ(calls, 1);
      EXPECT_EQ(readFile(source), c.left);
      // In one-file mode g.txt was never zipped and stays. In complete-folder mode it was zipped
      // unchanged, so removefiles deletes it.
      EXPECT_EQ(fs::exists(other), !completeDir) << "an unchanged file of the folder goes";
      EXPECT_EQ(h_.countNotes(1,
                              "Could not remove the file after zipping it%changed while it "
                              "was zipped%"),
                1)
          << h_.eventNotes();
    }
  }
}

// A file titled ".." (named "...txt") makes "{filetitle}" climb out of the
// target folder.
TEST_F(ZipPluginTest, ADynamicTargetStaysInItsFolder) {
  // "...txt" has the title "..", so the zip path target_/../x.zip leaves the target. The event
  // fails with -1 and the source is kept.
  ASSERT_EQ(load({{"TARGETDIR", target_ + "/{filetitle}/x"}, {"removefiles", "1"}}), 0);
  const std::string source = put("...txt");
  EXPECT_EQ(fileNew(source), -1);
  EXPECT_EQ(h_.errorMessage(), "Zip " + target_ + "/../x.zip lies outside the target directory " +
                                   target_ + ", file NOT zipped");
  EXPECT_FALSE(fs::exists(h_.installation().file("x.zip")));
  EXPECT_TRUE(fs::exists(source));
}

// Tests run as root: a folder below the target that another account has
// swapped for a link (here the subfolder SUBDIRS repeats) takes no zip, and
// no ".oldzip" is replaced there.
TEST_F(ZipPluginTest, NoZipIsWrittenThroughAFolderLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string victim = h_.installation().file("victim");
  writeFile(victim + "/f.zip", "precious zip");
  writeFile(victim + "/f.oldzip", "precious oldzip");
  // The link sits where SUBDIRS would put the zip for sub/f.txt, and it points at files named like
  // the zip and its ".oldzip".
  test::plantLinkOfAnotherOwner(victim, target_ + "/sub");
  ASSERT_EQ(load({{"SUBDIRS", "1"}, {"removefiles", "1"}}), 0);
  const std::string source = put("sub/f.txt");
  EXPECT_EQ(fileNew(source), -1);
  EXPECT_EQ(readFile(victim + "/f.zip"), "precious zip");
  EXPECT_EQ(readFile(victim + "/f.oldzip"), "precious oldzip");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(h_.countNotes(1, "Zip " + target_ +
                                 "/sub/f.zip NOT written, a folder on its way is "
                                 "refused: Error Code: 681%"),
            1)
      << h_.eventNotes();
}

// The engine itself, as the plug-in calls it, for a seam that acts first.
int realEngine(const ZipJob& job) {
  const auto list = [](const std::vector<std::string>& v, std::vector<const char*>& items) {
    for (const std::string& s : v) items.push_back(s.c_str());
    // items is filled completely before data() is taken, so the pointers stay valid for the call.
    return StringArray{items.data(), static_cast<int32_t>(items.size())};
  };
  std::vector<const char*> fileItems, luggageItems;
  const StringArray files = list(job.files, fileItems);
  const StringArray luggage = list(job.luggage, luggageItems);
  return implementCkZip(nullptr, job.password.empty() ? nullptr : job.password.c_str(),
                        job.encryption, &files, job.pathPrefix.c_str(), &luggage,
                        job.append ? 1 : 0, job.zipPath.c_str());
}

// Tests run as root: what another account with write access to the target
// may put where the password list goes. Only a link of root's own is
// followed; nothing is written where another's leads, and no FIFO is
// waited at.
TEST_F(ZipPluginTest, ThePasswordListFollowsNoPlantedNameAndWaitsAtNoFifo) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string victim = h_.installation().file("victim");
  writeFile(victim + "/file", "root's");
  writeFile(victim + "/own", "root's list\n");
  const std::string list = target_ + "/r_password.csv";
  static const struct {
    const char* planted;
    bool written;
    const char* error;  // after "Could not write password to file LIST: "
  } kCases[] = {
      // First: the notes of the run gather, and these find no failure.
      {"link of root's own", true, ""},
      {"fifo", false, ""},
      {"link of another owner", false, "Error Code: 681"},
      {"dangling link of another owner", false, "Error Code: 681"},
      {"folder swapped for a link of another owner", false, "Error Code: 681"},
  };
  // Each case removes the previous list and lists folder, plants its own object, and loads with a
  // random password so the event writes a list line.
  for (const auto& c : kCases) {
    const std::string what = c.planted;
    fs::remove(list);
    fs::remove_all(target_ + "/lists");
    std::string pwd = "pwdprotect=1\r\nuseRandomPwd=1\r\n";
    std::string written = list;
    if (what == "link of another owner") test::plantLinkOfAnotherOwner(victim + "/file", list);
    if (what == "dangling link of another owner") {
      test::plantLinkOfAnotherOwner(victim + "/missing", list);
    }
    if (what == "fifo") {
      ASSERT_EQ(::mkfifo(list.c_str(), 0666), 0);
    }
    if (what == "folder swapped for a link of another owner") {
      test::plantLinkOfAnotherOwner(victim, target_ + "/lists");
      pwd += "pwdfile=" + target_ + "/lists\r\n";
      written = target_ + "/lists/r_password.csv";
    }
    if (what == "link of root's own") fs::create_symlink(victim + "/own", list);
    ASSERT_EQ(load({}, pwd), 0) << what;
    const std::string source = put("r.txt");
    // fileNew runs on another thread so that an event blocked opening the FIFO can be detected
    // rather than hanging the test.
    auto done = std::async(std::launch::async, [&] { return fileNew(source); });
    if (done.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
      // A reader opened without blocking lets a writer waiting in open on the FIFO continue, so
      // wait() can return before the case is failed.
      const int reader = ::open(list.c_str(), O_RDONLY | O_NONBLOCK);
      done.wait();
      if (reader >= 0) ::close(reader);
      ADD_FAILURE() << what << ": the event waited at the list";
      continue;
    }
    EXPECT_EQ(done.get(), c.written ? 0 : -1) << what;
    // The expected error text is empty for the FIFO case, so only the message prefix up to ": " is
    // matched there.
    const std::string failed = "E:Could not write password to file " + written + ": " + c.error;
    EXPECT_EQ(h_.runNotes().find(failed) != std::string::npos, !c.written) << what << "\n"
                                                                           << h_.runNotes();
    EXPECT_EQ(readFile(victim + "/file"), "root's") << what;
    EXPECT_FALSE(fs::exists(victim + "/missing")) << what;
    EXPECT_FALSE(fs::exists(victim + "/r_password.csv")) << what;
    const std::string own = readFile(victim + "/own");
    EXPECT_EQ(own.find(";" + target_ + "/r.zip;") != std::string::npos, c.written) << own;
    // The list line is added to root's own file, so that file is restored for any later run.
    if (c.written) writeFile(victim + "/own", "root's list\n");
  }
}

// Tests run as root: the folder the zip goes to, checked and then swapped
// by another account for a link to a folder of root's before the engine
// writes: no zip is written there, and no ".oldzip" is made there.
TEST_F(ZipPluginTest, NoZipIsWrittenIntoAFolderSwappedForALinkAfterItsCheck) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string victim = h_.installation().file("victim");
  writeFile(victim + "/f.zip", "precious zip");
  fs::create_directories(target_ + "/sub");
  ASSERT_EQ(load({{"SUBDIRS", "1"}}), 0);
  bool swapped = false;
  ZipCalls swapsTheFolder;
  // The folder has already passed its check when the engine runs. Only the first call swaps it,
  // and the real engine then writes through the link.
  swapsTheFolder.engine = [&](const ZipJob& job) {
    if (!swapped) {
      fs::rename(target_ + "/sub", target_ + "/sub.away");
      test::plantLinkOfAnotherOwner(victim, target_ + "/sub");
      swapped = true;
    }
    return realEngine(job);
  };
  // A pause that reports no quit lets the retry run, and the retry also finds the link and fails.
  swapsTheFolder.retryPause = [] { return false; };
  ZipInstance zip("about", swapsTheFolder);
  ASSERT_EQ(zip.loadConfiguration(h_.configPath(), kSection, h_.task()), 0);
  const std::string source = put("sub/f.txt");
  h_.beginEvent(source);
  EXPECT_EQ(zip.fileNew(watch_, source), -1);
  EXPECT_TRUE(swapped);
  // The error text must begin with the engine's failure and its code.
  EXPECT_EQ(std::string(zip.errorText()).rfind("newzip Error Code: 681", 0), 0u) << zip.errorText();
  std::vector<std::string> left;
  // victim must hold only f.zip, with no temporary or ".oldzip" left beside it.
  for (const auto& e : fs::directory_iterator(victim)) left.push_back(e.path().filename());
  EXPECT_EQ(left, std::vector<std::string>{"f.zip"});
  EXPECT_EQ(readFile(victim + "/f.zip"), "precious zip");
  EXPECT_TRUE(fs::exists(source));
}

// The retry with the engine and the pause replaced, in this process.
TEST_F(ZipPluginTest, RetriesOnceAfterThePause) {
  ASSERT_EQ(load({}), 0);
  // Each row gives the engine failures before success, whether the pause reports quit, the
  // expected result and the engine calls. There is one pause on any failure and at most one retry:
  // two failures end in -1 after two calls, and a quit in the pause ends in -1 after one.
  static const struct Case {
    int failures;
    bool quits;
    int result;
    int calls;
  } kCases[] = {{0, false, 0, 1}, {1, false, 0, 2}, {2, false, -1, 2}, {1, true, -1, 1}};
  // One instance for every case; its calls act on the case at hand.
  const Case* current = nullptr;
  int calls = 0;
  int pauses = 0;
  ZipCalls stubs;
  stubs.engine = [&](const ZipJob& job) {
    // No password is configured, so the job carries encryption -1.
    EXPECT_EQ(job.encryption, -1);
    // The first `failures` calls of a case fail and later ones succeed, because calls is reset for
    // each case.
    return ++calls <= current->failures ? -1 : 0;
  };
  stubs.retryPause = [&] {
    ++pauses;
    return current->quits;
  };
  ZipInstance zip("about", stubs);
  ASSERT_EQ(zip.loadConfiguration(h_.configPath(), kSection, h_.task()), 0);
  for (const auto& c : kCases) {
    current = &c;
    calls = 0;
    pauses = 0;
    const std::string source = put("r.txt");
    h_.beginEvent(source);
    EXPECT_EQ(zip.fileNew(watch_, source), c.result) << c.failures << c.quits;
    EXPECT_EQ(calls, c.calls) << c.failures << c.quits;
    EXPECT_EQ(pauses, c.failures > 0 ? 1 : 0) << c.failures << c.quits;
  }
}

}  // namespace
}  // namespace zt
