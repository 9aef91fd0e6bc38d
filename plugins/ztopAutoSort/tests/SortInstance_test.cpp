// The sort plug-in through its real exports, on a temporary installation
// with a task file and a real history database.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/system/Clock.h"
#include "platform/os/system/LastError.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "tests/support/seams/TestClock.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::writeFile;

constexpr char kSection[] = "ztopAutoSort";

// One rule as the task file stores it.
struct Rule {
  const char* masks;
  const char* target;      // after the out folder
  const char* flags = "";  // f final, d delete after, r reversed, x disabled
};

class SortPluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    out_ = h_.installation().file("out");
    fs::create_directories(watch_);
  }
  void TearDown() override {
    os::clearFaults();
    os::resetClockForTesting();
  }

  // `hostSections` go after the task's own section.
  int load(const std::vector<Rule>& rules, std::map<std::string, std::string> keys = {},
           const std::string& hostSections = "") {
    std::string host = "[Zentorra]\r\ndirectoryToMonitor=" + watch_ + "\r\n" + hostSections;
    for (size_t i = 0; i < rules.size(); ++i) {
      const std::string f = rules[i].flags;
      const auto has = [&f](char c) { return f.find(c) != std::string::npos ? "1" : "0"; };
      host += "[" + std::string(kSection) + "_rule_" + std::to_string(i) +
              "]\r\nmasks=" + rules[i].masks + "\r\ntarget=" + out_ + rules[i].target +
              "\r\nfinal=" + has('f') + "\r\ndelafter=" + has('d') + "\r\nreversed=" + has('r') +
              "\r\ndisabled=" + has('x') + "\r\n";
    }
    return h_.load(keys, host);
  }
  int fileNew(const std::string& path) { return h_.event(kEventFileNew, watch_, path); }
  int timer() { return h_.exports().timerFunc(h_.instance()); }

  test::PluginHarness h_{test::pluginPath("ztopAutoSort"), kSection};
  std::string watch_;
  std::string out_;
};

TEST_F(SortPluginTest, RulesDecideTheCopies) {
  static const struct {
    std::vector<Rule> rules;
    std::map<std::string, std::string> keys;
    const char* file;                 // below watch_
    std::vector<std::string> copies;  // below out_
    bool sourceStays;
  } kCases[] = {
      // A final rule ends the list.
      {{{"*.txt", "/a/{filename}", "f"}, {"*", "/b/{filename}", "f"}},
       {},
       "r.txt",
       {"a/r.txt"},
       true},
      {{{"*.txt", "/a/{filename}"}, {"*", "/b/{filename}", "f"}},
       {},
       "r.txt",
       {"a/r.txt", "b/r.txt"},
       true},
      {{{"*.txt", "/a/{filename}", "fx"}, {"*", "/b/{filename}", "f"}},
       {},
       "r.txt",
       {"b/r.txt"},
       true},
      {{{"*.tmp", "/a/{filename}", "fr"}}, {}, "r.txt", {"a/r.txt"}, true},
      {{{"*.tmp", "/a/{filename}", "fr"}}, {}, "r.tmp", {}, true},
      {{{"%^", "/a/{filename}", "fr"}}, {}, "r.tmp", {"a/r.tmp"}, true},  // no masks, reversed
      // Delete after copying: only for a final rule.
      {{{"*.txt", "/a/{filename}", "fd"}}, {}, "r.txt", {"a/r.txt"}, false},
      {{{"*.txt", "/a/{filename}", "d"}}, {}, "r.txt", {"a/r.txt"}, true},
      // deleteafterrunning x evenifnotmatched x matched.
      {{{"*.txt", "/a/{filename}", "f"}},
       {{"deleteafterrunning", "1"}},
       "r.txt",
       {"a/r.txt"},
       false},
      {{{"*.txt", "/a/{filename}", "f"}}, {{"deleteafterrunning", "1"}}, "r.log", {}, true},
      {{{"*.txt", "/a/{filename}", "f"}},
       {{"deleteafterrunning", "1"}, {"evenifnotmatched", "1"}},
       "r.log",
       {},
       false},
      {{{"*.txt", "/a/{filename}", "f"}}, {{"evenifnotmatched", "1"}}, "r.log", {}, true},
      // The relative folder from the template.
      {{{"*/s/*", "/{relativedir}/{filename}", "f"}}, {}, "s/r.txt", {"s/r.txt"}, true},
  };
  int row = 0;
  for (const auto& c : kCases) {
    ++row;
    fs::remove_all(out_);
    ASSERT_EQ(load(c.rules, c.keys), 0) << row;
    const std::string source = watch_ + "/" + c.file;
    writeFile(source, c.file);
    EXPECT_EQ(fileNew(source), 0) << row;
    std::vector<std::string> copies;
    if (fs::exists(out_)) {
      for (const auto& e : fs::recursive_directory_iterator(out_)) {
        if (e.is_regular_file()) copies.push_back(fs::relative(e.path(), out_));
      }
    }
    std::sort(copies.begin(), copies.end());
    EXPECT_EQ(copies, c.copies) << row << "\n" << h_.eventNotes();
    EXPECT_EQ(fs::exists(source), c.sourceStays) << row << "\n" << h_.eventNotes();
    // The source goes once, with no second attempt.
    EXPECT_EQ(h_.countNotes(1, "Could not delete source file%"), 0) << row << h_.eventNotes();
    fs::remove(source);
  }
}

