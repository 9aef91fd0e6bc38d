// Description files on real files; "$APPDIR$" against the test's own
// install folder.
#include <gtest/gtest.h>

#include "plugins/htmltext/DescriptionText.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/Caches.h"
#include "ztLib/Directories.h"
#include "ztLib/PathHelpers.h"

namespace zt {
namespace {

class DescriptionTextTest : public ::testing::Test {
 protected:
  // Cleared before and after each test so a description cached by an earlier load never stands in
  // for the file written here.
  void SetUp() override { clearCachesForTesting(); }
  void TearDown() override { clearCachesForTesting(); }
  test::TempDir dir_;
};

TEST_F(DescriptionTextTest, TitleCommentsJoiningAndAppDir) {
  const std::string file = dir_.file("copy.qh");
  test::writeFile(file,
                  "; shipped with the template\r\nCopy files  \r\nfirst line  \r\nsecond<br>\r\n"
                  ";another comment\r\n<a href=\"$APPDIR$/plugins/x.html\">x</a>\t\r\n");
  // "$APPDIR$" is expected to become the install directory without trailing separators.
  const std::string appDir = withoutTrailingSeparators(getInstallDirectory());
  std::string text, title;
  ASSERT_TRUE(loadDescriptionText(file, true, text, title));
  EXPECT_EQ(title, "Copy files");
  // With the title read, the first line after the comments is the title; trailing blanks and tabs
  // are dropped, lines are joined by one blank, none follows "<br>", and the text ends in a blank.
  EXPECT_EQ(text, "first line second<br><a href=\"" + appDir + "/plugins/x.html\">x</a> ");

  const std::string plain = dir_.file("plain.qh");
  test::writeFile(plain, "one\n\ntwo<br>\nthree");
  ASSERT_TRUE(loadDescriptionText(plain, false, text, title));
  EXPECT_EQ(title, "");
  // Without a title the first line is text, and an empty line adds no extra blank.
  EXPECT_EQ(text, "one two<br>three ");
  // "<BR>" in capitals is no reason to leave out the blank.
  const std::string upper = dir_.file("upper.qh");
  test::writeFile(upper, "a<BR>\nb\n");
  ASSERT_TRUE(loadDescriptionText(upper, false, text, title));
  EXPECT_EQ(text, "a<BR> b ");
}

TEST_F(DescriptionTextTest, AMissingFileIsNamedAndNotCached) {
  const std::string file = dir_.file("later.qh");
  std::string text, title;
  EXPECT_FALSE(loadDescriptionText(file, true, text, title));
  // A missing file returns false yet fills both outputs with a message naming the file.
  EXPECT_EQ(text, "<b>File Not Found!</b><br>" + file + "<br>\n");
  EXPECT_EQ(title, "File not found");
  test::writeFile(file, "Title\nnow here\n");
  ASSERT_TRUE(loadDescriptionText(file, true, text, title));
  // The failed load was not cached: once the file exists it is read.
  EXPECT_EQ(text, "now here ");
}

TEST_F(DescriptionTextTest, ASecondLoadComesFromTheCache) {
  const std::string file = dir_.file("cached.qh");
  test::writeFile(file, "T\nfirst\n");
  std::string text, title;
  ASSERT_TRUE(loadDescriptionText(file, true, text, title));
  test::writeFile(file, "U\nsecond\n");
  ASSERT_TRUE(loadDescriptionText(file, true, text, title));
  // The changed file is not read again; the first load's text and title come back until the caches
  // are cleared.
  EXPECT_EQ(text, "first ");
  EXPECT_EQ(title, "T");
  clearCachesForTesting();
  ASSERT_TRUE(loadDescriptionText(file, true, text, title));
  EXPECT_EQ(text, "second ");
}

}  // namespace
}  // namespace zt
