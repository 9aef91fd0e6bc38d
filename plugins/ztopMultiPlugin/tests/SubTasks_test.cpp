// The stored subtask list, the file masks and the copying of plug-in sections,
// on real task files.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "plugins/ztopMultiPlugin/SubTasks.h"
#include "tests/support/TestSupport.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

using test::readFile;
using test::writeFile;

// Brackets make empty names visible as "[]".
std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& n : names) out += "[" + n + "]";
  return out;
}

TEST(SubTasksTest, StoredNamesSplitAtHashesWithBlanksAndTrailingHashesIgnored) {
  static const struct {
    const char* stored;
    const char* names;
  } kCases[] = {
      {"copy#zip#", "[copy][zip]"},
      {"copy#zip", "[copy][zip]"},
      {" copy # zip #  ", "[copy][zip]"},
      {"copy#zip## #", "[copy][zip]"},
      {"", ""},
      {" # ", ""},
      // Nothing else is verified: a gap gives an empty name, repeats stay.
      {"a##a", "[a][][a]"},
  };
  // Blanks around names are trimmed and empty names at the end are dropped, while an empty name
  // between two others stays.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.names, joined(splitSubTaskNames(c.stored))) << c.stored;
  }
}

TEST(SubTasksTest, ReadsEachSubTasksKeysAndWritesThemBackInOrder) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  writeFile(file,
            "[multi]\r\nhowtorunsubs=7\r\nsubtasks= Copy # zip\r\n"
            "[MULTI#copy]\r\ndesc=first\r\nmasks=*.txt\r\nreversed=2\r\nfn=1\r\nfc=0\r\n"
            "dllname=ztopAutoCopy\r\nnumretry=-3\r\n"
            "[multi#zip]\r\nreversed=1\r\nfc=1\r\ndllname=ztopAutoZip\r\nnumretry=2\r\n");
  // Sections are found without regard to case ("[MULTI#copy]" for "Copy"), but each name keeps the
  // case it is stored with.
  SubTaskList list = readSubTasks(file, "multi");
  EXPECT_EQ(7, list.runMode);
  ASSERT_EQ(2u, list.subtasks.size());
  const SubTaskSettings& copy = list.subtasks[0];
  EXPECT_EQ("Copy", copy.name);
  EXPECT_EQ("first", copy.description);
  EXPECT_EQ("multi#Copy#settings", copy.settingsSection);
  EXPECT_EQ("*.txt", copy.masks);
  // Flags are set only by 1.
  EXPECT_FALSE(copy.reversed);
  EXPECT_TRUE(copy.onFileNew);
  EXPECT_FALSE(copy.onFileChanged);
  EXPECT_EQ("ztopAutoCopy", copy.pluginName);
  // numretry is kept as written, even when negative.
  EXPECT_EQ(-3, copy.retries);
  const SubTaskSettings& zip = list.subtasks[1];
  EXPECT_TRUE(zip.reversed);
  EXPECT_TRUE(zip.onFileChanged);
  EXPECT_FALSE(zip.onFileNew);
  // A missing masks key reads as empty.
  EXPECT_EQ("", zip.masks);
  EXPECT_EQ(2, zip.retries);

  const std::string out = dir.file("out.config");
  list.runMode = 2;
  // Each subtask section is written first, with its keys in a fixed order and absent ones as empty
  // values; the list section comes last, with the names ending in "#".
  ASSERT_TRUE(writeSubTasks(list, out, "multi"));
  EXPECT_EQ(
      "[multi#Copy]\r\ndesc=first\r\nmasks=*.txt\r\nreversed=0\r\nfc=0\r\nfn=1\r\n"
      "dllname=ztopAutoCopy\r\nnumretry=-3\r\n"
      "[multi#zip]\r\ndesc=\r\nmasks=\r\nreversed=1\r\nfc=1\r\nfn=0\r\ndllname=ztopAutoZip\r\n"
      "numretry=2\r\n"
      "[multi]\r\nhowtorunsubs=2\r\nsubtasks=Copy#zip#\r\n",
      readFile(out));
  // Reading the written list back gives the same names.
  EXPECT_EQ(joined({"Copy", "zip"}),
            joined(splitSubTaskNames(os::getProfileString(out, "multi", "subtasks", ""))));
}

