/*
 * Tests of CEventFilter: its defaults, how Set rewrites the value list, that Clone copies through
 * Set, and how readEventFilter builds a filter from numbered keys in a settings file.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/support/TestSupport.h"
#include "ztLib/EventFilter.h"

namespace zt {
namespace {

using Values = std::vector<std::string>;

// Set replaces the earlier list, so the pushed "old" entry is gone, and it lowers values, UTF-8
// letters included. For filepart 3 it drops one leading dot ("..x" becomes ".x"), but with
// filepart 0 the dot stays. With matchtype 5 or 25 the list ends up empty, and passing true stores
// triggerIfTrue as 1.
TEST(EventFilter, NewFilterAndSet) {
  CEventFilter fresh;
  EXPECT_EQ(fresh.filepart, 1);
  EXPECT_EQ(fresh.matchtype, 1);
  EXPECT_EQ(fresh.triggerIfTrue, 0);
  EXPECT_TRUE(fresh.values().empty());

  static const struct {
    int32_t filepart;
    int32_t matchtype;
    Values in;
    Values want;
  } kCases[] = {
      {3, 0, {".TXT", "Doc", "", "..x"}, {"txt", "doc", "", ".x"}},
      {0, 3, {".Data*.LOG"}, {".data*.log"}},  // the dot goes for extensions only
      {3,
       0,
       {"\xC3\x84"
        "X"},
       {"\xC3\xA4"
        "x"}},
      {3, 5, {"a", "b"}, {}},
      {3, 25, {"a"}, {}},
  };
  for (const auto& c : kCases) {
    CEventFilter f;
    f.values().push_back("old");
    f.Set(c.filepart, c.matchtype, c.in, true);
    EXPECT_EQ(f.filepart, c.filepart);
    EXPECT_EQ(f.matchtype, c.matchtype);
    EXPECT_EQ(f.triggerIfTrue, 1);
    EXPECT_EQ(f.values(), c.want) << c.filepart << "/" << c.matchtype;
  }
}

// Values assigned directly stay as written, but the clone is lowered and loses its dots, because
// Clone passes them through Set. The self-Set passes the filter's own list as input and still
// yields the same list.
TEST(EventFilter, CloneGoesThroughSet) {
  CEventFilter f;
  f.filepart = 3;
  f.matchtype = 0;
  f.triggerIfTrue = 0;
  f.values() = {"TXT", ".Log"};
  const auto copy = f.Clone();
  EXPECT_EQ(copy->filepart, 3);
  EXPECT_EQ(copy->matchtype, 0);
  EXPECT_EQ(copy->triggerIfTrue, 0);
  EXPECT_EQ(copy->values(), (Values{"txt", "log"}));
  // Setting a filter from its own list is safe.
  f.Set(f.filepart, f.matchtype, f.values(), false);
  EXPECT_EQ(f.values(), (Values{"txt", "log"}));
}

// Index 0 claims three values but stores two, so the third is empty, and %20 decodes to a space.
// Index 1 with filepart 107 gives no filter, and index 2, which has only a filepart, gets
// matchtype 0 and trigger 1. Index 3 uses matchtype 5, which empties its values, and
// triggerIfTrue=2 reads as 0. Index 4 has no keys at all.
TEST(EventFilter, ReadFromSettings) {
  test::TempDir dir;
  const std::string file = dir.file("t.config");
  test::writeFile(file,
                  "[eventFilters]\r\n"
                  "filter_0_filepart=3\r\n"
                  "filter_0_matchtype=0\r\n"
                  "filter_0_triggerIfTrue=0\r\n"
                  "filter_0_numval=3\r\n"
                  "filter_0_val_0=TXT\r\n"
                  "filter_0_val_1=my%20file%20name\r\n"
                  "filter_1_filepart=107\r\n"
                  "filter_2_filepart=2\r\n"
                  "filter_3_filepart=4\r\n"
                  "filter_3_matchtype=5\r\n"
                  "filter_3_numval=2\r\n"
                  "filter_3_val_0=x\r\n"
                  "filter_3_triggerIfTrue=2\r\n");
  static const struct {
    int index;
    bool exists;
    int32_t filepart, matchtype;
    uint8_t trigger;
    Values values;
  } kCases[] = {
      // Values are taken as stored (no lower-casing); a missing one is empty.
      {0, true, 3, 0, 0, {"TXT", "my file name", ""}},
      {1, false, 0, 0, 0, {}},
      {2, true, 2, 0, 1, {}},
      {3, true, 4, 5, 0, {}},
      {4, false, 0, 0, 0, {}},
  };
  for (const auto& c : kCases) {
    const auto f = readEventFilter(file, "eventFilters", "filter", c.index);
    ASSERT_EQ(f != nullptr, c.exists) << c.index;
    if (!f) continue;
    EXPECT_EQ(f->filepart, c.filepart) << c.index;
    EXPECT_EQ(f->matchtype, c.matchtype) << c.index;
    EXPECT_EQ(f->triggerIfTrue, c.trigger) << c.index;
    EXPECT_EQ(f->values(), c.values) << c.index;
  }
}

}  // namespace
}  // namespace zt
