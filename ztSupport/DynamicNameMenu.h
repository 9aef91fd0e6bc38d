#pragma once

#include <string>
#include <vector>

#include "platform/ui/Menu.h"

class QWidget;

namespace zt {

// The pop-up menu of dynamic-name placeholders that dialogs offer beside their
// name fields: the item list, built in code, and the choice. Application
// thread.

// The command of "Help on dynamic naming".
constexpr int kDynamicNameHelpCommand = 32797;

// Every item reads "placeholder\tsample"; commands are numbered from 1 in menu
// order, help has kDynamicNameHelpCommand.
std::vector<ui::MenuItem> dynamicNameMenuItems();

// The placeholder of an item text: the text up to its first tab; false when the
// text has no tab.
bool placeholderOfItem(const std::string& text, std::string& placeholder);

// The menu itself, in the dialog part (DialogPart.h): `out` (1024 bytes) is
// zero-filled and receives the chosen placeholder (result 1). Help opens the
// help page (result 0); no choice, no display: 0.
unsigned char popupDynamicNameMenu(QWidget* owner, char* out);

// getDynamicName, in the support library itself: popupDynamicNameMenu through
// the dialog part, loaded for it; 0 with `out` zero-filled when the part
// cannot be loaded.
unsigned char chooseDynamicName(QWidget* owner, char* out);

}  // namespace zt
