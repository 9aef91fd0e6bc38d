#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "platform/os/files/FileWatch.h"
#include "platform/os/system/LastError.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

TEST(FileWatchTest, ReportsAWrittenFileAndRefusesAMissingFolder) {
  test::TempDir dir;
  FileWatch watch;
  ASSERT_TRUE(watch.isOpen());
  const int wd = watch.add(dir.path().string());
  ASSERT_GE(wd, 0);
  test::writeFile(dir.path() / "a.txt", "a");
  std::vector<FileWatchEvent> events;
  ASSERT_EQ(FileWatchWait::kEvents, watch.wait(5000, events));
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(wd, events[0].watch);
  EXPECT_EQ("a.txt", events[0].name);
  EXPECT_TRUE(events[0].created);

  setLastError(0);
  EXPECT_EQ(-1, watch.add((dir.path() / "missing").string()));
  EXPECT_NE(0u, lastError());
}

// take() hands over what waits without waiting, and says when nothing does.
TEST(FileWatchTest, TakeGivesWhatWaitsWithoutWaiting) {
  test::TempDir dir;
  FileWatch watch;
  ASSERT_GE(watch.add(dir.path().string()), 0);
  std::vector<FileWatchEvent> events;
  EXPECT_EQ(FileWatchWait::kTimeout, watch.take(events));
  EXPECT_TRUE(events.empty());
  test::writeFile(dir.path() / "a.txt", "a");
  test::writeFile(dir.path() / "b.txt", "b");
  ASSERT_EQ(FileWatchWait::kEvents, watch.take(events));
  std::vector<std::string> closed;
  for (const auto& e : events) {
    if (e.closedAfterWrite) closed.push_back(e.name);
  }
  EXPECT_EQ((std::vector<std::string>{"a.txt", "b.txt"}), closed);
  events.clear();
  EXPECT_EQ(FileWatchWait::kTimeout, watch.take(events));
  EXPECT_TRUE(events.empty());
}

// The handler runs while the owner is busy elsewhere, and the owner's next
// wait still sees the stop; the signal never ends the process.
TEST(FileWatchTest, AStopSignalReachesTheHandlerWhileTheOwnerIsBusy) {
  std::atomic<int> calls{0};
  {
    FileWatch watch;
    watch.watchForStopSignals([&calls] { ++calls; });
    ASSERT_EQ(0, kill(getpid(), SIGTERM));
    test::eventually([&calls] { return calls > 0; }, 5000);
    EXPECT_EQ(1, calls);
    std::vector<FileWatchEvent> events;
    EXPECT_EQ(FileWatchWait::kStopSignal, watch.wait(5000, events));
    // A second stop that nobody waits for any more.
    ASSERT_EQ(0, kill(getpid(), SIGINT));
    test::eventually([&calls] { return calls > 1; }, 5000);
    watch.endStopSignalWatch();
  }
  EXPECT_EQ(2, calls);
}

}  // namespace
}  // namespace zt::os
