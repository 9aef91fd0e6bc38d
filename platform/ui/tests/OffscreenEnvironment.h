#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/processes/Executable.h"
#include "tests/support/seams/TestExecutable.h"

namespace zt::test {

// For tests under QT_QPA_PLATFORM=offscreen (set by ctest): the install
// directory points at the test catalogue, and no LANGUAGE overrides the locale.
class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("LANGUAGE");
    const char* install = std::getenv("ZT_LA_TEST_INSTALL");
    ASSERT_NE(install, nullptr);
    os::setExecutablePathForTesting(std::string(install) + "/ztrun");
  }
};

}  // namespace zt::test
