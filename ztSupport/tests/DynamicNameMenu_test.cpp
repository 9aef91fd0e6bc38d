/*
 * Tests the dynamic-name menu from four sides: the item tree that dynamicNameMenuItems builds, how
 * placeholderOfItem takes a placeholder from an item's text, what getDynamicName returns with and
 * without a display, and which symbols the dialog part library exports. Two helpers flatten the
 * tree for comparison. placeholders renders one menu level as a string, and collectIds gathers the
 * leaf ids of every submenu. The choice tests run Qt on its offscreen platform and queue a menu
 * path with chooseWhenShown before each call. They also catch message boxes through the test
 * handler, which must be cleared before the captured vector goes away.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QMenu>
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "platform/ui/Ui.h"
#include "platform/ui/tests/MenuDriver.h"
#include "tests/support/PipedChild.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"
#include "ztSupport/DialogPart.h"
#include "ztSupport/DynamicNameMenu.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// Renders one level as space-separated tokens: "-" for a separator, the placeholder when
// placeholderOfItem finds one, and otherwise the text in brackets. Submenu entries and the help
// entry therefore show as "[text]". Every token, the last one included, is followed by a space,
// and the expected strings keep that trailing space.
std::string placeholders(const std::vector<ui::MenuItem>& items) {
  std::string out;
  for (const auto& i : items) {
    std::string p;
    out += i.separator ? std::string("-") : placeholderOfItem(i.text, p) ? p : "[" + i.text + "]";
    out += " ";
  }
  return out;
}

// Collects ids depth first. An item with subItems contributes only its children's ids, not its
// own, and separators contribute nothing.
void collectIds(const std::vector<ui::MenuItem>& items, std::vector<int>& ids) {
  for (const auto& i : items) {
    if (!i.subItems.empty()) {
      collectIds(i.subItems, ids);
    } else if (!i.separator) {
      ids.push_back(i.id);
    }
  }
}

TEST(DynamicNameMenuTest, ItemsAreThePlaceholdersWithSamples) {
  const std::vector<ui::MenuItem> items = dynamicNameMenuItems();
  EXPECT_EQ(placeholders(items),
            "{drive} {dir} {monitoreddir} {relativedir} {firstdir} {parentdir} {filename} "
            "{filetitle} {extension} {originalfull} {originalrelative} {owner} "
            "[System Date/Time variables] [File Creation Date/Time variables] "
            "[File Last Modified Date/Time variables] [File Last Accessed Date/Time variables] "
            "- {taskname} {runnumber} {eventnumber} - [Help on dynamic naming] ");
  // The text after the tab is the sample value shown beside the placeholder. Index 6 is {filename}
  // and index 1 is {dir} in the list above.
  EXPECT_EQ(items[6].text, "{filename}\tfile.txt");
  EXPECT_EQ(items[1].text, "{dir}\tMonitor/subdir/sub");
  EXPECT_EQ(items.back().id, kDynamicNameHelpCommand);

  // Indices 12 to 15 are the four date/time submenus of the top level. Each holds the same sixteen
  // placeholders with its own suffix ("" for the system clock, ":cr", ":lm", ":la"), and only the
  // year and ISO year-week samples differ between them.
  static const struct {
    size_t index;
    const char* suffix;
    const char* year;
    const char* isoYearWeek;
  } kSubMenus[] = {{12, "", "2015", "2015W01"},
                   {13, ":cr", "2005", "2013W01"},
                   {14, ":lm", "2005", "2013W01"},
                   {15, ":la", "2005", "2013W01"}};
  for (const auto& c : kSubMenus) {
    const auto& sub = items[c.index].subItems;
    const std::string s = c.suffix;
    EXPECT_EQ(placeholders(sub), "{year" + s + "} {century" + s + "} {yearonly" + s + "} {month" +
                                     s + "} {day" + s + "} {monthname" + s + "} {dayofweek" + s +
                                     "} {dayofweekname" + s + "} {week" + s + "} {isoweek" + s +
                                     "} {isoyearweek" + s + "} - {hour24" + s + "} {hour12" + s +
                                     "} {ampm" + s + "} {min" + s + "} {sec" + s + "} ")
        << c.suffix;
    EXPECT_EQ(sub[0].text, "{year" + s + "}\t" + c.year) << c.suffix;
    // Index 10 of a submenu is {isoyearweek...}: it is the eleventh entry, and the separator comes
    // right after it.
    EXPECT_EQ(sub[10].text, "{isoyearweek" + s + "}\t" + c.isoYearWeek) << c.suffix;
  }

  std::vector<int> ids;
  collectIds(items, ids);
  // 12 plain placeholders, plus 4 submenus with 16 leaves each (their separators are not counted),
  // plus 3 task placeholders, plus the help command: 80 ids in all.
  EXPECT_EQ(ids.size(), 12u + 4 * 16 + 3 + 1);
  // The set size equals the vector size only when no id repeats, and the count below shows that no
  // leaf has id 0.
  EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), ids.size());
  EXPECT_EQ(std::count(ids.begin(), ids.end(), 0), 0);
}

// placeholderOfItem succeeds exactly when the text holds a tab and yields everything before the
// first tab, which may be empty. Text without a tab, such as the help entry, gives false.
TEST(DynamicNameMenuTest, PlaceholderIsTheTextUpToTheFirstTab) {
  static const struct {
    const char* text;
    bool ok;
    const char* placeholder;
  } kCases[] = {
      {"{filename}\tfile.txt", true, "{filename}"},
      {"{a}\tb\tc", true, "{a}"},
      {"\tsample", true, ""},
      {"Help on dynamic naming", false, ""},
  };
  // The placeholder is compared only when the call succeeds, since p is not checked on failure.
  for (const auto& c : kCases) {
    std::string p;
    EXPECT_EQ(placeholderOfItem(c.text, p), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(p, c.placeholder) << c.text;
    }
  }
}

// With every display variable removed, no menu can be shown. getDynamicName then returns 0 and
// clears all 1024 bytes of out, not only the first one.
TEST(DynamicNameMenuTest, NoDisplayNoChoice) {
  unsetenv("QT_QPA_PLATFORM");
  unsetenv("DISPLAY");
  unsetenv("WAYLAND_DISPLAY");
  // Pre-filled with 'x' so that any byte the call leaves unwritten shows up in the full-buffer
  // comparison.
  char out[1024];
  std::memset(out, 'x', sizeof(out));
  EXPECT_EQ(getDynamicName(nullptr, out), 0);
  EXPECT_EQ(std::string(out, sizeof(out)), std::string(sizeof(out), '\0'));
}

using test::chooseWhenShown;

// A leaf path returns 1 and writes that item's placeholder. An empty path picks nothing and gives
// 0 with an empty string. The help entry gives 0 and raises exactly one message box.
TEST(DynamicNameMenuTest, ChosenItemGivesItsPlaceholder) {
  setenv("QT_QPA_PLATFORM", "offscreen", 1);
  ASSERT_TRUE(ui::ensureApplication());
  std::vector<std::string> messages;
  // Records each box's text and answers Ok at once, so no box waits for input.
  ui::setMessageBoxHandlerForTesting(
      [&](const std::string& text, const std::string&, ui::MessageIcon, ui::MessageButtons) {
        messages.push_back(text);
        return ui::MessageResult::Ok;
      });
  static const struct {
    std::vector<std::string> path;
    unsigned char result;
    const char* out;
    size_t messages;
  } kCases[] = {
      {{"{filename}\tfile.txt"}, 1, "{filename}", 0},
      {{"File Last Modified Date/Time variables", "{year:lm}\t2005"}, 1, "{year:lm}", 0},
      {{"{eventnumber}\t12413"}, 1, "{eventnumber}", 0},
      {{}, 0, "", 0},
      // The help page is not installed beside the tests: the box says so.
      {{"Help on dynamic naming"}, 0, "", 1},
  };
  for (const auto& c : kCases) {
    messages.clear();
    char out[1024];
    std::memset(out, 'x', sizeof(out));
    chooseWhenShown(c.path);
    EXPECT_EQ(getDynamicName(nullptr, out), c.result) << c.out;
    EXPECT_STREQ(out, c.out);
    // Every byte from the end of the placeholder to the end of the buffer must be zero, so the
    // call clears the whole buffer and does not just append a terminator.
    EXPECT_EQ(std::string(out, sizeof(out)).find_first_not_of('\0', std::strlen(c.out)),
              std::string::npos);
    ASSERT_EQ(messages.size(), c.messages) << c.out;
    if (c.messages) {
      EXPECT_EQ(messages[0], "Could not start Help...\nDid you install it?");
    }
  }
  // Cleared because the handler captures the local messages vector by reference, and that vector
  // ends with this test.
  ui::setMessageBoxHandlerForTesting({});
}

// The dialog part that the support library loads by name exports its
// entries and nothing else.
TEST(DynamicNameMenuTest, DialogPartExportsItsEntriesOnly) {
  // nm -D --defined-only lists the dynamic symbols that the staged library itself defines, one per
  // line as address, type letter and name.
  const test::ToolResult nm =
      test::runTool({"nm", "-D", "--defined-only", (test::stageDir() / kDialogPartFile).string()});
  ASSERT_EQ(0, nm.exitCode) << nm.output;
  std::set<std::string> exported;
  std::istringstream lines(nm.output);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream fields(line);
    std::string address, type, name;
    fields >> address >> type >> name;
    // Uppercase T, W, D and B mark global code, weak, data and bss symbols. Other letters are not
    // counted as exports.
    if (type == "T" || type == "W" || type == "D" || type == "B") exported.insert(name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{kChooseDynamicNameEntry, kErrorBoxEntry}));
}

}  // namespace
}  // namespace zt
