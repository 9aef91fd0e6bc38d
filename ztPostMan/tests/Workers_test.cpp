/*
 * Exercises the mail folder workers on a temporary mail folder with Out, Sent and Fail subfolders:
 * retryPass moving failed messages back to Out, purgeFolder deleting files by an age code, and the
 * RetryFail and Purger threads waking on a signal, a timer or a stop event. The fixture's put
 * writes a file whose content is its own relative path and can backdate it, names lists one
 * subfolder, and each test calls a worker and then compares the folder contents with what it
 * expects.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>

#include "platform/os/files/Files.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/CreationTimes.h"
#include "ztLib/NamedEvents.h"
#include "ztPostMan/Purger.h"
#include "ztPostMan/RetryFail.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

class WorkersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const char* sub : {"Out", "Sent", "Fail"}) fs::create_directories(dir_.path() / sub);
    // The trailing slash lets put and names join relative paths such as "Fail/a.ztmail" by plain
    // concatenation.
    mail_ = dir_.path().string() + "/";
  }
  // Drops the creation-time overrides that put set, so backdated ages do not carry over into the
  // next test.
  void TearDown() override { os::clearCreationTimeOverridesForTesting(); }

  std::string put(const std::string& rel, int ageDays = 0) {
    const std::string path = mail_ + rel;
    test::writeFile(path, rel);
    // Both the modification time and the creation-time override are moved back, so the file looks
    // ageDays old whichever of the two the worker reads; with 0 neither is touched.
    if (ageDays) {
      fs::last_write_time(path,
                          fs::file_time_type::clock::now() - std::chrono::hours(24 * ageDays));
      os::setCreationTimeOverrideForTesting(
          path, os::Timestamp{static_cast<int64_t>(::time(nullptr)) - 86400LL * ageDays, 0});
    }
    return path;
  }
  std::set<std::string> names(const std::string& sub) const {
    std::set<std::string> out;
    for (const auto& e : fs::directory_iterator(mail_ + sub)) out.insert(e.path().filename());
    return out;
  }

  test::TempDir dir_;
  std::string mail_;
};

TEST_F(WorkersTest, RetryPassTable) {
  put("Fail/a.ztmail");
  put("Fail/a.log");
  put("Fail/b.ztmail");
  put("Out/_b.ztmail");
  put("Out/__b.ztmail");
  put("Fail/___c.ztmail");
  put("Fail/___c.log");
  put("Fail/____d.ztmail");
  put("Fail/e.ztmailcombine");
  // Traced from the expectations: a.ztmail comes back as _a.ztmail; b.ztmail finds _b and __b
  // already taken in Out and becomes ___b.ztmail; a.log leaves Fail along with its message; ___c
  // and ____d, which already carry three or more underscores, stay with ___c.log; and the
  // .ztmailcombine file is not retried.
  retryPass(mail_);
  EXPECT_EQ(names("Fail"),
            (std::set<std::string>{"___c.ztmail", "___c.log", "____d.ztmail", "e.ztmailcombine"}));
  EXPECT_EQ(names("Out"),
            (std::set<std::string>{"_a.ztmail", "_b.ztmail", "__b.ztmail", "___b.ztmail"}));
  EXPECT_EQ(test::readFile(mail_ + "Out/_b.ztmail"), "Out/_b.ztmail");  // never replaced
}

// Whoever may queue mail may turn "Fail" or "Sent" into a link of their own
// to another folder: the workers' removals and moves do not follow it.
TEST_F(WorkersTest, AMailFolderTurnedIntoALinkOfAnotherOwnerIsNotFollowed) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  // At 40 days old these would be deleted by a purge with code 0 if the purge followed the link.
  for (const char* name : {"elsewhere/x.log", "elsewhere/y.ztmail"}) put(name, 40);
  for (const char* sub : {"Fail", "Sent"}) {
    fs::remove_all(mail_ + sub);
    test::plantLinkOfAnotherOwner(mail_ + "elsewhere", mail_ + sub);
  }
  retryPass(mail_);
  purgeFolder(mail_ + "Fail", 0);
  purgeFolder(mail_ + "Sent", 0);
  EXPECT_EQ(names("elsewhere"), (std::set<std::string>{"x.log", "y.ztmail"}));
  // An empty Out shows that retryPass did not move y.ztmail out through the planted Fail link.
  EXPECT_TRUE(names("Out").empty());
}

TEST_F(WorkersTest, PurgeFolderByAgeCode) {
  static const struct {
    int code;
    std::set<std::string> left;
  } kCases[] = {
      {0, {"new.ztmail", "old.ztmailcombine", "old.txt"}},
      {1, {"new.ztmail", "d2.ztmail", "old.ztmailcombine", "old.txt"}},
      {2, {"new.ztmail", "d2.ztmail", "d5.log", "old.ztmailcombine", "old.txt"}},
      {3, {"new.ztmail", "d2.ztmail", "d5.log", "d10.ztmail", "old.ztmailcombine", "old.txt"}},
      {4,
       {"new.ztmail", "d2.ztmail", "d5.log", "d10.ztmail", "d40.ztmail", "old.ztmailcombine",
        "old.txt"}},
      {7,
       {"new.ztmail", "d2.ztmail", "d5.log", "d10.ztmail", "d40.ztmail", "old.ztmailcombine",
        "old.txt"}},
  };
  // Sent is rebuilt for each code, so every case starts from the same seven files. Per the table,
  // code 0 keeps only the fresh file, and each higher code keeps one more of the 2, 5, 10 and 40
  // day old files, until codes 4 and 7 keep them all; .ztmailcombine and .txt files stay at any
  // age.
  for (const auto& c : kCases) {
    fs::remove_all(mail_ + "Sent");
    fs::create_directories(mail_ + "Sent");
    put("Sent/new.ztmail");
    put("Sent/d2.ztmail", 2);
    put("Sent/d5.log", 5);
    put("Sent/d10.ztmail", 10);
    put("Sent/d40.ztmail", 40);
    put("Sent/old.ztmailcombine", 40);
    put("Sent/old.txt", 40);
    purgeFolder(mail_ + "Sent", c.code);
    EXPECT_EQ(names("Sent"), c.left) << c.code;
  }
}

TEST_F(WorkersTest, RetryFailWaitsForTheSignalOrTheHour) {
  put("Fail/x.ztmail");
  {
    {
      // Stopped without a signal: its run ends without a pass.
      RetryFail unsignalled(mail_, true, false);
      ASSERT_TRUE(unsignalled.start());
      unsignalled.stop();
      unsignalled.join();
    }
    RetryFail signalled(mail_, true, false);
    ASSERT_TRUE(signalled.start());
    EXPECT_TRUE(names("Out").empty());
    signalled.signal();
    EXPECT_TRUE(test::eventually([&] { return names("Out").count("_x.ztmail") == 1; }));
  }
  put("Fail/y.ztmail");
  {
    // With the third argument true the thread waits for its timer, so the pass that moves y.ztmail
    // comes without the signal.
    RetryFail hourly(mail_, true, true, 200);
    ASSERT_TRUE(hourly.start());
    hourly.signal();  // not what it waits for
    EXPECT_TRUE(test::eventually([&] { return names("Out").count("_y.ztmail") == 1; }));
  }
  // A signal given before the thread runs is not lost.
  put("Fail/early.ztmail");
  {
    RetryFail early(mail_, true, false);
    early.signal();
    ASSERT_TRUE(early.start());
    EXPECT_TRUE(test::eventually([&] { return names("Out").count("_early.ztmail") == 1; }));
  }
  put("Fail/z.ztmail");
  // With the second argument false the thread ends by itself without a pass, so z.ztmail stays in
  // Fail even after a signal.
  RetryFail off(mail_, false, false);
  ASSERT_TRUE(off.start());
  off.signal();
  EXPECT_TRUE(test::eventually([&] { return !off.isRunning(); }));
  off.join();
  EXPECT_EQ(names("Fail"), (std::set<std::string>{"z.ztmail"}));
}

TEST_F(WorkersTest, ServiceStopEndsThePurgersWait) {
  // The event name carries the process id, so that test runs in parallel do not share the event.
  auto stop = createNamedEvent("pmpurge" + std::to_string(::getpid()), false);
  ASSERT_TRUE(stop);
  Purger purger(mail_, 0, 0, stop.get());
  ASSERT_TRUE(purger.start());
  const auto t0 = std::chrono::steady_clock::now();
  // Setting the event is the only thing that can end the purger's wait here; the 30 s bound shows
  // it did not wait out its interval.
  stop->set();
  // Far below the hour between purges.
  EXPECT_TRUE(test::eventually([&] { return !purger.isRunning(); }, 30000));
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30));
}

}  // namespace
}  // namespace zt
