/*
 * Checks how installDirectory derives the install folder from the executable path, set through
 * setExecutablePathForTesting, whose empty path drops the override so the real path comes back.
 */
#include <gtest/gtest.h>

#include "platform/os/processes/Executable.h"
#include "tests/support/seams/TestExecutable.h"

namespace zt::os {
namespace {

class ExecutableTest : public ::testing::Test {
 protected:
  // Clearing the override after every test keeps a fake path from leaking into later tests, even
  // when a case fails.
  void TearDown() override { setExecutablePathForTesting(""); }
};

TEST_F(ExecutableTest, InstallDirectoryCutsBeforeThePluginsFolder) {
  // The cut is at the first folder named plugins in any letter case, keeping its slash:
  // "/a/plugins/b/plugins/x" gives "/a/"; a name that only contains it, such as myplugins, or a
  // plugins folder at the root gives the executable's own folder.
  static const struct {
    const char* exe;
    const char* dir;
  } kCases[] = {
      {"/opt/zt/plugins/x", "/opt/zt/"},
      {"/opt/zt/Plugins/Sub/x", "/opt/zt/"},
      {"/Opt/ZT/PLUGINS/x", "/Opt/ZT/"},
      {"/opt/zt/x", "/opt/zt/"},
      {"/plugins/x", "/plugins/"},
      {"/opt/zt/myplugins/x", "/opt/zt/myplugins/"},
      {"/opt/zt/plugins", "/opt/zt/"},
      {"/a/plugins/b/plugins/x", "/a/"},
      {"/x", "/"},
  };
  for (const auto& c : kCases) {
    setExecutablePathForTesting(c.exe);
    EXPECT_EQ(installDirectory(), c.dir) << c.exe;
  }
}

TEST_F(ExecutableTest, RealPathIsThisTest) {
  const std::string exe = executablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe.front(), '/');
  EXPECT_NE(exe.find("os_Executable_test"), std::string::npos) << exe;
  setExecutablePathForTesting("/elsewhere/prog");
  EXPECT_EQ(executablePath(), "/elsewhere/prog");
  setExecutablePathForTesting("");
  EXPECT_EQ(executablePath(), exe);
  EXPECT_EQ(installDirectory(), exe.substr(0, exe.rfind('/') + 1));
}

}  // namespace
}  // namespace zt::os
