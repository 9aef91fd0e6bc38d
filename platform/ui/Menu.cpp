/*
 * Builds Qt menus from MenuItem trees and shows one at the cursor. addItems recurses into
 * sub-items and stores each leaf's id in its action's data. popupMenuAtCursor runs the menu
 * synchronously and reads the id and text back from the chosen leaf. Without a choice or an
 * application, or on an exception, it returns a default MenuChoice.
 */
#include "platform/ui/Menu.h"

#include <QAction>
#include <QCursor>
#include <QMenu>
#include <QPoint>
#include <QString>

#include "platform/ui/Ui.h"

namespace zt::ui {

namespace {

void addItems(QMenu& menu, const std::vector<MenuItem>& items) {
  for (const MenuItem& item : items) {
    // The separator flag is tested first, so a separator's text and sub-items are ignored.
    if (item.separator) {
      menu.addSeparator();
    } else if (!item.subItems.empty()) {
      addItems(*menu.addMenu(QString::fromStdString(item.text)), item.subItems);
    } else {
      menu.addAction(QString::fromStdString(item.text))->setData(item.id);
    }
  }
}

}  // namespace

void buildMenu(QMenu& menu, const std::vector<MenuItem>& items) {
  addItems(menu, items);
  setupMenu(&menu);
}

MenuChoice popupMenuAtCursor(const std::vector<MenuItem>& items, QWidget* owner, int dx, int dy) {
  MenuChoice choice;
  try {
    if (!ensureApplication()) return choice;
    QMenu menu(owner);
    buildMenu(menu, items);
    // exec returns the chosen action instead of posting its command.
    QAction* chosen = menu.exec(QCursor::pos() + QPoint(dx, dy));
    // Submenu entries and separators carry no id, so they leave the choice at its default.
    if (chosen && !chosen->menu() && !chosen->isSeparator()) {
      choice.id = chosen->data().toInt();
      choice.text = chosen->text().toStdString();
    }
  } catch (...) {
    choice = MenuChoice();
  }
  return choice;
}

}  // namespace zt::ui
