// The rename plug-in through its real exports, on a temporary installation
// with a task file and a real history database.

#include <gtest/gtest.h>
#include <sched.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>

#include "platform/os/system/LastError.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoRename";

class RenamePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    out_ = h_.installation().file("out");
    fs::create_directories(watch_ + "/s");
  }
  void TearDown() override { os::clearFaults(); }

  // The pairs as "old=new" and the template.
  int load(const std::map<std::string, std::string>& pairs, const std::string& templ) {
    std::string host = "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n[" +
                       std::string(kSection) + "_oldnew]\r\n";
    int i = 0;
    for (const auto& [o, n] : pairs) {
      host += "old_" + std::to_string(i) + "=<" + o + ">\r\nnew_" + std::to_string(i) + "=<" + n +
              ">\r\n";
      ++i;
    }
    return h_.load({{"targetfilename", templ}}, host);
  }
  int fileNew(const std::string& path) {
    // The plug-in takes the task's folder, not the caller's.
    return h_.event(kEventFileNew, "/ignored", path);
  }

  test::PluginHarness h_{test::pluginPath("ztopAutoRename"), kSection};
  std::string watch_;
  std::string out_;
};

TEST_F(RenamePluginTest, PairsApplyInOrderAndAreAnnotated) {
  // std::map orders "$" before "DOLLAR", which is the order that matters.
  ASSERT_EQ(load({{"$", "DOLLAR"}, {"DOLLAR", "D"}}, out_ + "/{relativedir}/{filename}"), 0);
  const std::string source = watch_ + "/s/a$b$.txt";
  writeFile(source, "data");
  EXPECT_EQ(fileNew(source), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(out_ + "/s/aDbD.txt"), "data");
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(h_.eventNotes(3),
            "D:$ -> DOLLAR (2 changes), Filename changed from a$b$.txt to aDOLLARbDOLLAR.txt\n"
            "D:DOLLAR -> D (2 changes), Filename changed from a$b$.txt to aDbD.txt");
  EXPECT_EQ(h_.countNotes(2, "Filename changed from a$b$.txt to aDbD.txt"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "Move file to " + out_ + "/s/aDbD.txt"), 1) << h_.eventNotes();
}

TEST_F(RenamePluginTest, TargetsFromTheTemplate) {
  static const struct {
    const char* file;   // below the watched folder
    const char* templ;  // after the out folder
    const char* target;
  } kCases[] = {
      {"s/a$b.txt", "/{relativedir}/{filename}", "/s/a_b.txt"},
      {"top$.txt", "/{relativedir}/{filename}", "/top_.txt"},
      {"s/x$y.log", "/flat/{filename}", "/flat/x_y.log"},
      {"s/back\\slash$.txt", "/{filename}", "/back\\slash_.txt"},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"$", "_"}}, out_ + c.templ), 0) << c.file;
    const std::string source = watch_ + "/" + c.file;
    writeFile(source, c.file);
    EXPECT_EQ(fileNew(source), 0) << c.file << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(out_ + c.target), c.file) << c.file;
  }
}

// Pairs that take the whole name away leave no file name: the file stays and
// nothing is made below the target.
TEST_F(RenamePluginTest, ANameThePairsEmptyOrTurnIntoAFolderStays) {
  static const struct {
    const char* file;
    const char* left;
  } kCases[] = {{"$$", ""}, {"x", "."}, {"xx", ".."}, {"$x$x", ".."}};
  for (const auto& c : kCases) {
    ASSERT_EQ(load({{"$", ""}, {"x", "."}}, out_ + "/{relativedir}/{filename}"), 0) << c.file;
    const std::string source = watch_ + "/s/" + c.file;
    writeFile(source, c.file);
    EXPECT_EQ(fileNew(source), -1) << c.file << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(source), c.file);
    EXPECT_FALSE(fs::exists(out_)) << c.file;
    const std::string text = std::string("The replacements leave \"") + c.left + "\" of " + c.file +
                             ", which is no file name; file not moved";
    EXPECT_EQ(h_.errorMessage(), text);
    EXPECT_EQ(h_.countNotes(1, text), 1) << h_.eventNotes();
    fs::remove(source);
  }
}

// A title of ".." makes up a ".." of the target: refused whether or not the
// template starts with a fixed folder ({drive} is always empty here).
TEST_F(RenamePluginTest, ANameNeverLeadsTheTargetOutOfItsFolder) {
  for (const std::string& prefix : {std::string(), std::string("{drive}")}) {
    ASSERT_EQ(load({{"$", "_"}}, prefix + out_ + "/{filetitle}/{filename}"), 0) << prefix;
    const std::string source = watch_ + "/...txt";
    writeFile(source, "dots");
    EXPECT_EQ(fileNew(source), -1) << prefix << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(source), "dots") << prefix;
    EXPECT_FALSE(fs::exists(fs::path(out_).parent_path() / "...txt")) << prefix;
    EXPECT_EQ(h_.countNotes(1, "Target " + out_ + "/../...txt lies outside%"), 1)
        << prefix << "\n"
        << h_.eventNotes();
  }
}

// A move across file systems killed mid-copy leaves its temporary below the
// target; the next start clears it, however deep, and leaves the files there.
TEST_F(RenamePluginTest, LoadingRemovesTemporariesOfAKilledMove) {
  writeFile(out_ + "/s/t/.f.txt.AbCdEf.ztpart", "half");
  writeFile(out_ + "/s/t/kept.txt", "kept");
  ASSERT_EQ(load({{"$", "_"}}, out_ + "/{relativedir}/{filename}"), 0);
  EXPECT_FALSE(fs::exists(out_ + "/s/t/.f.txt.AbCdEf.ztpart"));
  EXPECT_EQ(readFile(out_ + "/s/t/kept.txt"), "kept");
}

