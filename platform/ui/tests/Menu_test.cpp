/*
 * Tests how buildMenu and popupMenuAtCursor turn one fixed item list into a menu and a choice,
 * with a QApplication on the offscreen platform. The first test builds the menu under a German
 * thread locale and checks its structure, the ids kept in each action's data, and which texts get
 * translated. The popup test queues keyboard input with chooseWhenShown before each
 * popupMenuAtCursor call, because the popup blocks in its own event loop and only the timer can
 * answer it. The last test checks that a popup from another thread is refused.
 */
#include <gtest/gtest.h>
#include <locale.h>

#include <QAction>
#include <QApplication>
#include <QMenu>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/processes/Executable.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/MenuDriver.h"
#include "platform/ui/tests/OffscreenEnvironment.h"

namespace zt::ui {
namespace {

// Points the install directory at the test catalogue and unsets LANGUAGE, so translations follow
// the locale each test sets.
const auto* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new test::OffscreenEnvironment);

// The second item, with an empty text and its last field true, becomes the separator the first
// test expects at index 1; the texts in braces are expected back unchanged.
const std::vector<MenuItem> kItems = {
    {"{first}\tsample one", 1, {}, false},
    {"", 0, {}, true},
    {"Recent", 0, {{"{inner}\tsample", 7, {}, false}, {"Help on dynamic naming", 9, {}, false}}},
    {"{last}", 3, {}, false},
};

using test::chooseWhenShown;

TEST(MenuTest, BuildMenuMirrorsTheItemsAndTranslatesThem) {
  ASSERT_TRUE(ensureApplication());
  // uselocale changes only this thread's locale, and the old one is restored right after
  // buildMenu, so the translation happens while the menu is built and nothing of the locale
  // reaches later tests.
  locale_t german = newlocale(LC_ALL_MASK, "de_DE.UTF-8", static_cast<locale_t>(0));
  ASSERT_NE(german, static_cast<locale_t>(0));
  locale_t previous = uselocale(german);
  QMenu menu;
  buildMenu(menu, kItems);
  uselocale(previous);
  freelocale(german);

  const QList<QAction*> top = menu.actions();
  ASSERT_EQ(top.size(), 4);
  EXPECT_EQ(top[0]->text().toStdString(), "{first}\tsample one");
  EXPECT_EQ(top[0]->data().toInt(), 1);
  EXPECT_TRUE(top[1]->isSeparator());
  ASSERT_NE(top[2]->menu(), nullptr);
  EXPECT_EQ(top[2]->menu()->title().toStdString(), "Zuletzt");
  const QList<QAction*> inner = top[2]->menu()->actions();
  ASSERT_EQ(inner.size(), 2);
  EXPECT_EQ(inner[0]->data().toInt(), 7);
  EXPECT_EQ(inner[1]->text().toStdString(), "Hilfe zur dynamischen Benennung");
  EXPECT_EQ(top[3]->data().toInt(), 3);
}

TEST(MenuTest, PopupGivesTheChosenCommand) {
  ASSERT_TRUE(ensureApplication());
  static const struct {
    std::vector<std::string> path;
    int id;
    const char* text;
  } kCases[] = {
      {{"{first}\tsample one"}, 1, "{first}\tsample one"},
      {{"{last}"}, 3, "{last}"},
      {{"Recent", "{inner}\tsample"}, 7, "{inner}\tsample"},
      {{}, 0, ""},
  };
  // Each driver is queued before the popup opens, and its timer answers from inside the popup's
  // loop; the empty path closes the popup with Escape, which must give id 0 and an empty text.
  for (const auto& c : kCases) {
    chooseWhenShown(c.path);
    const MenuChoice choice = popupMenuAtCursor(kItems, nullptr, -10, -10);
    EXPECT_EQ(choice.id, c.id) << c.text;
    EXPECT_EQ(choice.text, c.text) << c.text;
  }
}

TEST(MenuTest, NoPopupOffTheApplicationThread) {
  ASSERT_TRUE(ensureApplication());
  MenuChoice choice{5, "x"};
  // The thread is joined before the checks, so choice holds whatever the worker's call returned,
  // overwriting the 5 and "x" set before.
  std::thread([&] { choice = popupMenuAtCursor(kItems, nullptr, 0, 0); }).join();
  EXPECT_EQ(choice.id, 0);
  EXPECT_EQ(choice.text, "");
}

}  // namespace
}  // namespace zt::ui
