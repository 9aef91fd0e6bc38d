/*
 * Checks where the installation, plug-in and resolver folders, the configuration folder and the
 * language are found. The install folder follows the executable path set through the testing seam,
 * and the other two folders hang below it. The configuration folder and the language are read from
 * the temporary installation's Zentorra.ini, rewritten before every case.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/processes/Executable.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/seams/TestExecutable.h"
#include "ztLib/Directories.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

TEST(Directories, FollowTheExecutable) {
  static const struct {
    const char* exe;
    const char* install;
  } kCases[] = {
      {"/Prog/plugins/x", "/Prog/"},
      {"/Prog/Plugins/Sub/x", "/Prog/"},
      {"/Prog/x", "/Prog/"},
      {"/opt/My Apps/zt/ztrun", "/opt/My Apps/zt/"},
  };
  for (const auto& c : kCases) {
    // A plugins folder, in any case and at any depth below it, is stepped out of, so both plug-in
    // paths give /Prog/.
    os::setExecutablePathForTesting(c.exe);
    EXPECT_EQ(getInstallDirectory(), c.install) << c.exe;
    EXPECT_EQ(getPluginsDirectory(), std::string(c.install) + "plugins/") << c.exe;
    EXPECT_EQ(getResolversDirectory(), std::string(c.install) + "Resolvers/") << c.exe;
  }
  // Resetting the seam lets later tests see the real executable path again.
  os::setExecutablePathForTesting("");
}

// A temporary installation: its "Zentorra.ini" is the one read.
class InstallationTest : public ::testing::Test {
 protected:
  void writeIni(const std::string& content) { installation_.writeZentorraIni(content); }
  void removeIni() { fs::remove(installation_.inst() / "Zentorra.ini"); }
  test::TempInstallation installation_;
};

TEST_F(InstallationTest, ConfigDirectory) {
  const std::string cfg = installation_.cfg().string();
  static const struct {
    std::string ini;
    std::string expected;
  } kCases[] = {
      {"[Zentorra]\nconfigdirectory=" + cfg + "\n", cfg + "/"},
      {"[Zentorra]\r\nconfigdirectory=" + cfg + "/\r\n", cfg + "/"},
      {"[Zentorra]\nconfigdirectory=" + cfg + "-missing\n", ""},
      {"[Zentorra]\nconfigdirectory=\n", ""},
      {"[Other]\nconfigdirectory=" + cfg + "\n", ""},
  };
  // The folder must exist and be named in a [Zentorra] section; one trailing slash is ensured and
  // CRLF line ends are accepted, while any other case, or no ini at all, yields an empty string.
  for (const auto& c : kCases) {
    writeIni(c.ini);
    EXPECT_EQ(getConfigDirectory(), c.expected) << c.ini;
  }
  removeIni();
  EXPECT_EQ(getConfigDirectory(), "");
}

TEST_F(InstallationTest, Language) {
  static const struct {
    const char* ini;
    const char* expected;
  } kCases[] = {
      {"[languageoverride]\nlanguage=de\n", "de"},
      {"[LanguageOverride]\nLanguage = fr \n", "fr"},
      {"[languageoverride]\nlanguage=\n", "en"},
      {"[languageoverride]\n", "en"},
  };
  // Section and key names compare without case and the value is trimmed; an empty or absent value,
  // or no ini at all, falls back to "en".
  for (const auto& c : kCases) {
    writeIni(c.ini);
    EXPECT_EQ(getLanguage(), c.expected) << c.ini;
  }
  removeIni();
  EXPECT_EQ(getLanguage(), "en");
}

}  // namespace
}  // namespace zt
