/*
 * Tests the fault-injection seam. injectFault arms one site with an error code, a number of
 * failures and a number of calls that pass first. takeFault uses up one call at a site: when that
 * call fails it returns true and sets the last error. clearFaults disarms every site, and TearDown
 * calls it so that a fault still armed cannot reach the next test.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "platform/os/system/LastError.h"
#include "tests/support/seams/FaultInjection.h"

namespace zt::os {
namespace {

class FaultInjectionTest : public ::testing::Test {
 protected:
  void TearDown() override { clearFaults(); }
};

TEST_F(FaultInjectionTest, SkipsThenFailsCountTimes) {
  static const struct {
    int count;
    int skip;
    // Only the first four calls are checked, so a count still unused after call 3 would not show.
    const char* pattern;  // one letter per call: F fails, - passes
  } kCases[] = {
      {1, 0, "F---"}, {2, 0, "FF--"}, {1, 2, "--F-"}, {2, 1, "-FF-"}, {0, 0, "----"},
  };
  for (const auto& c : kCases) {
    // Row {1, 2, "--F-"}: calls 0 and 1 are skipped and pass, call 2 fails and uses up the count,
    // and call 3 passes again.
    injectFault(FaultSite::Write, kErrorDiskFull, c.count, c.skip);
    std::string got;
    for (int i = 0; i < 4; ++i) {
      // Resetting before every call shows that takeFault sets the last error only on a call it
      // fails.
      setLastError(kErrorSuccess);
      const bool failed = takeFault(FaultSite::Write);
      got += failed ? 'F' : '-';
      EXPECT_EQ(lastError(), failed ? kErrorDiskFull : kErrorSuccess) << c.pattern << " " << i;
    }
    EXPECT_EQ(got, c.pattern) << "count " << c.count << " skip " << c.skip;
    clearFaults();
  }
}

TEST_F(FaultInjectionTest, SitesAreIndependentAndClearable) {
  injectFault(FaultSite::Open, kErrorSharingViolation, 5);
  EXPECT_FALSE(takeFault(FaultSite::Read));
  EXPECT_FALSE(takeFault(FaultSite::Stat));
  EXPECT_TRUE(takeFault(FaultSite::Open));
  EXPECT_EQ(lastError(), kErrorSharingViolation);
  clearFaults();
  EXPECT_FALSE(takeFault(FaultSite::Open));
}

TEST_F(FaultInjectionTest, HandsOutExactlyCountAcrossThreads) {
  // 8 threads make 50 calls each, 400 takes against 100 armed failures, so exactly 100 must come
  // back true under any interleaving.
  injectFault(FaultSite::Rename, kErrorAccessDenied, 100);
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 50; ++i) {
        if (takeFault(FaultSite::Rename)) ++failures;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 100);
}

}  // namespace
}  // namespace zt::os
