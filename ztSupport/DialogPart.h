#pragma once

#include <string>

class QWidget;

namespace zt {

// The support library's dialogs (the dynamic-name menu and its error boxes)
// live in a part of their own, libztSupportDialogs.so, which the library
// loads the first time one is shown and never unloads: its users without
// dialogs (the mail service, the tools) never map Qt. Application thread.

// The dialog part's entries, plain C across the library boundary.
extern "C" {
// chooseDynamicName's work: the menu, owned by `owner` (a QWidget, or null).
using ChooseDynamicNameEntry = unsigned char (*)(void* owner, char* out);
// An error box of caption "Zentorra" with one button (ui::messageBox).
using ErrorBoxEntry = void (*)(const char* text);
}
inline constexpr char kDialogPartFile[] = "libztSupportDialogs.so";
inline constexpr char kChooseDynamicNameEntry[] = "ztSupportDialogs_chooseDynamicName";
inline constexpr char kErrorBoxEntry[] = "ztSupportDialogs_errorBox";

// An error box of the support library; where the dialog part cannot be
// loaded, the text goes to standard error as it would without a display.
void showErrorBox(const std::string& text);

}  // namespace zt
