// The sort rules: the matcher, the stored rule sections and the mask check.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/files/Profile.h"
#include "plugins/ztopAutoSort/SortRule.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

SortRule rule(std::vector<std::string> masks, bool reversed = false, bool final = true) {
  SortRule r;
  r.masks = std::move(masks);
  r.reversed = reversed;
  r.final = final;
  return r;
}

TEST(SortRule, Matches) {
  static const struct {
    std::vector<std::string> masks;
    bool reversed;
    const char* path;
    // The expected return of Match, named for the copy decision it stands for.
    bool copies;
  } kCases[] = {
      {{"*.txt"}, false, "/w/a.txt", true},
      {{"*.txt"}, false, "/w/a.TXT", true},  // without case
      {{"*/a.txt"}, false, "/w/s/A.txt", true},
      {{"a.txt"}, false, "/w/a.txt", false},  // the whole path must match
      {{"*.tmp"}, true, "/w/a.txt", true},
      {{"*/*.tmp"}, true, "/w/a.tmp", false},
      {{}, false, "/w/a.txt", false},  // no masks: never
      {{}, true, "/w/a.txt", true},
      {{"*"}, false, "/w/x", true},
      {{"*/?.txt"}, false, "/w/ab.txt", false},  // strict "?"
      {{"*/?.txt"}, false, "/w/b.txt", true},
      {{"*.log", "*.txt"}, false, "/w/a.txt", true},
  };
  // Every row is checked twice, enabled and disabled, because Match gives the rule's own answer
  // either way and leaving disabled rules out is left to the caller.
  for (const auto& c : kCases) {
    SortRule r = rule(c.masks, c.reversed);
    EXPECT_EQ(r.Match(c.path), c.copies) << r.masksText() << " " << c.path;
    r.disabled = true;  // callers skip disabled rules; the answer stays
    EXPECT_EQ(r.Match(c.path), c.copies) << r.masksText() << " " << c.path;
  }
}

// Given an output string, Match fills it with a header naming the file, one tab-indented line per
// mask checked, the copy verdict, the final or non-final note and a blank line. Here both masks
// appear: "*.log" misses before "*.txt" matches.
TEST(SortRule, Explanations) {
  std::string e;
  EXPECT_TRUE(rule({"*.log", "*.txt"}).Match("/w/a.txt", &e));
  EXPECT_EQ(e,
            "matching file /w/a.txt\n"
            "\tChecking mask *.log: Mask did not match\n"
            "\tChecking mask *.txt: This mask matched the file\n"
            "This rule will copy the file\n"
            "This is a final rule so any rules following this one will not be processed.\n\n");
  // A disabled, reversed, non-final rule: the disabled warning is written both before the masks
  // and after the verdict. The result is still true, because reversal turns the miss on "*.tmp"
  // into a copy.
  SortRule r = rule({"*.tmp"}, true, false);
  r.disabled = true;
  // The same string is reused, and the expected text holds only this call's explanation, so Match
  // replaces the earlier content rather than adding to it.
  EXPECT_TRUE(r.Match("/w/a.txt", &e));
  EXPECT_EQ(e,
            "matching file /w/a.txt\n"
            "As this rule is DISABLED, the result for this rule will be IGNORED!\n"
            "\tChecking mask *.tmp: Mask did not match\n"
            "As this is a reversed rule, this rule will copy the file\n"
            "As this is not a final rule, rules below this one will also be processed.\n"
            "As this rule is DISABLED, the result for this rule will be IGNORED!\n\n");
  // Reversed and matching: "*.tmp" hits "/w/a.tmp", so the verdict is NOT copy and Match returns
  // false.
  EXPECT_FALSE(rule({"*.tmp"}, true).Match("/w/a.tmp", &e));
  EXPECT_NE(e.find("As this is a reversed rule, this rule will NOT copy the file\n"),
            std::string::npos);
}