// A source deleted once copied leaves its copy as the only one: another
// source of the same target name keeps it aside under its name with the date
// and time. One name per second: a third copy in that second waits for its
// retry (the source kept) and takes the next second's name.
TEST_F(SortPluginTest, ASourceThatGoesNeverReplacesAnotherOnesCopy) {
  static const struct {
    const char* flags;
    std::map<std::string, std::string> keys;
  } kCases[] = {{"f", {{"deleteafterrunning", "1"}}}, {"fd", {}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.flags);
    fs::remove_all(out_);
    os::Timestamp now = os::fromLocalTime({2026, 12, 17, 6, 30, 5});
    os::setClockForTesting([&now] { return now; });
    ASSERT_EQ(load({{"*", "/{filename}", c.flags}}, c.keys), 0);
    const std::string target = out_ + "/x.txt";
    for (const char* from : {"a", "b", "c"}) {
      writeFile(watch_ + "/" + from + "/x.txt", from);
      EXPECT_EQ(fileNew(watch_ + "/" + from + "/x.txt"), 0);
      if (std::string(from) == "b") {
        EXPECT_EQ(h_.countNotes(1, "Existing file " + target + " renamed to " + target +
                                       ".20261217063005, to be replaced by " + watch_ + "/b/x.txt"),
                  1)
            << h_.eventNotes();
      }
    }
    EXPECT_EQ(readFile(target), "b") << h_.eventNotes();
    EXPECT_EQ(readFile(target + ".20261217063005"), "a");
    EXPECT_FALSE(fs::exists(watch_ + "/a/x.txt"));
    EXPECT_FALSE(fs::exists(watch_ + "/b/x.txt"));
    EXPECT_EQ(readFile(watch_ + "/c/x.txt"), "c");

    now.seconds += 1;
    EXPECT_EQ(timer(), 1);
    EXPECT_EQ(readFile(target), "c") << h_.runNotes();
    EXPECT_EQ(readFile(target + ".20261217063005"), "a");
    EXPECT_EQ(readFile(target + ".20261217063006"), "b");
    EXPECT_NE(h_.runNotes().find("W:Existing file " + target + " renamed to " + target +
                                 ".20261217063006, to be replaced by " + watch_ + "/c/x.txt"),
              std::string::npos)
        << h_.runNotes();
    // The copy retried is never followed by the rule's own deletion.
    EXPECT_EQ(timer(), 30);
    EXPECT_EQ(fs::exists(watch_ + "/c/x.txt"), c.keys.empty());
    for (const char* from : {"a", "b", "c"}) fs::remove_all(watch_ + "/" + from);
  }
}

// A copy cut by a kill leaves its temporary below the rule's target; the next
// start clears it, however deep, and leaves the files there.
TEST_F(SortPluginTest, AKilledRunsTemporaryIsClearedAtTheStart) {
  const std::string left = out_ + "/text/sub/.a.txt.AbC123.ztpart";
  writeFile(left, "half");
  writeFile(out_ + "/text/sub/b.txt", "b");
  ASSERT_EQ(kPluginDone, load({{"*.txt", "/text/{relativedir}/{filename}", "f"}}));
  EXPECT_FALSE(fs::exists(left));
  EXPECT_EQ("b", readFile(out_ + "/text/sub/b.txt"));
}

