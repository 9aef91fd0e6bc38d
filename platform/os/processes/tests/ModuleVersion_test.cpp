/*
 * Checks readModuleVersionBlock against the module the build names in ZT_OS_TEST_MODULE: a good
 * module gives its entries in file order, and moduleVersionValue finds them by exact key; every
 * missing, foreign, truncated or damaged file returns false with the entries emptied.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/os/processes/ModuleVersion.h"
#include "tests/support/TestSupport.h"

namespace zt::os {
namespace {

std::string testModulePath() {
  const char* p = std::getenv("ZT_OS_TEST_MODULE");
  return p ? p : "";
}

TEST(ModuleVersionTest, ReadsTheBlockOfABuiltModule) {
  ModuleVersionEntries entries;
  ASSERT_TRUE(readModuleVersionBlock(testModulePath(), entries));
  // The seven keys come back in exactly this order, and the product version must equal the one the
  // build exports in ZT_PRODUCT_VERSION.
  const char* kKeys[] = {"CompanyName",      "FileDescription", "FileVersion",   "InternalName",
                         "OriginalFileName", "ProductName",     "ProductVersion"};
  ASSERT_EQ(entries.size(), std::size(kKeys));
  for (size_t i = 0; i < entries.size(); ++i) EXPECT_EQ(entries[i].first, kKeys[i]) << i;
  EXPECT_EQ(moduleVersionValue(entries, "InternalName"), "os_test_module");
  EXPECT_EQ(moduleVersionValue(entries, "FileDescription"), "Module loader test module");
  EXPECT_EQ(moduleVersionValue(entries, "ProductVersion"), std::getenv("ZT_PRODUCT_VERSION"));
  // Lookups are case-sensitive: a key in the wrong case, like an absent one, gives an empty string
  // rather than a failure.
  EXPECT_EQ(moduleVersionValue(entries, "productversion"), "");
  EXPECT_EQ(moduleVersionValue(entries, "Missing"), "");
}

TEST(ModuleVersionTest, FilesWithoutAGoodBlockFailCleanly) {
  test::TempDir tmp;
  const std::string module = test::readFile(testModulePath());
  // More than 200 bytes are needed so that the 200-byte and 64-byte prefixes below really are cut
  // short.
  ASSERT_GT(module.size(), 200u);

  // Text that starts like a block but sits in no module must still be refused.
  test::writeFile(tmp.file("text.so"), "ZTVERSION1\nProductVersion=1\n");
  test::writeFile(tmp.file("empty.so"), "");
  test::writeFile(tmp.file("truncated.so"), module.substr(0, 200));
  test::writeFile(tmp.file("header-only.so"), module.substr(0, 64));
  std::string badMagic = module;
  size_t at = badMagic.find("ZTVERSION1");
  ASSERT_NE(at, std::string::npos);
  badMagic[at] = 'X';
  test::writeFile(tmp.file("badmagic.so"), badMagic);
  std::string noEquals = module;
  at = noEquals.find("CompanyName=");
  ASSERT_NE(at, std::string::npos);
  // "CompanyName" has 11 characters, so at + 11 is its '=' sign, turned into '_' to leave an entry
  // without a separator.
  noEquals[at + 11] = '_';
  test::writeFile(tmp.file("noequals.so"), noEquals);

  static const struct {
    std::string path;
  } kCases[] = {
      {tmp.file("missing.so")},
      {tmp.path().string()},
      {tmp.file("text.so")},
      {tmp.file("empty.so")},
      {tmp.file("truncated.so")},
      {tmp.file("header-only.so")},
      {"/bin/true"},
      {tmp.file("badmagic.so")},
      {tmp.file("noequals.so")},
  };
  for (const auto& c : kCases) {
    // The entry filled in beforehand shows that a failed read clears the output instead of leaving
    // old values.
    ModuleVersionEntries entries = {{"stale", "value"}};
    EXPECT_FALSE(readModuleVersionBlock(c.path, entries)) << c.path;
    EXPECT_TRUE(entries.empty()) << c.path;
  }
}

}  // namespace
}  // namespace zt::os
