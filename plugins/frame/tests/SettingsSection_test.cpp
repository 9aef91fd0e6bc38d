// A section of a task file read and written by name or through a table of keys.

#include <gtest/gtest.h>

#include <string>

#include "platform/os/system/LastError.h"
#include "plugins/frame/SettingsSection.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Checks SettingsSection against a task file written with CRLF lines: the first test reads keys by
// name with a caller's default and then writes to a new section, and the second reads and writes
// through SettingKey tables. Those tables take their defaults from the run-time or dialog reader
// and can name a companion section by suffix. Each test works in its own TempDir, so the file
// holds only the text written here.
TEST(SettingsSectionTest, KeysByName) {
  test::TempDir dir_;
  const std::string file = dir_.file("task.config");
  // The values cover edge cases: two and zero are not 1, empty has no text, num has trailing
  // non-digits, and long is cut below.
  test::writeFile(file,
                  "[copy]\r\none=1\r\ntwo=2\r\nzero=0\r\nempty=\r\nnum=-17x\r\n"
                  "long=abcdef\r\n");
  const SettingsSection settings(file, "copy");
  static const struct {
    const char* key;
    bool def;
    bool flag;
  } kFlags[] = {
      {"one", false, true},  {"two", true, false},    {"zero", true, false},
      {"empty", true, true}, {"missing", true, true}, {"missing", false, false},
  };
  // As the table shows, 1 reads true and 2 and 0 read false whatever the default, while an empty
  // or missing value gives the default.
  for (const auto& c : kFlags) EXPECT_EQ(settings.flag(c.key, c.def), c.flag) << c.key << c.def;
  // The leading -17 of -17x is read and the x ignored; the default 5 comes back only for an absent
  // key.
  EXPECT_EQ(settings.number("num", 5), -17);
  EXPECT_EQ(settings.number("missing", 5), 5);
  EXPECT_EQ(settings.text("long", ""), "abcdef");
  // The third argument caps the length: abcdef with 3 gives abc.
  EXPECT_EQ(settings.text("long", "", 3), "abc");
  EXPECT_EQ(settings.text("missing", "def"), "def");

  // The check below expects this section appended with keys in write order, flags as 1 or 0, and
  // CRLF endings.
  const SettingsSection fresh(file, "new");
  ASSERT_TRUE(fresh.writeFlag("on", true));
  ASSERT_TRUE(fresh.writeFlag("off", false));
  ASSERT_TRUE(fresh.writeNumber("existing", 4));
  ASSERT_TRUE(fresh.writeNumber("negative", -1));
  ASSERT_TRUE(fresh.writeText("targetdirectory", "/T/x"));
  const std::string written = test::readFile(file);
  EXPECT_NE(written.find("[new]\r\non=1\r\noff=0\r\nexisting=4\r\nnegative=-1\r\n"
                         "targetdirectory=/T/x\r\n"),
            std::string::npos)
      << written;
  // A text holding a line break is refused, and the cause is reported through the last error.
  EXPECT_FALSE(fresh.writeText("bad", "two\nlines"));
  EXPECT_EQ(os::lastError(), os::kErrorInvalidParameter);
}

// A table's key takes the default of the reader (run time or dialog) and
// lives in the section followed by its suffix.
TEST(SettingsSectionTest, KeysOfATable) {
  // As the cases show, the last two fields are the run-time and dialog defaults; with only one,
  // both readers use it, and the first field is the section suffix.
  static constexpr SettingKey kKeep{"", "keep", "0", "1"};
  static constexpr SettingKey kLevel{"", "level", "2"};
  static constexpr SettingKey kName{"_extra", "name", "none"};
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  // Only a#b#settings and its _extra section hold values, so every read of other falls back to
  // defaults.
  test::writeFile(file, "[a#b#settings]\r\nlevel=7\r\n[a#b#settings_extra]\r\nname=x\r\n");
  static const struct {
    const char* section;
    SettingDefaults defaults;
    bool keep;
    int level;
    const char* name;
  } kCases[] = {
      {"a#b#settings", SettingDefaults::kRunTime, false, 7, "x"},
      {"a#b#settings", SettingDefaults::kDialog, true, 7, "x"},
      {"other", SettingDefaults::kRunTime, false, 2, "none"},
      {"other", SettingDefaults::kDialog, true, 2, "none"},
  };
  for (const auto& c : kCases) {
    const SettingsSection s(file, c.section, c.defaults);
    EXPECT_EQ(s.flag(kKeep), c.keep) << c.section;
    EXPECT_EQ(s.number(kLevel), c.level) << c.section;
    EXPECT_EQ(s.text(kName), c.name) << c.section;
  }
  // DialogSettings reads with dialog defaults, as SettingsSection with kDialog does.
  EXPECT_TRUE(DialogSettings(file, "other").flag(kKeep));

  const SettingsSection s(file, "w");
  ASSERT_TRUE(s.writeFlag(kKeep, true));
  ASSERT_TRUE(s.writeNumber(kLevel, -3));
  ASSERT_TRUE(s.write(kName, "y"));
  // Keys without a suffix land in [w], and kName lands in [w_extra], written right after it.
  EXPECT_EQ(test::readFile(file).substr(test::readFile(file).find("[w]")),
            "[w]\r\nkeep=1\r\nlevel=-3\r\n[w_extra]\r\nname=y\r\n");
}

}  // namespace
}  // namespace zt
