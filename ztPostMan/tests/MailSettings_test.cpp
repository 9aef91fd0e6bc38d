/*
 * Tests how loadEmailSettings fills a MailSettings from an INI file. The fixture points the config
 * directory at a fresh temporary folder, so each test writes exactly the file the loader reads.
 * The tests check when settings count as configured, how values are parsed and defaulted, and how
 * direct mode picks its file from ZTP_SETTINGS.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>

#include "platform/os/processes/Executable.h"
#include "tests/support/TestSupport.h"
#include "ztLib/PasswordScrambler.h"
#include "ztPostMan/MailSettings.h"

namespace zt {
namespace {

class MailSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(dir_.path() / "cfg");
    os::setConfigDirectoryOverride(dir_.file("cfg"));
  }
  // Clearing ZTP_SETTINGS keeps the variable set by the direct-mode test from steering the loader
  // in later tests.
  void TearDown() override {
    os::setConfigDirectoryOverride("");
    unsetenv("ZTP_SETTINGS");
  }
  // Each call overwrites the same file, so looped cases never see a previous case's keys; false
  // selects the file in the config directory.
  bool load(const std::string& ini, MailSettings& s) {
    test::writeFile(dir_.file("cfg/emailsettings.ini"), ini);
    return loadEmailSettings(false, s);
  }
  test::TempDir dir_;
};

TEST_F(MailSettingsTest, SmtpPortMustBePresent) {
  static const struct {
    const char* ini;
    bool configured;
    int port;
  } kCases[] = {
      {"[settings]\nsmtpserver=x\n", false, 0},
      {"[settings]\nsmtpport=\n", false, 0},  // an empty value reads as missing
      {"[settings]\nsmtpport=0\n", true, 0},
      {"[settings]\nsmtpport=7\n", true, 7},
      {"[settings]\nsmtpport=junk\n", true, 0},
      {"[other]\nsmtpport=25\n", false, 0},
  };
  // A fresh MailSettings per case keeps earlier values from passing the check; the port is
  // compared only when the load reports configured.
  for (const auto& c : kCases) {
    MailSettings s;
    EXPECT_EQ(load(c.ini, s), c.configured) << c.ini;
    if (c.configured) {
      EXPECT_EQ(s.smtpport, c.port) << c.ini;
    }
  }
  // With no file at all, the loader reports nothing configured.
  MailSettings s;
  std::filesystem::remove(dir_.file("cfg/emailsettings.ini"));
  EXPECT_FALSE(loadEmailSettings(false, s));
}

TEST_F(MailSettingsTest, ValuesAndDefaults) {
  test::writeFile(dir_.file("disclaimer.txt"), "d");
  const std::string scrambled = scramblePassword("pw", getScramblingKey());
  MailSettings s;
  // The password is stored scrambled and must come back plain, and the disclaimer file must exist
  // to be kept.
  ASSERT_TRUE(load("[settings]\nsmtpport=2525\nfrom=me@x.y\nuserid=u\npassword=" + scrambled +
                       "\nssl=1\ntls=2\ndisclaimfile=" + dir_.file("disclaimer.txt") +
                       "\n[INTKEYS]\nint3=5000\nint4=77777\nint200=1\n[STRKEYS]\nstr56=x\n"
                       "str57=\n",
                   s));
  EXPECT_EQ(s.from, "<me@x.y>");
  EXPECT_EQ(s.autorisationmethod, 3);
  EXPECT_EQ(s.userid, "u");
  EXPECT_EQ(s.password, "pw");
  EXPECT_TRUE(s.ssl);
  EXPECT_FALSE(s.tls);  // only 1 counts
  EXPECT_EQ(s.reconnect, 1);
  EXPECT_EQ(s.pausebetween, 2);
  EXPECT_EQ(s.afterfailremove, 2);
  EXPECT_EQ(s.pop3port, 110);
  EXPECT_TRUE(s.tlsverify);
  EXPECT_EQ(s.disclaimfile, dir_.file("disclaimer.txt"));
  using IntKeys = std::vector<std::pair<std::string, int32_t>>;
  // int4=77777 and the empty str57 are read but not kept.
  EXPECT_EQ(s.intKeys, (IntKeys{{"3", 5000}, {"200", 1}}));
  using StrKeys = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(s.strKeys, (StrKeys{{"56", "x"}}));

  MailSettings old;
  ASSERT_TRUE(
      load("[settings]\nsmtpport=25\nautorisationmethod=0\nuserid=u\npassword=p\n"
           "useold=1\nssl=1\ntls=1\ndisclaimfile=/no/such/file\n",
           old));
  EXPECT_EQ(old.userid, "");  // not read without a log-in method
  EXPECT_EQ(old.password, "");
  EXPECT_FALSE(old.ssl);  // the older transport has no TLS settings
  EXPECT_FALSE(old.tls);
  EXPECT_EQ(old.disclaimfile, "");
}

TEST_F(MailSettingsTest, DirectModeReadsTheFileTheEnvironmentNames) {
  test::writeFile(dir_.file("cfg/emailsettings.ini"), "[settings]\nsmtpport=1\n");
  test::writeFile(dir_.file("test.ini"), "[settings]\nsmtpport=2\n");
  MailSettings s;
  // Direct mode ignores cfg/emailsettings.ini, so without ZTP_SETTINGS nothing is configured.
  EXPECT_FALSE(loadEmailSettings(true, s));
  setenv("ZTP_SETTINGS", dir_.file("test.ini").c_str(), 1);
  ASSERT_TRUE(loadEmailSettings(true, s));
  EXPECT_EQ(s.smtpport, 2);
}

}  // namespace
}  // namespace zt
