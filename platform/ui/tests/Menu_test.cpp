#include <gtest/gtest.h>
#include <locale.h>

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/Executable.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Ui.h"

namespace zt::ui {
namespace {

// Runs under QT_QPA_PLATFORM=offscreen (set by ctest); the install directory
// points at the test catalogue.
class OffscreenEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    unsetenv("LANGUAGE");
    const char* install = std::getenv("ZT_LA_TEST_INSTALL");
    ASSERT_NE(install, nullptr);
    os::setExecutablePathForTesting(std::string(install) + "/ztrun");
  }
};
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new OffscreenEnvironment);

const std::vector<MenuItem> kItems = {
    {"{first}\tsample one", 1, {}, false},
    {"", 0, {}, true},
    {"Recent", 0, {{"{inner}\tsample", 7, {}, false}, {"Help on dynamic naming", 9, {}, false}}},
    {"{last}", 3, {}, false},
};

QAction* findAction(QMenu* menu, const std::string& text) {
  for (QAction* a : menu->actions()) {
    if (a->text().toStdString() == text) return a;
  }
  return nullptr;
}

void press(QWidget* w, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
}

// Once the pop-up shows, walks `path` (sub-menu titles, then an item text) with the
// keyboard as a user would; an empty path closes the menu with Escape.
void chooseWhenShown(std::vector<std::string> path) {
  auto* timer = new QTimer;
  timer->setInterval(5);
  QObject::connect(timer, &QTimer::timeout, [timer, path]() mutable {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu) return;
    if (path.empty()) {
      timer->stop();
      timer->deleteLater();
      press(menu, Qt::Key_Escape);
      return;
    }
    QAction* action = findAction(menu, path.front());
    if (!action) return;  // a sub-menu still opening
    path.erase(path.begin());
    menu->setActiveAction(action);
    if (action->menu()) {
      press(menu, Qt::Key_Right);
    } else {
      timer->stop();
      timer->deleteLater();
      press(menu, Qt::Key_Return);
    }
  });
  timer->start();
}

TEST(MenuTest, BuildMenuMirrorsTheItemsAndTranslatesThem) {
  ASSERT_TRUE(ensureApplication());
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
  std::thread([&] { choice = popupMenuAtCursor(kItems, nullptr, 0, 0); }).join();
  EXPECT_EQ(choice.id, 0);
  EXPECT_EQ(choice.text, "");
}

}  // namespace
}  // namespace zt::ui
