#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"
#include "ztLib/LocalizedFile.h"

namespace zt {
namespace {

// An installation whose "Zentorra.ini" chooses the language.
class LocalizedFileTest : public ::testing::Test {
 protected:
  void setLanguage(const std::string& lang) {
    installation_.writeZentorraIni("[languageoverride]\nlanguage=" + lang + "\n");
  }
  test::TempInstallation installation_;
};

TEST_F(LocalizedFileTest, VariantOnlyWhenItExists) {
  const std::string dir = (installation_.inst() / "plugins").string() + "/";
  for (const char* f : {"a_de.html", "b.html", "notes_de", "x.tar_de.gz", "c_en.html"})
    test::writeFile(dir + f, "x");
  std::filesystem::create_directory(dir + "d_de.html");
  static const struct {
    const char* lang;  // null: no "Zentorra.ini"
    const char* name;
    const char* expected;
  } kCases[] = {
      {"de", "a.html", "a_de.html"},
      {"de", "b.html", "b.html"},  // no variant
      {"de", "missing.html", "missing.html"},
      {"de", "notes", "notes_de"},        // no extension
      {"de", "x.tar.gz", "x.tar_de.gz"},  // before the last extension
      {"de", "d.html", "d.html"},         // a folder is no file
      {"DE", "a.html", "a.html"},         // file names are case-sensitive
      {"fr", "a.html", "a.html"},
      {nullptr, "c.html", "c_en.html"},  // the language defaults to "en"
  };
  for (const auto& c : kCases) {
    if (c.lang) {
      setLanguage(c.lang);
    } else {
      std::filesystem::remove(installation_.inst() / "Zentorra.ini");
    }
    EXPECT_EQ(getLocalizedFileName(dir + c.name), dir + c.expected)
        << (c.lang ? c.lang : "(none)") << " " << c.name;
  }
  EXPECT_EQ(getLocalizedFileName(""), "");
}

}  // namespace
}  // namespace zt
