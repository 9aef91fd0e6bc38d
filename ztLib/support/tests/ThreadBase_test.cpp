#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <semaphore>
#include <thread>
#include <vector>

#include "platform/os/ipc/NamedObjects.h"
#include "platform/os/ipc/Wait.h"
#include "tests/probes/ProbeProcess.h"
#include "ztLib/NamedEvents.h"
#include "ztLib/Text.h"
#include "ztLib/support/ThreadBase.h"
#include "ztLib/support/tests/SupportFixture.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

std::string probePath() {
  const char* probe = std::getenv("ZT_THREADBASE_PROBE");
  EXPECT_NE(probe, nullptr);
  return probe ? probe : "threadbase_probe";
}

// The stop traces of the run (stored while the debug switch is on): text and origin.
std::string stopTraces(const test::TaskHistory& history) {
  return history.query(
      "select MESSAGE || '|' || ifnull(ORIGIN, '') from ZTRUNMSG where LVL = 'D' and "
      "MESSAGE like '%stop() received' order by rowid");
}

std::string traceOf(const std::string& name) { return name + " stop() received|ThreadBase.cpp ("; }

// A worker that waits for its stop event, noting what it saw.
class WaitingWorker : public ThreadBase {
 public:
  explicit WaitingWorker(const std::string& name, bool waitForStop = true)
      : ThreadBase(name), waitForStop_(waitForStop) {}
  ~WaitingWorker() override { stopAndJoin(); }

  os::Event* event() const { return stopEvent(); }
  std::atomic<int> runs{0};
  std::atomic<int> foundStopSet{0};
  std::atomic<bool> stopped{false};
  // Released once per run, after the look at the event.
  std::counting_semaphore<> looked{0};

  bool waitUntilRunLooked() { return looked.try_acquire_for(std::chrono::seconds(10)); }

 protected:
  void run() override {
    ++runs;
    if (stopEvent()->wait(0) == os::WaitStatus::kSignaled) ++foundStopSet;
    looked.release();
    if (!waitForStop_) return;
    const os::WaitAnyResult r = os::waitForAny({stopEvent()}, os::kInfinite);
    stopped = r.status == os::WaitStatus::kSignaled;
  }

 private:
  const bool waitForStop_;
};

TEST(ThreadBase, StartStopJoinAndStartAgain) {
  test::TaskHistory history;
  enableMessages(1, 0);
  const std::string name = test::uniqueObjectName("Cycle");
  WaitingWorker worker(name);
  ASSERT_NE(worker.event(), nullptr);
  EXPECT_FALSE(worker.isRunning());
  // The stop event carries the worker's name for other processes.
  EXPECT_TRUE(os::namedObjectExists("Global\\ostrZentor4Evt_tbh" + toLowerAscii(name)));

  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(worker.waitUntilRunLooked());
  EXPECT_TRUE(worker.isRunning());
  EXPECT_FALSE(worker.start());  // running: nothing changes

  EXPECT_TRUE(worker.stop());
  EXPECT_TRUE(worker.join());
  EXPECT_FALSE(worker.isRunning());
  EXPECT_TRUE(worker.stopped);
  EXPECT_TRUE(stopTraces(history).starts_with(traceOf(name))) << stopTraces(history);

  // A restart clears the event before the new thread runs.
  worker.stopped = false;
  ASSERT_TRUE(worker.start());
  ASSERT_TRUE(worker.waitUntilRunLooked());
  worker.stop();
  worker.join();
  EXPECT_EQ(worker.runs, 2);
  EXPECT_EQ(worker.foundStopSet, 0);
  EXPECT_TRUE(worker.stopped);
}

