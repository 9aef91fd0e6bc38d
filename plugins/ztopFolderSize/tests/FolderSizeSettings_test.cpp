/*
 * Checks that folder-size settings read from a task file section fall back to defaults when the
 * section is absent, and that writing then reading them returns the same values. Each test builds
 * its own temporary config file, and both the reader and the writer address that file through a
 * SettingsSection.
 */
#include <gtest/gtest.h>

#include <string>

#include "plugins/ztopFolderSize/FolderSizeSettings.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

constexpr char kSection[] = "ztopFolderSize";

TEST(FolderSizeSettingsTest, AMissingSectionGivesTheDefaults) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  // Only another section is present, so its evtToReact=0 must not leak in; every field below comes
  // from the defaults.
  test::writeFile(file, "[other]\r\nevtToReact=0\r\n");
  const FolderSizeSettings s = readFolderSizeSettings(SettingsSection(file, kSection));
  EXPECT_EQ(s.evtToReact, 2);
  EXPECT_EQ(s.valueForXXX, 100);
  EXPECT_TRUE(s.emailAlert);
  EXPECT_EQ(s.emailAlertTo, defaultAlertRecipient());
  EXPECT_EQ(s.emailAlertSubject, "Low diskspace warning");
  EXPECT_EQ(s.emailAlertBody, "%HEAD%\r\n%BODY%\r\n%FOOT%\r\n");
  EXPECT_EQ(s.emailAlertHowOften, 30);
  EXPECT_FALSE(s.deleteFiles);
  EXPECT_TRUE(s.deleteFilesKillExtra);
  EXPECT_TRUE(s.deleteFilesTestMode);
  EXPECT_EQ(s.deleteFilesPatterns, "*.bak;*.log");
  EXPECT_FALSE(s.deleteFilesMoveInstead);
}

// The body's line breaks and the patterns' separators are stored as "@$@",
// and come back as they were; a flag is on only for "1".
TEST(FolderSizeSettingsTest, StoresLineBreaksAndSeparatorsAsMarks) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  FolderSizeSettings s;
  s.emailAlertBody = "line one\r\nline two\r\n";
  s.deleteFilesPatterns = "*.tmp;*.old";
  s.deleteFiles = true;
  s.deleteFilesTestMode = false;
  s.evtToReact = 0;
  s.valueForXXX = 2500;
  s.deleteFilesMoveTarget = "/keep/{filename}";
  ASSERT_TRUE(writeFolderSizeSettings(SettingsSection(file, kSection), s));
  const std::string text = test::readFile(file);
  // Each "\r\n" of the body becomes one "@$@", so the trailing break shows as "@$@" just before
  // the line's own "\r\n".
  EXPECT_NE(text.find("emailAlertBody=line one@$@line two@$@\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("deleteFilesPatterns=*.tmp@$@*.old\r\n"), std::string::npos) << text;
  EXPECT_NE(text.find("deleteFilesTestMode=0\r\n"), std::string::npos) << text;
  // Writing leaves the values in memory as they were.
  EXPECT_EQ(s.deleteFilesPatterns, "*.tmp;*.old");
  // The move target is not checked in the raw text above; only its value read back is compared.
  const FolderSizeSettings back = readFolderSizeSettings(SettingsSection(file, kSection));
  EXPECT_EQ(back.emailAlertBody, s.emailAlertBody);
  EXPECT_EQ(back.deleteFilesPatterns, s.deleteFilesPatterns);
  EXPECT_EQ(back.deleteFilesMoveTarget, s.deleteFilesMoveTarget);
  EXPECT_EQ(back.valueForXXX, 2500);
  EXPECT_EQ(back.evtToReact, 0);
  EXPECT_TRUE(back.deleteFiles);
  EXPECT_FALSE(back.deleteFilesTestMode);

  // deleteFilesTestMode defaults to true, yet every value here reads as false: a present key that
  // is not "1" means off, not the default.
  for (const char* value : {"2", "yes", "-1", "0"}) {
    test::writeFile(file, std::string("[ztopFolderSize]\r\ndeleteFiles=") + value +
                              "\r\ndeleteFilesTestMode=" + value + "\r\n");
    const FolderSizeSettings f = readFolderSizeSettings(SettingsSection(file, kSection));
    EXPECT_FALSE(f.deleteFiles) << value;
    EXPECT_FALSE(f.deleteFilesTestMode) << value;
  }
}

}  // namespace
}  // namespace zt
