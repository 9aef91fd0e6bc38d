#include "tests/support/seams/MessageBoxes.h"

#include <mutex>

#include "platform/HookPoints.h"

namespace zt::ui {

namespace {

std::mutex g_mutex;
// Guarded by g_mutex
MessageBoxHandler g_handler;

}  // namespace

void setMessageBoxHandlerForTesting(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_mutex);
  g_handler = std::move(handler);
}

}  // namespace zt::ui

extern "C" __attribute__((visibility("default"))) bool zt_hook_message_box(
    const std::string* text, const std::string* caption, int icon, int buttons, int* result) {
  zt::ui::MessageBoxHandler handler;
  {
    std::lock_guard<std::mutex> lock(zt::ui::g_mutex);
    handler = zt::ui::g_handler;
  }
  // Called outside the lock: a handler may show the next box itself.
  if (!handler) return false;
  *result = static_cast<int>(handler(*text, *caption, static_cast<zt::ui::MessageIcon>(icon),
                                     static_cast<zt::ui::MessageButtons>(buttons)));
  return true;
}