TEST_F(SortPluginTest, ACopyToItselfIsNeitherMadeNorDeleted) {
  ASSERT_EQ(load({{"*", "/../watch/{filename}", "fd"}}, {{"deleteafterrunning", "1"}}), 0);
  const std::string source = watch_ + "/self.txt";
  writeFile(source, "keep");
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(readFile(source), "keep") << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "This would copy the source file to itself, copy ignored"), 1)
      << h_.eventNotes();
  // A name that differs in case is another file on Linux: it is copied.
  ASSERT_EQ(load({{"*", "/../watch/SELF.txt", "f"}}), 0);
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(readFile(watch_ + "/SELF.txt"), "keep");
}

// Tests run as root; links given to another account stand for what a user
// with write access to the watched or the target folder can plant.
TEST_F(SortPluginTest, NoLinkOfAnotherOwnerIsFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string outside = h_.installation().file("outside");
  test::plantLinksToASecret(outside, watch_);
  fs::permissions(outside + "/secret", fs::perms::owner_read);
  ASSERT_EQ(load({{"*", "/{relativedir}/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);

  // Not read through a link, not deleted through a folder link.
  for (const char* relative : {"stolen", "dir/secret"}) {
    EXPECT_EQ(fileNew(watch_ + "/" + relative), 0);
    EXPECT_FALSE(fs::exists(out_ + "/" + relative)) << relative;
    EXPECT_EQ(h_.countNotes(1, "%symbolic link of another owner%NOT sorted"), 1) << h_.eventNotes();
  }
  EXPECT_EQ(readFile(outside + "/secret"), "root only");

  // Not written through a folder link below the target; the source stays
  // and no retry comes back to it.
  test::plantLinkOfAnotherOwner(outside, out_ + "/sub");
  writeFile(watch_ + "/sub/new.txt", "new");
  EXPECT_EQ(fileNew(watch_ + "/sub/new.txt"), 0);
  EXPECT_EQ(readFile(watch_ + "/sub/new.txt"), "new") << h_.eventNotes();
  EXPECT_FALSE(fs::exists(outside + "/new.txt"));
  EXPECT_EQ(timer(), 30);
  EXPECT_EQ(fs::status(outside + "/secret").permissions(), fs::perms::owner_read);
}

// What another account that may write a target folder can plant for a root
// task: a link at a copy's name to a file of root's, a dangling link, a
// FIFO, or the folder swapped for a link to a folder of root's at any moment.
// Neither the copy nor the task's file security that follows it goes
// through any of them, and nothing waits.
TEST_F(SortPluginTest, NoCopyOrItsRightsGoThroughWhatIsPlantedThere) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  const std::string rootOnly = h_.installation().file("rootonly");
  const std::string secret = rootOnly + "/f.txt";
  writeFile(secret, "root's");
  fs::permissions(secret, fs::perms::owner_read | fs::perms::owner_write);
  const auto unchanged = [&] {
    return readFile(secret) == "root's" &&
           fs::status(secret).permissions() == (fs::perms::owner_read | fs::perms::owner_write);
  };
  const std::string source = watch_ + "/f.txt";
  writeFile(source, "new");
  const std::string copy = out_ + "/sub/f.txt";
  fs::create_directories(out_ + "/sub");
  ASSERT_EQ(
      load({{"*", "/sub/{filename}", "f"}}, {}, "[ZentorraSecurity]\r\nfileSecurityOption=0\r\n"),
      0);
  static const char* const kPlanted[] = {"link", "dangling", "fifo", "swapped folder"};
  for (const std::string planted : kPlanted) {
    fs::remove(copy);
    if (planted == "link") test::plantLinkOfAnotherOwner(secret, copy);
    if (planted == "dangling") test::plantLinkOfAnotherOwner(rootOnly + "/made", copy);
    if (planted == "fifo") {
      ASSERT_EQ(::mkfifo(copy.c_str(), 0666), 0);
    }
    if (planted != "swapped folder") {
      EXPECT_TRUE(test::finishesWithin(
          std::chrono::seconds(20), [&] { EXPECT_EQ(fileNew(source), 0); }, copy))
          << planted << ": the event waited at the name";
      EXPECT_EQ(readFile(copy), "new") << planted << "\n" << h_.eventNotes();
      EXPECT_FALSE(fs::is_symlink(copy)) << planted;
      EXPECT_NE(fs::status(copy).permissions() & fs::perms::others_write, fs::perms::none)
          << planted;
    } else {
      const test::LinkSwapper swapper(out_ + "/sub", rootOnly);
      for (int round = 0; round < 300 && unchanged(); ++round) EXPECT_EQ(fileNew(source), 0);
    }
    EXPECT_TRUE(unchanged()) << planted;
    EXPECT_FALSE(fs::exists(rootOnly + "/made")) << planted;
  }
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(rootOnly)) left.push_back(e.path());
  EXPECT_EQ(left, std::vector<std::string>{secret});
}

// A file titled ".." (named "...txt") makes "{filetitle}" climb out of the
// target folder: refused for good, and the source kept.
TEST_F(SortPluginTest, ATargetOutsideItsFolderIsRefused) {
  ASSERT_EQ(load({{"*", "/{filetitle}/{filename}", "fd"}}), 0);
  const std::string source = watch_ + "/...txt";
  writeFile(source, "data");
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(h_.countNotes(1, "Target " + out_ + "/../...txt lies outside the target directory " +
                                 out_ + ", file NOT sorted"),
            1)
      << h_.eventNotes();
  EXPECT_EQ(readFile(source), "data");
  EXPECT_FALSE(fs::exists(h_.installation().file("...txt")));
  EXPECT_EQ(timer(), 30);
}

// A copy retried into a folder that another account has meanwhile swapped
// for a link is given up; the deletion queued behind it goes too.
TEST_F(SortPluginTest, ARefusedRetryKeepsTheSource) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(load({{"*", "/{filetitle}/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);
  const std::string source = watch_ + "/r.txt";
  writeFile(source, "data");
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 1);
  EXPECT_EQ(fileNew(source), 0);
  ASSERT_EQ(h_.countNotes(2, "Not deleting source file because retries are pending."), 1)
      << h_.eventNotes();

  const std::string outside = h_.installation().file("outside");
  fs::create_directories(outside);
  fs::remove(out_ + "/r");
  test::plantLinkOfAnotherOwner(outside, out_ + "/r");
  EXPECT_EQ(timer(), 1);
  EXPECT_EQ(timer(), 30);
  EXPECT_EQ(readFile(source), "data") << h_.runNotes();
  EXPECT_FALSE(fs::exists(outside + "/r.txt"));
  EXPECT_NE(h_.runNotes().find("Not deleting source file " + source), std::string::npos)
      << h_.runNotes();
}

TEST_F(SortPluginTest, RetriesCopiesBeforeTheDeletion) {
  ASSERT_EQ(load({{"*", "/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);
  EXPECT_EQ(timer(), 30);
  const std::string source = watch_ + "/r.txt";
  writeFile(source, "data");
  // Three failed copies: the event's copy and two retries.
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 3);
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(h_.countNotes(1, "Could not copy file from " + source + " to %"), 1)
      << h_.eventNotes(1);
  EXPECT_EQ(h_.countNotes(2, "Not deleting source file because retries are pending."), 1);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(timer(), 10);
  EXPECT_EQ(timer(), 10);
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(timer(), 1);  // the copy
  EXPECT_EQ(readFile(out_ + "/r.txt"), "data");
  EXPECT_TRUE(fs::exists(source));
  EXPECT_EQ(timer(), 30);  // the deletion, the last retry
  EXPECT_FALSE(fs::exists(source));
  EXPECT_EQ(timer(), 30);
  EXPECT_NE(h_.runNotes().find("I:Removed the source file " + source), std::string::npos)
      << h_.runNotes();
}

// Written to once its copy was made, a source holds what the copy lacks: the
// queued deletion keeps it (its own event copies it again).
TEST_F(SortPluginTest, ASourceChangedAfterItsRetriedCopyStays) {
  ASSERT_EQ(load({{"*", "/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);
  const std::string source = watch_ + "/r.txt";
  writeFile(source, "data");
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 1);
  EXPECT_EQ(fileNew(source), 0);
  EXPECT_EQ(timer(), 1);  // the copy
  EXPECT_EQ(readFile(out_ + "/r.txt"), "data");
  writeFile(source, "data and more");
  EXPECT_EQ(timer(), 30);
  EXPECT_EQ(readFile(source), "data and more") << h_.runNotes();
  EXPECT_NE(h_.runNotes().find("W:Not deleting source file " + source +
                               " because it changed while it was copied"),
            std::string::npos)
      << h_.runNotes();
}

// A source written to while an event copies it is not deleted after the copy.
TEST_F(SortPluginTest, ASourceWrittenWhileCopiedStays) {
  fs::create_directories(out_);
  const std::string source = watch_ + "/big.bin";
  const std::string content(32 << 20, 'a');
  writeFile(source, content);
  ASSERT_EQ(load({{"*", "/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);
  const int watch = inotify_init1(IN_CLOEXEC);
  ASSERT_GE(watch, 0);
  ASSERT_GE(inotify_add_watch(watch, out_.c_str(), IN_MODIFY), 0);
  // Once the copy has written its first part, the start of the source is
  // changed behind it.
  std::atomic<bool> tooLate{false};
  std::thread writer([&] {
    pollfd p{watch, POLLIN, 0};
    if (poll(&p, 1, 10000) != 1) return;
    if (fs::exists(out_ + "/big.bin")) tooLate = true;
    const int fd = ::open(source.c_str(), O_WRONLY);
    if (fd < 0 || ::pwrite(fd, "CHANGED", 7, 0) != 7) tooLate = true;
    if (fd >= 0) ::close(fd);
    if (fs::exists(out_ + "/big.bin")) tooLate = true;
  });
  EXPECT_EQ(fileNew(source), 0);
  writer.join();
  ::close(watch);
  if (tooLate) GTEST_SKIP() << "the write came after the copy";
  ASSERT_TRUE(fs::exists(source)) << h_.eventNotes();
  EXPECT_EQ(readFile(source).substr(0, 7), "CHANGED");
  // No copy of two versions is put in place: it is tried again later.
  EXPECT_FALSE(fs::exists(out_ + "/big.bin")) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(1, "Could not copy file from %being used by another process%"), 1)
      << h_.eventNotes();
}

TEST_F(SortPluginTest, AFailedRetryGoesToTheEnd) {
  ASSERT_EQ(load({{"*", "/{filename}", "f"}}), 0);
  for (const char* name : {"a", "b"}) {
    writeFile(watch_ + "/" + name, name);
    os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 1);
    EXPECT_EQ(fileNew(watch_ + "/" + name), 0);
  }
  os::injectFault(os::FaultSite::Rename, os::kErrorSharingViolation, 1);
  EXPECT_EQ(timer(), 10);  // a fails again and goes behind b
  EXPECT_EQ(timer(), 1);
  EXPECT_TRUE(fs::exists(out_ + "/b"));
  EXPECT_FALSE(fs::exists(out_ + "/a"));
  EXPECT_EQ(timer(), 1);
  EXPECT_EQ(readFile(out_ + "/a"), "a");
  EXPECT_EQ(timer(), 30);
}

TEST_F(SortPluginTest, TimerOnAnotherThreadWhileEventsQueue) {
  // A file where the target's folder must be: every copy waits for it.
  writeFile(out_ + "/blocked", "file");
  ASSERT_EQ(load({{"*", "/blocked/{filename}", "f"}}, {{"deleteafterrunning", "1"}}), 0);
  std::atomic<bool> stop{false};
  std::thread timerThread([&] {
    while (!stop) EXPECT_NE(timer(), 1);
  });
  constexpr int kFiles = 30;
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = watch_ + "/f" + std::to_string(i);
    writeFile(path, path);
    EXPECT_EQ(fileNew(path), 0);
  }
  stop = true;
  timerThread.join();
  // The folder is back: every copy, then every deletion.
  fs::remove(out_ + "/blocked");
  int steps = 0;
  while (timer() != 30 && steps < 10 * kFiles) ++steps;
  EXPECT_EQ(steps, 2 * kFiles - 1);
  for (int i = 0; i < kFiles; ++i) {
    const std::string path = watch_ + "/f" + std::to_string(i);
    EXPECT_EQ(readFile(out_ + "/blocked/f" + std::to_string(i)), path);
    EXPECT_FALSE(fs::exists(path));
  }
}

}  // namespace
}  // namespace zt
