/*
 * Checks CDelimitedList's Split and Join against fixed cases and against each other, and
 * appendListItems on its own. Split parses text into a vector, clearing it first only when asked,
 * and returns the vector's size. Join writes each item followed by the delimiter, escaping both
 * the delimiter and the escape character, so that Split reads the text back into the same items.
 */
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "ztLib/DelimitedList.h"

namespace zt {
namespace {

using Items = std::vector<std::string>;

// Brackets each item so that empty items show in failure messages, e.g. {"a", ""} prints [<a><>].
std::string show(const Items& items) {
  std::string s = "[";
  for (const auto& i : items) s += "<" + i + ">";
  return s + "]";
}

TEST(DelimitedListTest, SplitTakesEscapesAndEmptyItems) {
  static const struct {
    const char* text;
    char escape;
    Items items;
  } kCases[] = {
      {"", '\\', {}},
      {"a\\;b;c", '\\', {"a;b", "c"}},
      {"a;;b", '\\', {"a", "", "b"}},
      {"a;;b;", '\\', {"a", "", "b"}},
      {";", '\\', {""}},
      {";;", '\\', {"", ""}},
      {"a\\\\;b", '\\', {"a\\", "b"}},
      {"\\x\\y", '\\', {"xy"}},
      // A last item ending in an escaped delimiter or a lone escape is kept.
      {"a\\;", '\\', {"a;"}},
      {"a;b\\;", '\\', {"a", "b;"}},
      {"a;b\\", '\\', {"a", "b\\"}},
      {"\\", '\\', {"\\"}},
      // The sort plug-in's retry lists: escape "[".
      {"copy;/a[;b;/t[[x;", '[', {"copy", "/a;b", "/t[x"}},
      // Without an escape character every delimiter separates.
      {"a\\;b", 0, {"a\\", "b"}},
  };
  for (const auto& c : kCases) {
    // The stale "old" entry shows that clearing happens before the new items are added.
    Items list{"old"};
    EXPECT_EQ(CDelimitedList(';', c.escape).Split(c.text, list, true),
              static_cast<int>(c.items.size()))
        << c.text;
    EXPECT_EQ(list, c.items) << c.text << " gave " << show(list);
  }
}

TEST(DelimitedListTest, SplitAppendsUnlessAskedToClear) {
  Items list{"x"};
  // The result is the list's whole size after appending, not the number of new items: one old plus
  // two new gives 3, and empty text adds none, so it stays 3.
  EXPECT_EQ(CDelimitedList(';', '\\').Split("a;b", list, false), 3);
  EXPECT_EQ(list, (Items{"x", "a", "b"}));
  EXPECT_EQ(CDelimitedList(';', '\\').Split("", list, false), 3);
}

TEST(DelimitedListTest, JoinEscapesAndEndsEveryItem) {
  static const struct {
    Items items;
    char escape;
    const char* text;
  } kCases[] = {
      {{}, '\\', ""},
      {{"a", "", "b"}, '\\', "a;;b;"},
      {{"a;b", "c\\d"}, '\\', "a\\;b;c\\\\d;"},
      {{"/a;b"}, '[', "/a[;b;"},
      {{"a;b"}, 0, "a;b;"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(CDelimitedList(';', c.escape).Join(c.items), c.text) << show(c.items);
  }
}

// Random items made of the delimiter, the escape and a letter come back as
// they went in.
TEST(DelimitedListTest, SplitUndoesJoin) {
  // A fixed seed makes any failing round repeat on the next run; '[' is an ordinary letter for
  // this list, since its escape is '\\'.
  std::mt19937 rng(20240611);
  const char alphabet[] = {';', '\\', 'a', '['};
  const CDelimitedList list(';', '\\');
  for (int round = 0; round < 2000; ++round) {
    Items items(rng() % 5);
    for (auto& item : items) {
      const size_t len = rng() % 6;
      for (size_t k = 0; k < len; ++k) item += alphabet[rng() % 4];
    }
    Items back;
    list.Split(list.Join(items), back, true);
    ASSERT_EQ(back, items) << show(items) << " joined " << list.Join(items);
  }
}

TEST(DelimitedListTest, AppendListItemsAddsSemicolonSeparatedItems) {
  static const struct {
    const char* list;
    const char* text;
    char delimiter;
    const char* result;
  } kCases[] = {
      {"", "a,b", ',', "a;b;"}, {"x", "a,b", ',', "x;a;b;"}, {"x;", "a,,b", ',', "x;a;;b;"},
      {"x;", "a", ',', "x;a;"}, {"x", "", ',', "x;"},        {"", "a b", ' ', "a;b;"},
  };
  for (const auto& c : kCases) {
    std::string list = c.list;
    // The list gains a ';' only when it is non-empty and lacks one, then each piece of text, split
    // on its own delimiter, is ended by ';'. Empty text adds nothing beyond that missing ';', so
    // "x" becomes "x;".
    appendListItems(list, c.text, c.delimiter);
    EXPECT_EQ(list, c.result) << c.list << " + " << c.text;
  }
}

}  // namespace
}  // namespace zt
