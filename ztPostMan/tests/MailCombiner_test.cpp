/*
 * Runs combinePass() on an "Out" directory inside a temp config directory and checks by file names
 * what it merged, released, skipped or left alone. A fixture writes combine files and can backdate
 * both their write time and their creation time through a seam. Fault injection makes a write
 * fail, and a stop callback ends a pass early. The last test runs the MailCombiner worker thread
 * and stops it through a named event. TearDown clears the override, faults and creation times so
 * that no test leaks them into the next.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>

#include "platform/os/files/Files.h"
#include "platform/os/processes/Executable.h"
#include "platform/os/system/DateTime.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/NamedEvents.h"
#include "ztPostMan/MailCombiner.h"
#include "ztPostMan/MailFile.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Never asks the pass to stop, so each call runs to the end.
const StopWait kNoStop = [](uint32_t) { return false; };

class MailCombinerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(dir_.path() / "cfg/System.Mail/Out");
    // From here on, the code under test finds "System.Mail/Out" under the temp directory.
    os::setConfigDirectoryOverride(dir_.file("cfg"));
    out_ = dir_.file("cfg/System.Mail/Out");
  }
  void TearDown() override {
    os::setConfigDirectoryOverride("");
    os::clearFaults();
    os::clearCreationTimeOverridesForTesting();
  }

  // A combine file as the writer leaves it, written `ageSeconds` ago.
  std::string put(const std::string& name, const std::string& body, int ageSeconds = 0,
                  const std::string& options = "!-encoding0\n!-maxcombi0\n",
                  const std::string& subject = "S") {
    const std::string path = out_ + "/" + name;
    // Lines in order: options, subject, the one recipient, three empty header lines, the "-----"
    // separator, then the body. The default options turn off encoding and the combine limit.
    test::writeFile(path, options + subject + "\n<a@b.c>\n\n\n\n-----\n" + body + "\n");
    if (ageSeconds) age(path, ageSeconds);
    return path;
  }
  // Backdates both times because combinePass() releases a file only once each is older than its
  // period.
  static void age(const std::string& path, int seconds) {
    const auto when = fs::file_time_type::clock::now() - std::chrono::seconds(seconds);
    fs::last_write_time(path, when);
    // Uses the same `seconds` as the write time, so the two times agree to within the clock step.
    os::Timestamp t{static_cast<int64_t>(::time(nullptr)) - seconds, 0};
    os::setCreationTimeOverrideForTesting(path, t);
  }
  std::set<std::string> names() const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(out_)) out.insert(e.path().filename());
    return out;
  }

  test::TempDir dir_;
  std::string out_;
};

TEST_F(MailCombinerTest, MergesSameKeyAndHeadersAndKeepsWaiting) {
  put("k_600_20240101_000000_1.ztmailcombine", "one");
  put("k_600_20240101_000000_2.ztmailcombine", "two");
  put("j_600_20240101_000000_1.ztmailcombine", "other key");
  put("k_600_20240101_000000_3.ztmailcombine", "other recipients", 0,
      "!-encoding0\n!-maxcombi0\n!-from:<x@y.z>\n");
  // Files merge only when key and period in the name match and so do the option headers: j stays
  // apart, and k_3's own "!-from" keeps it out. k_2 is absorbed into k_1, the lowest number.
  combinePass(out_, kNoStop);
  EXPECT_EQ(names(), (std::set<std::string>{"j_600_20240101_000000_1.ztmailcombine",
                                            "k_600_20240101_000000_1.ztmailcombine",
                                            "k_600_20240101_000000_3.ztmailcombine"}));
  CMailFile m(out_ + "/k_600_20240101_000000_1.ztmailcombine");
  ASSERT_TRUE(m.read());
  EXPECT_NE(m.body.find("one"), std::string::npos);
  EXPECT_NE(m.body.find("two"), std::string::npos);
}

// Each file released by the pass loses "combine" from its extension.
TEST_F(MailCombinerTest, ReleasesDueAndFullMessages) {
  // Due: both times older than the period.
  put("old_60_20240101_000000_1.ztmailcombine", "a", 120);
  // Due by the time in its name.
  put("fix_86400_20000101_000000_1.ztmailcombine", "b", 0,
      "!-fixedtimeout1\n!-encoding0\n!-maxcombi0\n");
  // Full: the third merged message ends the wait at once.
  for (int n = 1; n <= 4; ++n) {
    // With "!-maxcombi3", _2 and _3 fill _1, which is then released at once, even though it is
    // fresh; _4 starts waiting on its own.
    put("full_600_20240101_000000_" + std::to_string(n) + ".ztmailcombine", "m" + std::to_string(n),
        0, "!-encoding0\n!-maxcombi3\n");
  }
  // Not listed at all: a leading zero or zero seconds.
  put("zero_060_20240101_000000_1.ztmailcombine", "c", 1000);
  // Names whose period is "060" or "0" are never listed, so even at an age of 1000 s they stay as
  // they are.
  put("zero_0_20240101_000000_1.ztmailcombine", "d", 1000);
  combinePass(out_, kNoStop);
  EXPECT_EQ(
      names(),
      (std::set<std::string>{
          "old_60_20240101_000000_1.ztmail", "fix_86400_20000101_000000_1.ztmail",
          "full_600_20240101_000000_1.ztmail", "full_600_20240101_000000_4.ztmailcombine",
          "zero_060_20240101_000000_1.ztmailcombine", "zero_0_20240101_000000_1.ztmailcombine"}));
  CMailFile full(out_ + "/full_600_20240101_000000_1.ztmail");
  ASSERT_TRUE(full.read());
  EXPECT_EQ(full.curCombine, 3);
  EXPECT_NE(full.body.find("m3"), std::string::npos);
}

TEST_F(MailCombinerTest, ARecentMergeKeepsItWaiting) {
  // The absorbing file is old, but the merge rewrites it.
  put("k_60_20240101_000000_1.ztmailcombine", "a", 120);
  put("k_60_20240101_000000_2.ztmailcombine", "b", 120);
  combinePass(out_, kNoStop);
  // Both old files were due, but after k_2 merges into k_1 the rewrite makes k_1 young again.
  EXPECT_EQ(names(), (std::set<std::string>{"k_60_20240101_000000_1.ztmailcombine"}));
}

TEST_F(MailCombinerTest, FilteredUnreadableAndBlockedFiles) {
  // "$spam" ignores case, so the subject "Buy SPAM now" is filtered: the file is gone from the
  // expected names.
  test::writeFile(dir_.file("cfg/emailfilter.txt"), "[subject]\n$spam\n");
  put("f_600_20240101_000000_1.ztmailcombine", "x", 0, "!-encoding0\n", "Buy SPAM now");
  // A link to nothing cannot be read: the outbox pass gets it, to file it away.
  ASSERT_EQ(::symlink((out_ + "/missing").c_str(),
                      (out_ + "/u_600_20240101_000000_1.ztmailcombine").c_str()),
            0);
  // Due, but a ready file of its name is there already: it waits.
  put("b_60_20240101_000000_1.ztmailcombine", "x", 120);
  // The due combine file would be renamed onto this one, so it waits instead, and the existing
  // file keeps its bytes.
  test::writeFile(out_ + "/b_60_20240101_000000_1.ztmail", "earlier");
  combinePass(out_, kNoStop);
  EXPECT_EQ(names(), (std::set<std::string>{"u_600_20240101_000000_1.ztmail",
                                            "b_60_20240101_000000_1.ztmailcombine",
                                            "b_60_20240101_000000_1.ztmail"}));
  EXPECT_EQ(test::readFile(out_ + "/b_60_20240101_000000_1.ztmail"), "earlier");
}

TEST_F(MailCombinerTest, AFailedWriteBackLosesNoMessage) {
  put("k_600_20240101_000000_1.ztmailcombine", "one");
  put("k_600_20240101_000000_2.ztmailcombine", "two");
  put("k_600_20240101_000000_3.ztmailcombine", "three");
  const std::string before = test::readFile(out_ + "/k_600_20240101_000000_1.ztmailcombine");
  // Makes a write fail with disk full during the pass, which must then leave all three files as
  // they were.
  os::injectFault(os::FaultSite::Write, os::kErrorDiskFull, 1);
  combinePass(out_, kNoStop);
  os::clearFaults();
  EXPECT_EQ(names(), (std::set<std::string>{"k_600_20240101_000000_1.ztmailcombine",
                                            "k_600_20240101_000000_2.ztmailcombine",
                                            "k_600_20240101_000000_3.ztmailcombine"}));
  // The absorbing file is byte for byte unchanged, so no half-merged body is left behind.
  EXPECT_EQ(test::readFile(out_ + "/k_600_20240101_000000_1.ztmailcombine"), before);
  // The next pass merges them after all.
  combinePass(out_, kNoStop);
  EXPECT_EQ(names(), (std::set<std::string>{"k_600_20240101_000000_1.ztmailcombine"}));
  CMailFile m(out_ + "/k_600_20240101_000000_1.ztmailcombine");
  ASSERT_TRUE(m.read());
  for (const char* part : {"one", "two", "three"}) {
    EXPECT_NE(m.body.find(part), std::string::npos) << part;
  }
}

// The sender reads a message's attachments with its file owner's rights; the
// combined message is rewritten by the service and must stay its writer's.
TEST_F(MailCombinerTest, ACombinedMessageStaysItsWritersFile) {
  // Only root can chown files to another account.
  ZT_SKIP_UNLESS_ROOT("to give files another owner");
  // The uid and gid conventionally used for "nobody".
  const uint32_t nobody = 65534;
  for (const char* n : {"1", "2"}) {
    const std::string path = put(std::string("k_600_20240101_000000_") + n + ".ztmailcombine", n);
    ASSERT_EQ(::chown(path.c_str(), nobody, nobody), 0);
  }
  combinePass(out_, kNoStop);
  ASSERT_EQ(names(), (std::set<std::string>{"k_600_20240101_000000_1.ztmailcombine"}));
  struct stat st;
  ASSERT_EQ(::stat((out_ + "/k_600_20240101_000000_1.ztmailcombine").c_str(), &st), 0);
  // The rewritten k_1 keeps the owner of the files that were merged, not the service's own.
  EXPECT_EQ(st.st_uid, nobody);
  EXPECT_EQ(st.st_gid, nobody);

  // Messages of two accounts stay apart.
  put("k_600_20240101_000000_3.ztmailcombine", "root's");
  combinePass(out_, kNoStop);
  EXPECT_EQ(names(), (std::set<std::string>{"k_600_20240101_000000_1.ztmailcombine",
                                            "k_600_20240101_000000_3.ztmailcombine"}));
}

TEST_F(MailCombinerTest, AStopEndsThePassBeforeItChangesAnything) {
  put("k_60_20240101_000000_1.ztmailcombine", "a", 120);
  put("k_60_20240101_000000_2.ztmailcombine", "b", 120);
  // A callback that always says stop makes the pass return before both due files would be merged.
  combinePass(out_, [](uint32_t) { return true; });
  EXPECT_EQ(names().size(), 2u);
}

TEST_F(MailCombinerTest, WorkerRunsAtOnceAndStopsWithTheService) {
  put("old_1_20240101_000000_1.ztmailcombine", "a", 120);
  const std::string name = "pmtest" + std::to_string(::getpid());
  auto serviceStop = createNamedEvent(name, false);
  ASSERT_TRUE(serviceStop);
  // An hour between passes: the first pass and the end can only come from the
  // start and the stop, however slow the machine.
  MailCombiner worker(3600, out_, serviceStop.get());
  ASSERT_TRUE(worker.start());
  // The backdated file has a 1 s period, so the first pass alone releases it.
  EXPECT_TRUE(test::eventually([&] { return names().count("old_1_20240101_000000_1.ztmail"); }));
  const auto t0 = std::chrono::steady_clock::now();
  serviceStop->set();
  EXPECT_TRUE(test::eventually([&] { return !worker.isRunning(); }, 30000));
  // Ending well before the hour shows the wait was broken by the event and not by the period.
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
  // The thread has already ended; join() only reclaims it.
  worker.join();
}

}  // namespace
}  // namespace zt
