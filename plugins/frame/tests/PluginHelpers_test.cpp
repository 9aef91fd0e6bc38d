/*
 * Tests the shared plug-in helpers. The first tests cover copyErrorText's byte limits and UTF-8
 * cutting, formatBuildStamp's reformatting and rejection of malformed stamps, and
 * moduleVersionText on the built fixture and on files without a version block.
 * InstalledFixtureTest builds a temporary installation whose "plugins/" folder is the plug-ins
 * directory and captures every message box through a handler that records it and answers OK. On
 * that installation, the about box is checked to read its version from the plug-ins directory
 * rather than from the loaded copy, and help is checked to open the language variant when one
 * exists, or else to show a box.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <regex>
#include <string>
#include <thread>

#include "platform/ui/Ui.h"
#include "plugins/frame/PluginContract.h"
#include "plugins/frame/PluginHelpers.h"
#include "plugins/loader/PluginModule.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The text is 4095 plain ASCII bytes, so only the byte limits decide the count: for example,
// maxChars 4000 copies 511 bytes and puts the NUL at index 511.
TEST(PluginHelpersTest, ErrorTextBounds) {
  const std::string text(4095, 'e');
  static const struct {
    size_t maxChars;
    bool zeroFill;
    size_t copied;
  } kCases[] = {
      {511, true, 511},  {510, false, 510},  {500, false, 500},
      {511, false, 511}, {4000, false, 511},  // never beyond 512 bytes
      {0, true, 0},
  };
  for (const auto& c : kCases) {
    unsigned char buf[1024];
    // The 0xAB fill reveals every byte the call writes, including any it writes past 512.
    std::memset(buf, 0xAB, sizeof buf);
    int n = copyErrorText(text.c_str(), reinterpret_cast<char*>(buf), c.maxChars, c.zeroFill);
    EXPECT_EQ(n, static_cast<int>(c.copied)) << c.maxChars;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), c.copied), text.substr(0, c.copied))
        << c.maxChars;
    EXPECT_EQ(buf[c.copied], 0) << c.maxChars;
    // The bytes after the NUL up to 511 are zero only with zero fill; in the {0, true, 0} case,
    // that covers the whole 512.
    for (size_t i = c.copied + 1; i < 512; ++i) {
      ASSERT_EQ(buf[i], c.zeroFill ? 0x00 : 0xAB) << c.maxChars << " at " << i;
    }
    // Nothing beyond the first 512 bytes may be touched, whatever maxChars is.
    for (size_t i = 512; i < sizeof buf; ++i) ASSERT_EQ(buf[i], 0xAB) << c.maxChars << " at " << i;
  }
}

TEST(PluginHelpersTest, ErrorTextKeepsWholeCharacters) {
  static const struct {
    std::string text;
    size_t maxChars;
    std::string expected;
  } kCases[] = {
      {"short", 511, "short"},
      {"", 511, ""},
      {std::string(510, 'a') + "\xC3\xA4", 511, std::string(510, 'a')},  // "ä" would be cut
      {std::string(509, 'a') + "\xC3\xA4", 511, std::string(509, 'a') + "\xC3\xA4"},
      {"ab\xE2\x82\xAC", 4, "ab"},  // "€" is three bytes
      {"ab\xE2\x82\xAC", 5, "ab\xE2\x82\xAC"},
  };
  // Worked cases: 510 'a' plus the two-byte "ä" leaves room for only one of its bytes under 511,
  // so the whole character is dropped; 509 plus 2 makes exactly 511, so it fits.
  for (const auto& c : kCases) {
    char buf[kEventErrorBufferSize];
    EXPECT_EQ(copyErrorText(c.text.c_str(), buf, c.maxChars, true),
              static_cast<int>(c.expected.size()))
        << c.text.size();
    EXPECT_EQ(std::string(buf), c.expected) << c.text.size();
  }
  // A null text still writes "" over the stale content without zero fill; a null `out` returns 0
  // and writes nothing.
  char buf[kEventErrorBufferSize] = "stale";
  EXPECT_EQ(copyErrorText(nullptr, buf, 511, false), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(copyErrorText("x", nullptr, 511, true), 0);
}

// The weekday comes from the date. An impossible date (Feb 29 2023), an unknown month, or trailing
// text leaves the stamp unchanged.
TEST(PluginHelpersTest, BuildStampForm) {
  static const struct {
    const char* stamp;
    const char* expected;
  } kCases[] = {
      {"Jan 16 2015 11:11:16", "Fri Jan 16 11:11:16 2015"},
      {"Feb  1 2024 00:00:00", "Thu Feb  1 00:00:00 2024"},
      {"Feb 29 2024 23:59:59", "Thu Feb 29 23:59:59 2024"},
      {"Dec 31 1999 08:05:09", "Fri Dec 31 08:05:09 1999"},
      {"Feb 29 2023 10:00:00", "Feb 29 2023 10:00:00"},  // no such day
      {"Foo 12 2020 10:00:00", "Foo 12 2020 10:00:00"},
      {"Jan 16 2015 11:11:16 extra", "Jan 16 2015 11:11:16 extra"},
      {"", ""},
  };
  for (const auto& c : kCases) EXPECT_EQ(formatBuildStamp(c.stamp), c.expected) << c.stamp;
  EXPECT_EQ(formatBuildStamp(nullptr), "");
  // The real stamp of this translation unit must come out in the long form, with the day padded by
  // a blank.
  EXPECT_TRUE(std::regex_match(formatBuildStamp(ZT_BUILD_STAMP),
                               std::regex(R"(\w{3} \w{3} [ \d]\d \d\d:\d\d:\d\d \d{4})")))
      << formatBuildStamp(ZT_BUILD_STAMP);
}

TEST(PluginHelpersTest, VersionTextOfABuiltModule) {
  std::string expected = std::getenv("ZT_PRODUCT_VERSION");
  for (size_t at; (at = expected.find(", ")) != std::string::npos;) expected.replace(at, 2, ".");
  EXPECT_EQ(moduleVersionText(test::pluginPath("ztFixturePlugin")), expected);
  EXPECT_EQ(moduleVersionText("/bin/true"), "");
  EXPECT_EQ(moduleVersionText("/nonexistent/x.so"), "");
}

// An installation in a temporary folder: the executable seam makes its
// "plugins/" folder the plug-ins directory; message boxes are answered here.
class InstalledFixtureTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plugins_);
    // The dllcache folder receives the byte copy that the about test loads instead of the plug-ins
    // directory file.
    fs::create_directories(installation_.inst() / "dllcache");
    // Records the count and the last box's text, caption, icon and buttons, and answers OK so no
    // dialog waits.
    ui::setMessageBoxHandlerForTesting([this](const std::string& text, const std::string& caption,
                                              ui::MessageIcon icon, ui::MessageButtons buttons) {
      ++boxes_;
      boxText_ = text;
      boxCaption_ = caption;
      boxIcon_ = icon;
      boxButtons_ = buttons;
      return ui::MessageResult::Ok;
    });
  }
  // Removing the handler keeps later tests from using this fixture's captured state.
  void TearDown() override { ui::setMessageBoxHandlerForTesting(nullptr); }

  // The fixture in the plug-ins directory, its ProductVersion changed to
  // `version` (same length) so that it differs from every other copy.
  void installFixture(const std::string& version) {
    std::string bytes = test::readFile(test::pluginPath("ztFixturePlugin"));
    const std::string key = std::string("ProductVersion=") + std::getenv("ZT_PRODUCT_VERSION");
    // Searching for the key plus its trailing NUL matches only the complete version value.
    size_t at = bytes.find(key + '\0');
    ASSERT_NE(at, std::string::npos);
    // The replacement must be the same length, so no other byte of the module moves.
    ASSERT_EQ(version.size(), key.size() - std::strlen("ProductVersion="));
    bytes.replace(at + std::strlen("ProductVersion="), version.size(), version);
    test::writeFile(plugins_ + "ztFixturePlugin.so", bytes);
  }

  // A file of the install folder.
  std::string at(const std::string& name) const { return (installation_.inst() / name).string(); }

  test::TempInstallation installation_;
  // Relies on installation_ being declared, and so constructed, before this member; the trailing
  // "/" lets file names be appended directly.
  std::string plugins_ = at("plugins") + "/";
  int boxes_ = 0;
  std::string boxText_, boxCaption_;
  ui::MessageIcon boxIcon_ = ui::MessageIcon::Question;
  ui::MessageButtons boxButtons_ = ui::MessageButtons::YesNo;
};

TEST_F(InstalledFixtureTest, AboutTakesTheVersionFromThePluginsDirectory) {
  installFixture("7, 3, 0, 9");
  const std::string copy = at("dllcache/step_0.so");
  fs::copy_file(test::pluginPath("ztFixturePlugin"), copy);
  PluginModule plugin;
  ASSERT_TRUE(plugin.load(copy)) << plugin.errorText();

  plugin.exports().about();
  ASSERT_EQ(boxes_, 1);
  EXPECT_TRUE(std::regex_match(
      boxText_, std::regex(R"(^ztFixturePlugin version \S+\nBuild \w{3} \w{3} [ \d]\d )"
                           R"(\d\d:\d\d:\d\d \d{4}\n.+$)")))
      << boxText_;
  EXPECT_EQ(boxText_.substr(0, boxText_.find('\n')), "ztFixturePlugin version 7.3.0.9");
  EXPECT_EQ(boxCaption_, "ztFixturePlugin");
  EXPECT_EQ(boxIcon_, ui::MessageIcon::Information);
  EXPECT_EQ(boxButtons_, ui::MessageButtons::Ok);

  // Without its file in the plug-ins directory the copy knows no version.
  fs::remove(plugins_ + "ztFixturePlugin.so");
  plugin.exports().about();
  EXPECT_EQ(boxText_.substr(0, boxText_.find('\n')), "ztFixturePlugin version ");
}

TEST_F(InstalledFixtureTest, HelpOpensTheLanguageVariantWhenPresent) {
  const std::string bin = at("bin");
  const std::string out = at("opened.txt");
  // The fake opener writes its arguments to a temporary file and renames it into place, so the
  // test never reads a half-written list.
  test::writeFile(bin + "/xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out +
                                         ".tmp' && mv '" + out + ".tmp' '" + out + "'\n");
  chmod((bin + "/xdg-open").c_str(), 0755);
  const std::string oldPath = std::getenv("PATH");
  setenv("PATH", (bin + ":" + oldPath).c_str(), 1);
  // The German override makes the "_de" variant the one tried first.
  installation_.writeZentorraIni("[languageoverride]\nlanguage=de\n");

  static const struct {
    std::vector<std::string> files;  // present in the plug-ins directory
    std::string opened;              // "" when nothing can be opened
  } kCases[] = {
      {{"ztFixturePlugin.html"}, "ztFixturePlugin.html"},
      {{"ztFixturePlugin.html", "ztFixturePlugin_de.html"}, "ztFixturePlugin_de.html"},
      {{}, ""},
  };
  for (const auto& c : kCases) {
    // Each case starts with only its own files, no output from the opener, and a box count of
    // zero.
    fs::remove_all(plugins_);
    fs::create_directories(plugins_);
    fs::remove(out);
    boxes_ = 0;
    for (const std::string& f : c.files) test::writeFile(plugins_ + f, "<html></html>");
    openPluginHelp("ztFixturePlugin");
    // With no help file, the box's caption is the base file's path in the plug-ins directory.
    if (c.opened.empty()) {
      EXPECT_EQ(boxes_, 1);
      EXPECT_EQ(boxText_, "Could not start Help...\nDid you install it?");
      EXPECT_EQ(boxCaption_, plugins_ + "ztFixturePlugin.html");
      EXPECT_FALSE(fs::exists(out));
    } else {
      // Opening may finish after openPluginHelp returns, so the test waits for the output file.
      test::eventually([&] { return fs::exists(out); });
      EXPECT_EQ(test::readFile(out), plugins_ + c.opened + "\n") << c.opened;
      EXPECT_EQ(boxes_, 0) << c.opened;
    }
  }
  // Restores PATH so later tests do not find the fake opener.
  setenv("PATH", oldPath.c_str(), 1);
}

}  // namespace
}  // namespace zt
