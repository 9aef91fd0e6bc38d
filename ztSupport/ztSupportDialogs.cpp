// The exports of the support library's dialog part, libztSupportDialogs.so
// (DialogPart.h): each keeps its exceptions inside.

#include <type_traits>

#include "platform/ui/Ui.h"
#include "ztSupport/DialogPart.h"
#include "ztSupport/DynamicNameMenu.h"

extern "C" {

// Casts owner to the QWidget that owns the menu and fills out with the chosen name; any exception
// is caught and returned as 0.
__attribute__((visibility("default"))) unsigned char ztSupportDialogs_chooseDynamicName(void* owner,
                                                                                        char* out) {
  try {
    return zt::popupDynamicNameMenu(static_cast<QWidget*>(owner), out);
  } catch (...) {
    return 0;
  }
}

// Shows text in an error box with one OK button, an empty box for null text, and swallows any
// exception so none crosses the C boundary.
__attribute__((visibility("default"))) void ztSupportDialogs_errorBox(const char* text) {
  try {
    zt::ui::messageBox(text ? text : "", "Zentorra", zt::ui::MessageIcon::Error,
                       zt::ui::MessageButtons::Ok);
  } catch (...) {
  }
}

}  // extern "C"

// Breaks the build if either export's signature drifts from the entry types the part's loader
// uses.
static_assert(
    std::is_same_v<decltype(&ztSupportDialogs_chooseDynamicName), zt::ChooseDynamicNameEntry>);
static_assert(std::is_same_v<decltype(&ztSupportDialogs_errorBox), zt::ErrorBoxEntry>);
