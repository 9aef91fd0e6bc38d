#pragma once

#include <string>
#include <vector>

#include "platform/Export.h"

class QMenu;
class QWidget;

namespace zt::ui {

// One entry of a pop-up menu built in code: a command (id above 0), a sub-menu
// titled `text` (when `subItems` is not empty), or a separator. A "\t" in the
// text puts what follows it at the right of the item, as a hint.
struct MenuItem {
  std::string text;
  int id = 0;
  std::vector<MenuItem> subItems;
  bool separator = false;
};

// Adds `items` to `menu` (each command's id in its action's data) and
// translates the texts (setupMenu). Application thread only.
ZT_PLATFORM_API void buildMenu(QMenu& menu, const std::vector<MenuItem>& items);

// The chosen command and its text as shown (translated); id 0 for no choice.
struct MenuChoice {
  int id = 0;
  std::string text;
};

// Shows `items` as a pop-up menu of `owner` (may be null) at the mouse pointer
// moved by (dx, dy) and waits for the choice. No choice without a display or
// off the application thread.
ZT_PLATFORM_API MenuChoice popupMenuAtCursor(const std::vector<MenuItem>& items, QWidget* owner,
                                             int dx, int dy);

}  // namespace zt::ui