TEST_F(RenamePluginTest, ReplacesAnExistingTargetAndCrossesFileSystems) {
  char pattern[] = "/dev/shm/zt-rename-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string shm = pattern;
  for (const std::string& base : {out_, shm}) {
    ASSERT_EQ(load({{"src", "dst"}}, base + "/{filename}"), 0);
    fs::create_directories(base);
    writeFile(base + "/dst.txt", "old");
    const std::string source = watch_ + "/src.txt";
    writeFile(source, "new");
    EXPECT_EQ(fileNew(source), 0) << base << "\n" << h_.eventNotes();
    EXPECT_EQ(readFile(base + "/dst.txt"), "new") << base;
    EXPECT_FALSE(fs::exists(source)) << base;
  }
  fs::remove_all(shm);
}

// A second mount of the watched folder makes the target the source itself on
// "another" file system: the move must not copy it over itself and then
// remove the only name left.
TEST_F(RenamePluginTest, ATargetThatIsTheSourceThroughABindMountKeepsIt) {
  fs::create_directories(out_);
  // A mount table of this thread's own, so that the host's stays as it was.
  if (::unshare(CLONE_NEWNS) != 0 ||
      ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
      ::mount(watch_.c_str(), out_.c_str(), nullptr, MS_BIND, nullptr) != 0) {
    GTEST_SKIP() << "no bind mount here";
  }
  ASSERT_EQ(load({{"zz", "yy"}}, out_ + "/{filename}"), 0);
  const std::string source = watch_ + "/a.txt";
  writeFile(source, "only copy");
  EXPECT_EQ(fileNew(source), -1) << h_.eventNotes();
  EXPECT_EQ(readFile(source), "only copy") << h_.eventNotes();
  ::umount2(out_.c_str(), MNT_DETACH);
}

TEST_F(RenamePluginTest, RetriesALockedMoveFiveTimes) {
  ASSERT_EQ(load({{"src", "dst"}}, out_ + "/{filename}"), 0);
  const std::string source = watch_ + "/src.txt";
  writeFile(source, "data");

  // Four failures: the fifth attempt moves the file.
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 4);
  EXPECT_EQ(fileNew(source), 0) << h_.eventNotes();
  EXPECT_EQ(readFile(out_ + "/dst.txt"), "data");

  // Five: the file stays, the error is the system's text.
  writeFile(source, "again");
  writeFile(out_ + "/dst.txt", "kept");
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 5);
  EXPECT_EQ(fileNew(source), -1);
  EXPECT_EQ(readFile(source), "again");
  EXPECT_EQ(readFile(out_ + "/dst.txt"), "kept");
  EXPECT_EQ(h_.errorMessage().rfind("Error Code: 32\n", 0), 0u) << h_.errorMessage();
  EXPECT_EQ(h_.countNotes(1, "Error Code: 32%"), 1) << h_.eventNotes();
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched or the target folder can plant.
TEST_F(RenamePluginTest, NoLinkOfAnotherOwnerIsFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  char pattern[] = "/dev/shm/zt-rename-XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string shm = pattern;
  const std::string outside = h_.installation().file("outside");
  test::plantLinksToASecret(outside, watch_);
  fs::permissions(outside + "/secret", fs::perms::owner_read);
  test::plantLinkOfAnotherOwner(outside, out_ + "/sub");
  writeFile(watch_ + "/sub/new.txt", "new");

  // Nothing is taken out of a folder link, no link's target is copied to
  // another file system, nothing is written into a planted folder.
  static const struct {
    const char* base;  // "out" or "shm"
    const char* relative;
  } kCases[] = {{"out", "dir/secret"}, {"shm", "stolen"}, {"out", "sub/new.txt"}};
  for (const auto& c : kCases) {
    const std::string base = std::string(c.base) == "out" ? out_ : shm;
    ASSERT_EQ(load({}, base + "/{relativedir}/{filename}"), 0);
    EXPECT_EQ(fileNew(watch_ + "/" + c.relative), -1) << c.relative << "\n" << h_.eventNotes();
    EXPECT_EQ(h_.errorMessage().rfind("Error Code: 681\n", 0), 0u) << h_.errorMessage();
    EXPECT_TRUE(fs::exists(watch_ + "/" + c.relative)) << c.relative;
  }
  EXPECT_FALSE(fs::exists(shm + "/stolen"));
  EXPECT_EQ(fs::directory_iterator(outside)->path().filename(), "secret");
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_EQ(readFile(outside + "/secret"), "root only");
  EXPECT_EQ(fs::status(outside + "/secret").permissions(), fs::perms::owner_read);
  fs::remove_all(shm);
}

TEST_F(RenamePluginTest, ClearsTheReadOnlyAttribute) {
  ASSERT_EQ(load({{"src", "dst"}}, out_ + "/{filename}"), 0);
  const std::string source = watch_ + "/src.txt";
  writeFile(source, "data");
  fs::permissions(source, fs::perms::owner_read | fs::perms::group_read);
  EXPECT_EQ(fileNew(source), 0) << h_.eventNotes();
  EXPECT_NE(fs::status(out_ + "/dst.txt").permissions() & fs::perms::owner_write, fs::perms::none);
}

}  // namespace
}  // namespace zt
