// Tests find each built plug-in in one place: the staged ones and the fixture
// plug-ins by name, and a name that is not built fails the test that asks.

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TestSupport.h"

namespace zt::test {
namespace {

TEST(PluginPathTest, FindsStagedAndFixturePlugins) {
  static const struct {
    const char* name;
    std::filesystem::path folder;
  } kCases[] = {
      {"ztopAutoCopy", stageDir() / "plugins"},
      {"ztFixturePlugin", buildDir() / "tests" / "fixtures"},
      {"ztRetryFixturePlugin", buildDir() / "tests" / "fixtures"},
  };
  for (const auto& c : kCases) {
    const std::string path = pluginPath(c.name);
    EXPECT_EQ(path, (c.folder / (std::string(c.name) + ".so")).string()) << c.name;
    EXPECT_TRUE(std::filesystem::is_regular_file(path)) << c.name;
  }
}

TEST(PluginPathTest, APluginThatIsNotBuiltFailsTheTest) {
  static std::string path = "unset";
  EXPECT_NONFATAL_FAILURE(path = pluginPath("ztopNotBuilt"), "plug-in ztopNotBuilt is not built");
  EXPECT_EQ(path, "");
}

}  // namespace
}  // namespace zt::test
