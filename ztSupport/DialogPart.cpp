/*
 * Loads the dialog library once per process on first use and calls its plain-C entries for the
 * dynamic-name menu and the error box. When the library or an entry is missing, it writes to
 * standard error instead. dialogPart does the single load under a once flag and keeps the module
 * and its load error in statics. entry looks up one named symbol and adds its own error text when
 * that symbol is absent.
 */
#include "ztSupport/DialogPart.h"

#include <cstring>
#include <mutex>

#include "platform/os/processes/Module.h"
#include "platform/os/system/StandardError.h"
#include "ztSupport/DynamicNameMenu.h"

namespace zt {

namespace {

constexpr size_t kOutBuffer = 1024;

// The loaded part, or null with why in `error` once a load failed.
const os::Module* dialogPart(std::string& error) {
  static std::once_flag once;
  // Never unloaded: Qt cannot be loaded again in one process.
  static os::Module& module = *new os::Module;
  static std::string loadError;
  std::call_once(once, [] {
    if (!module.openLibrary(kDialogPartFile)) loadError = module.errorText();
  });
  error = loadError;
  // isOpen decides the result, not the once flag. After a failed load, every later call also
  // returns null with the same stored error.
  return module.isOpen() ? &module : nullptr;
}

template <typename F>
F entry(const char* name, std::string& error) {
  const os::Module* part = dialogPart(error);
  if (!part) return nullptr;
  auto f = reinterpret_cast<F>(part->symbol(name));
  if (!f) error = std::string(kDialogPartFile) + " has no " + name;
  return f;
}

}  // namespace

unsigned char chooseDynamicName(QWidget* owner, char* out) {
  if (out) std::memset(out, 0, kOutBuffer);
  std::string error;
  const auto choose = entry<ChooseDynamicNameEntry>(kChooseDynamicNameEntry, error);
  if (!choose) {
    os::writeStandardError("Zentorra: no dynamic-name menu: " + error + "\n");
    return 0;
  }
  return choose(owner, out);
}

void showErrorBox(const std::string& text) {
  std::string error;
  if (const auto box = entry<ErrorBoxEntry>(kErrorBoxEntry, error)) {
    box(text.c_str());
    return;
  }
  os::writeStandardError("Zentorra: " + text + "\n");
}

}  // namespace zt
