/*
 * Checks EventSelection as built from a task settings file. A table of cases covers event kind
 * switches, exclusions with and without subfolders, and extension and mask filters, each asking
 * whether one event at one path is wanted. A second test checks watches() for excluded folders, an
 * exclusion added by call, a rename out of an excluded folder, and how an unknown filter is named.
 * Each case builds its own Selected, so no settings carry over.
 */
#include <gtest/gtest.h>

#include "host/EventSelection.h"
#include "tests/support/TestSupport.h"

namespace zt::host {
namespace {

using test::TempDir;
using test::writeFile;

// The selection of a task whose settings hold `settings` (INI text).
struct Selected {
  // Writes a task file whose [Zentorra] section watches /in, then appends the case's sections and
  // reads the file. The selection is built only after the read, so it sees those settings.
  explicit Selected(const std::string& settings) {
    const auto file = dir.path() / "task.config";
    writeFile(file, "[Zentorra]\r\ndirectoryToMonitor=/in\r\n" + settings);
    config.Read(file.string());
    selection = std::make_unique<EventSelection>(config);
  }
  TempDir dir;
  CTaskConfig config;
  std::unique_ptr<EventSelection> selection;
};

TEST(EventSelectionTest, AppliesEventKindsExclusionsAndFilters) {
  // Each case gives the settings sections, an event code name, the event's path and whether the
  // selection should want it.
  static const struct {
    const char* settings;
    const char* code;
    const char* path;
    bool wanted;
  } kCases[] = {
      {"", "FILENEW", "/in/a.txt", true},
      {"[ZentorraEvents]\r\nevtFileNew=0\r\n", "FILENEW", "/in/a.txt", false},
      {"[ZentorraEvents]\r\nevtFileNew=0\r\n", "FILECHNG", "/in/a.txt", true},
      {"[ZentorraEvents]\r\nevtDirDel=0\r\n", "DIRDEL", "/in/d", false},
      // Excluded with subfolders: the folder, its entries and everything below.
      {"[ZentorraExclude]\r\nx=/in/skip/\r\n", "DIRNEW", "/in/skip", false},
      {"[ZentorraExclude]\r\nx=/in/skip/\r\n", "FILENEW", "/in/skip/a/b.txt", false},
      {"[ZentorraExclude]\r\nx=/in/skip/\r\n", "FILENEW", "/in/skipped.txt", true},
      // Without them: its own entries only.
      {"[ZentorraExclude]\r\nx=/in/flat\r\nx_sub=0\r\n", "FILENEW", "/in/flat/a.txt", false},
      {"[ZentorraExclude]\r\nx=/in/flat\r\nx_sub=0\r\n", "FILENEW", "/in/flat/s/a.txt", true},
      // Extensions named exactly, case-blind; other files go on unless the
      // task wants only the filtered ones.
      {"[eventFilters]\r\notherfiles=1\r\nfilter_0_filepart=3\r\nfilter_0_matchtype=0\r\n"
       "filter_0_triggerIfTrue=0\r\nfilter_0_numval=2\r\nfilter_0_val_0=.TMP\r\n"
       "filter_0_val_1=part\r\n",
       "FILENEW", "/in/Download.tmp", false},
      {"[eventFilters]\r\notherfiles=1\r\nfilter_0_filepart=3\r\nfilter_0_matchtype=0\r\n"
       "filter_0_triggerIfTrue=0\r\nfilter_0_numval=1\r\nfilter_0_val_0=tmp\r\n",
       "FILENEW", "/in/report.pdf", true},
      {"[eventFilters]\r\notherfiles=0\r\nfilter_0_filepart=3\r\nfilter_0_matchtype=3\r\n"
       "filter_0_numval=1\r\nfilter_0_val_0=ht?\r\n",
       "FILECHNG", "/in/page.HTM", true},
      {"[eventFilters]\r\notherfiles=0\r\nfilter_0_filepart=3\r\nfilter_0_matchtype=3\r\n"
       "filter_0_numval=1\r\nfilter_0_val_0=ht?\r\n",
       "FILENEW", "/in/page.txt", false},
      // Whole names against masks; the first filter that matches decides.
      {"[eventFilters]\r\notherfiles=0\r\nfilter_0_filepart=0\r\nfilter_0_matchtype=3\r\n"
       "filter_0_triggerIfTrue=0\r\nfilter_0_numval=1\r\nfilter_0_val_0=data-old*\r\n"
       "filter_1_filepart=0\r\nfilter_1_matchtype=3\r\nfilter_1_numval=1\r\n"
       "filter_1_val_0=data*.log\r\n",
       "FILENEW", "/in/sub/data-old-1.log", false},
      {"[eventFilters]\r\notherfiles=0\r\nfilter_0_filepart=0\r\nfilter_0_matchtype=3\r\n"
       "filter_0_triggerIfTrue=0\r\nfilter_0_numval=1\r\nfilter_0_val_0=data-old*\r\n"
       "filter_1_filepart=0\r\nfilter_1_matchtype=3\r\nfilter_1_numval=1\r\n"
       "filter_1_val_0=data*.log\r\n",
       "FILENEW", "/in/sub/data-7.log", true},
      // Filters are about files; folders pass.
      {"[eventFilters]\r\notherfiles=0\r\nfilter_0_filepart=3\r\nfilter_0_matchtype=0\r\n"
       "filter_0_numval=1\r\nfilter_0_val_0=txt\r\n",
       "DIRNEW", "/in/folder", true},
  };
  // A fresh Selected per case: new temporary folder, settings file and selection.
  for (const auto& c : kCases) {
    Selected s(c.settings);
    EventKind kind = kEventQuiet;
    // ASSERT stops the test on an unknown code name, rather than going on to check the kEventQuiet
    // kind.
    ASSERT_TRUE(eventKindFromName(c.code, kind)) << c.code;
    // The empty third argument is the previous name, which only a rename has, as the call with
    // kEventFileRename below shows.
    EXPECT_EQ(c.wanted, s.selection->wants(kind, c.path, "")) << c.settings << c.code << c.path;
  }
}

TEST(EventSelectionTest, LeavesWholeExcludedFoldersUnwatchedAndNamesUnknownFilters) {
  // "x" excludes /in/skip with its subfolders; "y" excludes /in/flat without them (y_sub=0).
  // Filter part 9 is one the selection does not know.
  Selected s(
      "[ZentorraExclude]\r\nx=/in/skip\r\ny=/in/flat\r\ny_sub=0\r\n"
      "[eventFilters]\r\nfilter_0_filepart=9\r\nfilter_0_matchtype=0\r\n");
  // Given with a trailing '/', yet it is matched below against "/in/out" and its files.
  s.selection->exclude("/in/out/", true);
  EXPECT_TRUE(s.selection->watches("/in"));
  EXPECT_FALSE(s.selection->watches("/in/skip"));
  EXPECT_FALSE(s.selection->watches("/in/skip/deep"));
  // Excluded without subfolders, /in/flat is still watched; only its own entries are dropped.
  EXPECT_TRUE(s.selection->watches("/in/flat"));
  EXPECT_FALSE(s.selection->watches("/in/out"));
  EXPECT_FALSE(s.selection->wants(kEventFileNew, "/in/out/copy.txt", ""));
  // A rename out of an excluded folder is not the task's either.
  EXPECT_FALSE(s.selection->wants(kEventFileRename, "/in/a.txt", "/in/skip/a.txt"));
  // The unknown filter is named by its number, its part and its test (the matchtype).
  EXPECT_EQ(std::vector<std::string>{"filter 0 (part 9, test 0)"}, s.selection->ignoredFilters());
}

}  // namespace
}  // namespace zt::host
