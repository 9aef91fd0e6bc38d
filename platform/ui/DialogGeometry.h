#pragma once

#include <string>

#include "platform/Export.h"

class QWidget;

namespace zt::ui {

// The size and place of a resizable dialog, kept per user under `name` in the
// user's configuration folder ($XDG_CONFIG_HOME/zentorra/dialogs.ini), so
// that the dialog opens as it was left. Application thread only.
ZT_PLATFORM_API void saveDialogGeometry(const QWidget& dialog, const std::string& name);
// False (the dialog untouched) when nothing was kept under `name`.
ZT_PLATFORM_API bool restoreDialogGeometry(QWidget& dialog, const std::string& name);

}  // namespace zt::ui
