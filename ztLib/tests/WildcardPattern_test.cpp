#include <gtest/gtest.h>

#include <string>

#include "ztLib/WildcardPattern.h"

namespace zt {
namespace {

TEST(WildcardPatternTest, MatchesWholeTextsWithoutCase) {
  static const struct {
    const char* pattern;
    bool strict;
    const char* text;
    bool match;
  } kCases[] = {
      {"*.TXT", true, "report.txt", true},
      {"*.TXT", true, "report.txt.bak", false},
      {"*.txt", true, "REPORT.TXT", true},
      {"", true, "", true},
      {"", true, "a", false},
      {"*", true, "", true},
      {"a*b*c", true, "aXbYc", true},
      {"a*b*c", true, "abcab", false},
      {"*a*", true, "bab", true},
      {"a**b", true, "ab", true},
      {"report", true, "report.txt", false},
      // "?" takes one character, and at the end of the text it may take none.
      {"A?", false, "A", true},
      {"A?", true, "A", true},
      {"A?", true, "AB", true},
      {"A?", true, "ABC", false},
      {"A?B", true, "A", false},
      {"A?B", false, "A", true},
      {"A?B", true, "AXB", true},
      {"??", true, "a", true},
      {"??", true, "", false},
      {"??", false, "", true},
      {"???", true, "a", false},
      // The extended syntax, after "::" only.
      {"::IMG:9:9:9.JPG", true, "img123.jpg", true},
      {"::IMG:9:9:9.JPG", true, "imgabc.jpg", false},
      {"::img:9:9:9.jpg", true, "IMG123.JPG", true},
      {"::A\\:B", true, "a:b", true},
      {"::A\\\\B", true, "a\\b", true},
      {"::A\\\\B", true, "a\\\\b", false},
      {"::X:A", true, "xq", true},
      {"::X:a", true, "x1", false},
      {"::X:Z:Z", true, "xq1", true},
      {"::X:Z", true, "x-", false},
      {"::X:!", true, "x-", true},
      {"::X:!", true, "xa", false},
      {"::X:!", true, "x\xC3\xA9", false},  // non-ASCII is no punctuation
      {"::X:A", true, "x\xC3\xA9", false},  // nor an ASCII letter
      {"::a:b", true, "a:b", true},         // ":b" is no class: literal
      {"IMG:9", true, "img:9", true},       // without "::" nothing is special
      {"IMG:9", true, "img5", false},
      {"::*:9", true, "file7", true},
      // One "?" is one character, also a multi-byte one; letters fold beyond ASCII.
      {"?", true, "\xC3\xA9", true},
      {"\xC3\x84*", true, "\xC3\xA4rger", true},
      {"*.txt", true, "caf\xC3\xA9.txt", true},
      // Bytes that are not UTF-8 still compare as themselves.
      {"a\xFF", true, "a\xFF", true},
      {"a\xFF", true, "a\xFE", false},
  };
  for (const auto& c : kCases) {
    CWildcardPattern pattern(c.pattern, c.strict);
    EXPECT_EQ(pattern.Match(c.text), c.match)
        << c.pattern << " / " << c.text << " strict=" << c.strict;
  }
}

TEST(WildcardPatternTest, SetPatternReplacesThePattern) {
  CWildcardPattern pattern("*.doc", true);
  EXPECT_TRUE(pattern.Match("a.doc"));
  pattern.SetPattern("::a:9");
  EXPECT_FALSE(pattern.Match("a.doc"));
  EXPECT_TRUE(pattern.Match("A7"));
}

// Many stars against a text that almost matches: tried split by split this
// takes exponential time and would never finish.
TEST(WildcardPatternTest, ManyStarsStayCheap) {
  std::string pat;
  for (int i = 0; i < 40; ++i) pat += "a*";
  pat += "b";
  const std::string text(200, 'a');
  EXPECT_FALSE(CWildcardPattern(pat, true).Match(text));
  EXPECT_TRUE(CWildcardPattern(pat, true).Match(text + "b"));
}

TEST(WildcardPatternTest, FileMasksFollowTheWindowsRules) {
  static const struct {
    const char* mask;
    const char* name;
    bool match;
  } kCases[] = {
      {"*.*", "README", true},
      {"*.*", ".hidden", true},
      {"*", "a.b.c", true},
      {"*.txt", "A.TXT", true},
      {"*.txt", "a.txt.gz", false},
      {"a.*", "a", true},
      {"a.*", "a.b", true},
      {"a.*", "ab", false},
      {"*.", "noext", true},
      {"*.", "has.ext", false},
      {"*_*_*.ztmailcombine", "key_30_20240101_120000_1.ztmailcombine", true},
      {"*_*_*.ztmailcombine", "key_30.ztmailcombine", false},
      {"::a:9", "::a:9", true},  // masks know no classes
      {"::a:9", "a5", false},
      {"?.log", "x.log", true},
      {"?.log", "xy.log", false},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(matchesFileMask(c.mask, c.name), c.match) << c.mask << " / " << c.name;
  }
}

}  // namespace
}  // namespace zt