TEST(ThreadBase, StopAfterTheThreadEnded) {
  test::TaskHistory history;
  enableMessages(1, 0);
  const std::string name = test::uniqueObjectName("Ended");
  WaitingWorker worker(name, false);
  ASSERT_TRUE(worker.start());
  worker.join();
  EXPECT_FALSE(worker.isRunning());

  EXPECT_TRUE(worker.stop());
  EXPECT_EQ(worker.event()->wait(0), os::WaitStatus::kSignaled);
  EXPECT_TRUE(worker.join());
  EXPECT_TRUE(stopTraces(history).starts_with(traceOf(name))) << stopTraces(history);
}

TEST(ThreadBase, AnotherProcessStopsTheWorkerByItsEventName) {
  test::TaskHistory history;
  enableMessages(1, 0);
  const std::string name = test::uniqueObjectName("Remote");
  WaitingWorker worker(name);
  ASSERT_TRUE(worker.start());

  const test::ToolResult set =
      test::runTool({probePath(), "set", "Global\\ostrZentor4Evt_tbh" + toLowerAscii(name)});
  EXPECT_EQ(set.output, "set\n");
  worker.join();
  EXPECT_TRUE(worker.stopped);
  // Stopped through the event alone: no trace.
  EXPECT_EQ(stopTraces(history), "");
}

TEST(ThreadBase, SecondWorkerOfTheSameNameGetsAPrivateEvent) {
  const std::string name = test::uniqueObjectName("Twin");
  WaitingWorker first(name);
  WaitingWorker second(name);
  ASSERT_NE(first.event(), nullptr);
  ASSERT_NE(second.event(), nullptr);
  ASSERT_TRUE(first.start());
  ASSERT_TRUE(second.start());

  // The name reaches the first worker only.
  EXPECT_EQ(
      test::runTool({probePath(), "set", "Global\\ostrZentor4Evt_tbh" + toLowerAscii(name)}).output,
      "set\n");
  first.join();
  EXPECT_TRUE(first.stopped);
  EXPECT_TRUE(second.isRunning());

  // stop() still works for the second one.
  second.stop();
  second.join();
  EXPECT_TRUE(second.stopped);
}

// Records whether the worker's run() had returned when this member went away.
struct MemberProbe {
  std::atomic<bool>* runReturned;
  bool* returnedBeforeMe;
  ~MemberProbe() { *returnedBeforeMe = runReturned->load(); }
};

class MemberUsingWorker : public ThreadBase {
 public:
  MemberUsingWorker(const std::string& name, std::atomic<bool>* runReturned,
                    bool* returnedBeforeMember)
      : ThreadBase(name), runReturned_(runReturned), member_{runReturned, returnedBeforeMember} {}
  ~MemberUsingWorker() override { stopAndJoin(); }

 protected:
  void run() override {
    os::waitForAny({stopEvent()}, os::kInfinite);
    // Still using this object after the stop was seen: the destructor must wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    counter_ += 1;
    *runReturned_ = true;
  }

 private:
  std::atomic<bool>* runReturned_;
  int counter_ = 0;
  MemberProbe member_;
};

TEST(ThreadBase, DestroyingARunningWorkerWaitsForRun) {
  std::atomic<bool> runReturned{false};
  bool returnedBeforeMember = false;
  {
    MemberUsingWorker worker(test::uniqueObjectName("Dtor"), &runReturned, &returnedBeforeMember);
    ASSERT_TRUE(worker.start());
  }
  EXPECT_TRUE(runReturned);
  EXPECT_TRUE(returnedBeforeMember);
}

TEST(ThreadBase, NoThreadGivesAnErrorAnnotationAndFalse) {
  // The error annotation shows on standard error, ahead of the answer, as
  // one line.
  const test::ToolResult r =
      test::runTool({probePath(), "nothread", test::uniqueObjectName("NoThread")});
  EXPECT_EQ(r.exitCode, 0) << r.output;
  EXPECT_EQ(r.output,
            "***ERROR*** CreateThread fails: Error Code: 1450\\x0aDescription: Insufficient "
            "system resources exist to complete the requested service.\n"
            "start 0\n"
            "restart 1\n");
}

}  // namespace
}  // namespace zt
