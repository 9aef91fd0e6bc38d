/*
 * Checks parseCriteria, parseTimeStamp, SearchCriteria::match and pathMatchSpec through tables of
 * cases, each run in a loop whose messages carry the joined words. Entries are built either with a
 * full FileInfo, so nothing is read, or with a counting Reader that shows when and how often
 * attributes are fetched. Both sides of each time comparison come from os::fromLocalTime, so
 * results do not depend on the machine's zone.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/system/Clock.h"
#include "tools/ztTrigger/SearchCriteria.h"

namespace zt::trigger {
namespace {

using Words = std::vector<std::string>;

// Counts include the type criterion that parseCriteria always adds: "+filter *.tmp -filter a;b"
// gives 3, the three time pairs give 4 and the four size pairs give 5. "-sub bogus" fails as a
// missing value because bogus is the last word, and "+Filter" fails because word names are
// compared exactly.
TEST(SearchCriteriaTest, ParsesEveryWordFormAndRefusesTheRest) {
  static const struct {
    Words words;
    const char* error;  // "" when the words parse
    size_t criteria;
    bool recurse;
  } kCases[] = {
      {{}, "", 1, false},
      {{"-sub", "-dirs"}, "", 1, true},
      {{"+filter", "*.tmp", "-filter", "a;b"}, "", 3, false},
      {{"+older", "20200101", "-olderm", "202001011230", "+olderc", "2020010112300099"},
       "",
       4,
       false},
      {{"+younger", "20200101", "-youngerr", "20200101120000", "+youngers", "20200101"},
       "",
       4,
       false},
      {{"+smaller", "10", "-smaller", "+7", "+bigger", "0", "-bigger", "-5"}, "", 5, false},
      {{"+filter"}, "sub-parameter needed\n", 0, false},
      {{"-sub", "bogus"}, "sub-parameter needed\n", 0, false},
      {{"bogus", "x"}, "bad search argument\n", 0, false},
      {{"+Filter", "x"}, "bad search argument\n", 0, false},
      {{"sub", "x"}, "bad search argument\n", 0, false},
      {{"+olderx", "20200101"}, "invalid search\n", 0, false},
      {{"-youngerms", "20200101"}, "invalid search\n", 0, false},
      {{"+older", "2020010"}, "invalid timestamp\n", 0, false},
      {{"+filter", "x", "+younger", ""}, "invalid timestamp\n", 0, false},
      // A count that is no whole number would select files the user never meant.
      {{"+bigger", "10k"}, "invalid byte count\n", 0, false},
      {{"-smaller", "x"}, "invalid byte count\n", 0, false},
      {{"+smaller", ""}, "invalid byte count\n", 0, false},
      {{"+bigger", "99999999999999999999"}, "invalid byte count\n", 0, false},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    SearchCriteria criteria;
    std::string echo, error;
    const bool ok = parseCriteria(c.words, criteria, echo, error);
    // `!*c.error` is true exactly for the cases whose expected error is empty.
    EXPECT_EQ(!*c.error, ok) << joined;
    EXPECT_EQ(c.error, error) << joined;
    // A failed parse leaves this fresh criteria untouched, hence the expected 0.
    EXPECT_EQ(c.criteria, criteria.list.size()) << joined;
    EXPECT_EQ(c.recurse, criteria.recurse) << joined;
  }
}

// Values such as "*.txt" and "20200101" are consumed with their word and not echoed; "-sub" and
// "-dirs" are echoed.
TEST(SearchCriteriaTest, EchoesTheCriterionWordsWithoutTheirValues) {
  SearchCriteria criteria;
  std::string echo, error;
  ASSERT_TRUE(parseCriteria({"-sub", "+filter", "*.txt", "-olderm", "20200101", "-dirs"}, criteria,
                            echo, error));
  EXPECT_EQ("Parsing search criteria\n-sub\n+filter\n-olderm\n-dirs\n", echo);
}

TEST(SearchCriteriaTest, TimeStampsAreLocalAndFilledUp) {
  EXPECT_EQ(os::fromLocalTime({2020, 1, 1, 0, 0, 0}).seconds, parseTimeStamp("20200101"));
  EXPECT_EQ(os::fromLocalTime({2020, 7, 1, 12, 30, 0}).seconds, parseTimeStamp("202007011230"));
  EXPECT_EQ(os::fromLocalTime({2020, 7, 1, 12, 30, 45}).seconds,
            parseTimeStamp("20200701123045999"));
  // Parts are not checked.
  EXPECT_EQ(os::fromLocalTime({2021, 1, 1, 0, 0, 0}).seconds, parseTimeStamp("20201301"));
  // Seven digits padded with six zeros make 13 characters, one short of 14.
  EXPECT_FALSE(parseTimeStamp("2020010"));
  // Padding an empty stamp gives only six characters.
  EXPECT_FALSE(parseTimeStamp(""));
  // Anything but digits would be read as another moment.
  for (const char* stamp : {"2024-01-01", "20240101 1200", "2024010l", "+2024010", "20240101-1"}) {
    // Each is padded or cut to 14 characters and then refused by the digits-only check;
    // "2024-01-01", for example, becomes "2024-01-010000".
    EXPECT_FALSE(parseTimeStamp(stamp)) << stamp;
  }
}

struct Entry {
  const char* path;
  bool folder;
  uint64_t size;
  int64_t written, created, accessed;
};

// stamp is 2010-01-01 00:00. copied was written before it but created after, so with selector s
// (the later time) it is not older, while m says older. kilo's times equal stamp: it is not older,
// it is younger, and it is older than a stamp one second later.
TEST(SearchCriteriaTest, MatchesEntries) {
  const int64_t stamp = os::fromLocalTime({2010, 1, 1, 0, 0, 0}).seconds;
  const int64_t old = os::fromLocalTime({2001, 2, 3, 4, 5, 6}).seconds;
  const int64_t recent = os::fromLocalTime({2020, 1, 1, 0, 0, 0}).seconds;
  // A file copied in 2020 that was last written in 2001.
  const Entry copied{"/t/Copied.TMP", false, 1023, old, recent, recent};
  const Entry small{"/t/small.txt", false, 0, recent, recent, old};
  const Entry kilo{"/t/sub/kilo", false, 1024, stamp, stamp, stamp};
  const Entry folder{"/t/sub", true, 0, old, old, old};
  const struct {
    Words words;
    const Entry& entry;
    bool match;
  } kCases[] = {
      {{}, small, true},
      {{}, folder, false},
      {{"-dirs"}, folder, true},
      {{"-dirs"}, small, false},
      {{"+bigger", "0"}, small, true},
      {{"-bigger", "0"}, small, false},
      {{"-dirs", "-bigger", "0"}, folder, false},
      {{"-dirs", "+smaller", "10"}, folder, false},
      {{"+smaller", "1024"}, copied, true},
      {{"+smaller", "1024"}, kilo, false},
      {{"-smaller", "1024"}, kilo, true},
      {{"+bigger", "1024"}, kilo, true},
      {{"+filter", "*.tmp"}, copied, true},
      {{"-filter", "*.tmp"}, copied, false},
      {{"+filter", "*/SUB/*"}, kilo, true},
      {{"+olderm", "20100101"}, copied, true},
      {{"+olderm", "20100101"}, kilo, false},
      {{"+youngerm", "20100101"}, kilo, true},
      {{"-olderm", "20100101"}, kilo, true},
      {{"+olderm", "20100101000001"}, kilo, true},
      // Without a letter the later of write and creation time counts.
      {{"+older", "20100101"}, copied, false},
      {{"+olders", "20100101"}, copied, false},
      {{"+olderc", "20100101"}, copied, false},
      {{"+youngerc", "20100101"}, copied, true},
      {{"+olderr", "20100101"}, small, true},
      {{"-youngerr", "20100101"}, small, true},
      {{"+youngerr", "20100101"}, small, false},
      // Every criterion must pass, the type first.
      {{"+filter", "*.txt", "+bigger", "1"}, small, false},
      {{"+filter", "*.txt", "+smaller", "1"}, small, true},
      {{"-dirs", "+filter", "*.txt"}, folder, false},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    SearchCriteria criteria;
    std::string echo, error;
    ASSERT_TRUE(parseCriteria(c.words, criteria, echo, error)) << joined;
    // A full FileInfo selects the constructor that marks the attributes as tried, so match never
    // reads.
    os::FileInfo info;
    info.isDirectory = c.entry.folder;
    info.size = c.entry.size;
    info.lastWrite.seconds = c.entry.written;
    info.creation.seconds = c.entry.created;
    info.lastAccess.seconds = c.entry.accessed;
    // SearchEntry keeps only a reference to its path, so the string is a named local that outlives
    // the call.
    const std::string path = c.entry.path;
    EXPECT_EQ(c.match, criteria.match({path, info})) << joined << path;
  }
}

// The attributes are read only for a criterion that needs a size or a time,
// once, and only after the criteria before it passed; an entry whose
// attributes cannot be read (gone since it was listed) passes no such
// criterion, whatever its sign.
TEST(SearchCriteriaTest, ReadsAttributesOnlyWhenACriterionNeedsThem) {
  // Each case gives the words, whether the reader succeeds, the expected match and the expected
  // number of reader calls.
  static const struct {
    Words words;
    bool readable;
    bool match;
    // The three-criterion case needs both size and time but reads once. "-dirs +bigger 0" stops at
    // the type criterion and the "*.doc" filter stops before the size one, so neither reads.
    int reads;
  } kCases[] = {
      {{}, true, true, 0},
      {{"+filter", "*.txt", "-filter", "*.tmp"}, true, true, 0},
      {{"-dirs", "+bigger", "0"}, true, false, 0},
      {{"+filter", "*.doc", "+bigger", "0"}, true, false, 0},
      {{"+filter", "*.txt", "+bigger", "0", "-olderm", "20100101"}, true, true, 1},
      {{"+bigger", "0"}, false, false, 1},
      {{"-bigger", "0"}, false, false, 1},
      {{"+olderm", "20100101"}, false, false, 1},
      {{"-olderm", "20100101"}, false, false, 1},
  };
  for (const auto& c : kCases) {
    std::string joined;
    for (const auto& w : c.words) joined += w + " ";
    SearchCriteria criteria;
    std::string echo, error;
    ASSERT_TRUE(parseCriteria(c.words, criteria, echo, error)) << joined;
    int reads = 0;
    // Reports size 10 and a 2020 write time, so "+bigger 0" and "-olderm 20100101" both pass when
    // readable.
    const SearchEntry::Reader read = [&](os::FileInfo& out) {
      ++reads;
      out.size = 10;
      out.lastWrite.seconds = os::fromLocalTime({2020, 1, 1, 0, 0, 0}).seconds;
      return c.readable;
    };
    const std::string path = "/t/a.txt";
    EXPECT_EQ(c.match, criteria.match(SearchEntry(path, false, read))) << joined;
    EXPECT_EQ(c.reads, reads) << joined;
  }
}

TEST(SearchCriteriaTest, PathMatchSpec) {
  static const struct {
    const char* path;
    const char* spec;
    bool match;
  } kCases[] = {
      {"/a/B.TXT", "*.txt", true},
      {"/a/b.txt", "*.TXT", true},
      {"/a/b.txt", "*.tx", false},
      {"ab", "a?", true},
      {"a", "a?", false},
      {"a", "?", true},
      {"", "?", false},
      {"/x/y/z.c", "/x*.c", true},
      {"/x/y/z.c", "/x/?/z.c", true},
      {"/a/b.doc", "*.txt;*.DOC", true},
      {"/a/b.doc", "*.txt;   *.doc", true},
      {"/a/b.doc", "*.txt;*.doc ", false},
      {"/a/b.doc", "*.txt;", false},
      {"README", "*.*", true},
      {"/a/README", "*.*", true},
      {"/a/README", "*.*;x", false},
      {"/a/README", " *.*", false},
      {"x", "", false},
      {"", "", false},
      {"", "*", true},
      {"\xc3\xa9", "?", true},
      {"\xc3\xa9x", "??x", false},
      {"\xc3\x89", "\xc3\xa9", false},
      {"mississippi", "m*iss*ppi", true},
      {"mississippi", "m*iss*ppx", false},
      {"ab", "a**b", true},
      {"abc", "a*c*", true},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(c.match, pathMatchSpec(c.path, c.spec)) << c.path << " / " << c.spec;
  }
  // Many stars against a long text that never matches end quickly.
  EXPECT_FALSE(pathMatchSpec(std::string(5000, 'a'), "*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*a*b"));
}

}  // namespace
}  // namespace zt::trigger
