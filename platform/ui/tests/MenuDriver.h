#pragma once

#include <QAction>
#include <QApplication>
#include <QKeyEvent>
#include <QMenu>
#include <QTimer>
#include <QWidget>
#include <string>
#include <vector>

namespace zt::test {

// Drives pop-up menus from the keyboard, as a user would, for tests under the
// offscreen platform.

inline QAction* findAction(QMenu* menu, const std::string& text) {
  for (QAction* a : menu->actions()) {
    if (a->text().toStdString() == text) return a;
  }
  return nullptr;
}

inline void press(QWidget* w, int key) {
  QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
  QApplication::sendEvent(w, &down);
}

// Once the pop-up shows, walks `path` (sub-menu titles, then an item text);
// an empty path closes the menu with Escape.
inline void chooseWhenShown(std::vector<std::string> path) {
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

}  // namespace zt::test
