/*
 * Bridges the dialog port's tag menu to the support library's getDynamicName, shown over the owner
 * window.
 */
#include "plugins/dialogframe/SupportTagMenu.h"

#include "ztSupport/ztSupport.h"

namespace zt {

namespace {

// getDynamicName's output buffer.
constexpr size_t kTagBuffer = 1024;

}  // namespace

bool supportTagMenu(QWidget* owner, std::string& placeholder) {
  WindowHandle handle = reinterpret_cast<WindowHandle>(owner);
  char out[kTagBuffer] = {};
  // A choice counts only when the call returns 1 and the text is not empty.
  if (getDynamicName(&handle, out) != 1 || out[0] == '\0') return false;
  placeholder = out;
  return true;
}

}  // namespace zt
