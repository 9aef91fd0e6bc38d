#pragma once

#include <string>

#include "platform/Export.h"

class QWidget;

namespace zt::ui {

// The folder browser behind every browse button: a modal dialog with a tree of
// the folders under `root` ("" for the whole file system) and `initial`
// selected when it opens ("" for none). Returns 1 with `out` set to the chosen
// folder, else 0 with `out` emptied (also without a display). With
// "Zentorra.ini" [Zentorra] oldstyleopen 1 the dialog has the old style,
// without status line. Application thread only.
ZT_PLATFORM_API int browseForFolder(std::string& out, const std::string& title, QWidget* owner,
                                    const std::string& root, const std::string& initial);

}  // namespace zt::ui