// Masks are split at ";" and matched against the whole path without regard to case. No usable
// mask, "*.*" or a bare "*" selects every path, and reversed turns each answer around.
TEST(SubTasksTest, MasksMatchTheWholePathWithoutCase) {
  static const struct {
    const char* masks;
    bool reversed;
    const char* path;
    bool selected;
  } kCases[] = {
      {"*.txt; *.doc", false, "/in/A.TXT", true},
      {"*.txt; *.doc", false, "/in/b.doc", true},
      {"*.txt; *.doc", false, "/in/a.pdf", false},
      // The whole path is matched: a mask without a folder part fits no path.
      {"a*.txt", false, "/in/a1.txt", false},
      {"*/a*.txt", false, "/in/a1.txt", true},
      {"", false, "/in/x", true},
      {" ; ;; ", false, "/in/x", true},
      {"*.*", false, "/in/x", true},
      {"*.doc;*", false, "/in/x", true},
      {"", true, "/in/x", false},
      {"*.*", true, "/in/x", false},
      {"*.tmp", true, "/in/x.tmp", false},
      {"*.tmp", true, "/in/x.txt", true},
      // Blanks and stray semicolons around entries are dropped.
      {" ;*.pdf ;; ;*.txt ", false, "/in/x.txt", true},
      {"/in/?.txt", false, "/in/ab.txt", false},
      {"/in/?.txt", false, "/in/a.txt", true},
  };
  // Example: with "*.tmp" reversed, /in/x.txt matches no mask, so it is selected.
  for (const auto& c : kCases) {
    EXPECT_EQ(c.selected, masksSelect(c.masks, c.reversed, c.path))
        << "\"" << c.masks << "\" reversed=" << c.reversed << " " << c.path;
  }
}

TEST(SubTasksTest, PluginSectionsAreCollectedByPrefixAndCopiedUnderTheNewOne) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  writeFile(
      file,
      "[Zentorra]\r\nplugin=ztopAutoCopy\r\n[MainPlugin]\r\na=1\r\n[mainpluginExtra]\r\nb=2\r\n"
      "[mainplugin#x]\r\nc=3\r\n[multi]\r\nd=4\r\n[multi#ab]\r\ne=5\r\n[multiab]\r\nf=6\r\n"
      "[x#ab]\r\ng=7\r\n");
  // The prefix "mainplugin" takes every section that begins with it, in any case, even
  // "mainpluginExtra".
  EXPECT_EQ("[MainPlugin][mainpluginExtra][mainplugin#x]",
            joined(collectPluginSections(file, "mainplugin")));
  // Other prefixes take only themselves and "#" continuations.
  EXPECT_EQ("[multi][multi#ab]", joined(collectPluginSections(file, "MULTI")));
  // "[x#ab]" does not begin with "ab", so nothing is taken.
  EXPECT_EQ("", joined(collectPluginSections(file, "ab")));

  // Into the same file, under the subtask's settings section.
  ASSERT_TRUE(copyPluginSections(collectPluginSections(file, "mainplugin"), file, file,
                                 "MAINPLUGIN", "Multi#Copy#settings"));
  // Profile lookups ignore case, so the lower-case names find the sections written.
  EXPECT_EQ("1", os::getProfileString(file, "multi#copy#settings", "a", ""));
  EXPECT_EQ("2", os::getProfileString(file, "multi#copy#settingsextra", "b", ""));
  EXPECT_EQ("3", os::getProfileString(file, "multi#copy#settings#x", "c", ""));
  // The new names are written as lower case with the new prefix as given.
  EXPECT_NE(std::string::npos, readFile(file).find("[Multi#Copy#settingsextra]"));
  // The sources stay.
  EXPECT_EQ("1", os::getProfileString(file, "mainplugin", "a", ""));
}

}  // namespace
}  // namespace zt