// splitStoredMasks cuts stored text at each "%^" separator. For "  *.txt  %^ *.log %^%^" the
// result is "*.txt" and " *.log": the second piece keeps its leading space, and the empty pieces
// left by the trailing separators are dropped. A "%" not followed by "^" stays inside the mask.
TEST(SortRule, StoredMasks) {
  static const struct {
    const char* stored;
    std::vector<std::string> masks;
  } kCases[] = {
      {"*.txt%^*.log", {"*.txt", "*.log"}},
      {"  *.txt  %^ *.log %^%^", {"*.txt", " *.log"}},  // only the end of a piece is trimmed
      {"", {}},
      {"%^", {}},
      {"*%x", {"*%x"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(splitStoredMasks(c.stored), c.masks) << c.stored;
}

// Writes two rules and compares the file byte for byte. Each rule gets its own section, named from
// the base section plus "_rule_" and its index, with keys in a fixed order and CRLF line ends. The
// plug-in-wide flags follow in the base section.
TEST(SortRule, SettingsRoundTripByteForByte) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const SettingsSection section(file, "sort");
  SortSettings s;
  s.deleteAfterRunning = true;
  s.rules.push_back(rule({"*.txt", "*.log"}));
  s.rules.back().target = "/out/{filename}";
  s.rules.back().deleteAfter = true;
  s.rules.push_back(rule({"*.tmp"}, true, false));
  // The second rule is non-final, so its delafter is written as 0 even though deleteAfter is set
  // here.
  s.rules.back().deleteAfter = true;  // only final rules keep it
  s.rules.back().disabled = true;
  ASSERT_TRUE(writeSortSettings(section, s));
  const std::string expected =
      "[sort_rule_0]\r\nmasks=*.txt%^*.log\r\ntarget=/out/{filename}\r\nfinal=1\r\ndelafter=1\r\n"
      "reversed=0\r\ndisabled=0\r\n"
      "[sort_rule_1]\r\nmasks=*.tmp\r\ntarget=\r\nfinal=0\r\ndelafter=0\r\nreversed=1\r\n"
      "disabled=1\r\n"
      "[sort]\r\ndeleteafterrunning=1\r\nevenifnotmatched=0\r\n";
  EXPECT_EQ(test::readFile(file), expected);

  // Read twice into the same settings: the rules are replaced, not doubled.
  SortSettings back;
  // Reading twice into one object must replace the rule list; if it appended, the size check below
  // would see four rules.
  readSortSettings(section, back);
  readSortSettings(section, back);
  ASSERT_EQ(back.rules.size(), 2u);
  EXPECT_EQ(back.rules[0].masks, s.rules[0].masks);
  EXPECT_TRUE(back.rules[0].deleteAfter);
  EXPECT_FALSE(back.rules[1].deleteAfter);
  EXPECT_TRUE(back.rules[1].reversed);
  EXPECT_TRUE(back.rules[1].disabled);
  EXPECT_TRUE(back.deleteAfterRunning);
  // Writing back what was read must reproduce the same bytes, so no field is lost or reformatted
  // on a read-write cycle.
  ASSERT_TRUE(writeSortSettings(section, back));
  EXPECT_EQ(test::readFile(file), expected);
}

// Ten rules are written, then three. The second write must remove sort_rule_3 through sort_rule_9,
// leaving the three rule sections and the base section.
TEST(SortRule, FewerRulesClearTheSectionsAfterThem) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const SettingsSection section(file, "sort");
  SortSettings s;
  for (int i = 0; i < 10; ++i) s.rules.push_back(rule({"*." + std::to_string(i)}));
  ASSERT_TRUE(writeSortSettings(section, s));
  s.rules.resize(3);
  ASSERT_TRUE(writeSortSettings(section, s));
  EXPECT_EQ(os::getProfileSectionNames(file),
            (std::vector<std::string>{"sort_rule_0", "sort_rule_1", "sort_rule_2", "sort"}));
  // A delafter without final is not read.
  os::writeProfileString(file, "sort_rule_1", "final", "0");
  os::writeProfileString(file, "sort_rule_1", "delafter", "1");
  SortSettings back;
  readSortSettings(section, back);
  ASSERT_EQ(back.rules.size(), 3u);
  EXPECT_FALSE(back.rules[1].deleteAfter);
}

TEST(SortRule, CheckRuleMasks) {
  static const struct {
    const char* text;
    const char* warnings;
  } kCases[] = {
      {"*/*.txt;*.log", ""},
      {" ; ;", ""},
      {"a.txt", "a.txt: This filemask doesn't have any wildcards (* or ?)\n"},
      {"/w/*.txt ;x",
       "/w/*.txt: Filemasks normally start with */, remember that a mask must match the entire "
       "path of a file\nx: This filemask doesn't have any wildcards (* or ?)\n"},
  };
  for (const auto& c : kCases) EXPECT_EQ(checkRuleMasks(c.text), c.warnings) << c.text;
}

}  // namespace
}  // namespace zt
