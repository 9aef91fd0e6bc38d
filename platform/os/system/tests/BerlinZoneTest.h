#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "platform/os/system/Clock.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/TestClock.h"

namespace zt::os {

// Tests of local time run in Europe/Berlin, which has daylight saving, and
// leave the system clock in place afterwards.
class BerlinZoneTest : public ::testing::Test {
 protected:
  void SetUp() override {
    tz_ = std::make_unique<test::ScopedTimeZone>("Europe/Berlin");
    // Without zone data the zone silently falls back to UTC.
    ASSERT_EQ(toLocalTime(Timestamp{1719828000, 0}).hour, 12) << "Europe/Berlin zone data missing";
  }
  void TearDown() override {
    resetClockForTesting();
    tz_.reset();
  }
  std::unique_ptr<test::ScopedTimeZone> tz_;
};

}  // namespace zt::os
