#pragma once

#include <functional>
#include <string>

#include "platform/Export.h"

class QDialog;
class QMenu;

namespace zt::ui {

// Message boxes, modal dialogs, menus and the shell opener, on Qt Widgets.
// The application object is created on first use, on the calling thread, and
// Qt is never unloaded. Widgets are used only on that thread: called from
// another one, everything behaves as without a display.

// True when a display can be reached: DISPLAY or WAYLAND_DISPLAY is set, or a
// Qt platform is named in QT_QPA_PLATFORM (offscreen counts).
ZT_PLATFORM_API bool hasDisplay();

// Whether dialogs can be shown now: one of the Qt platforms the application
// object would try (QT_QPA_PLATFORM, else Wayland and X11 as the environment
// names them) is there, and for X11 the display in DISPLAY takes a
// connection. `why` says what is missing when false. True once the
// application object exists.
ZT_PLATFORM_API bool canOpenDisplay(std::string& why);

// Creates the application object on the calling thread when there is none.
// False when no display can be opened (canOpenDisplay: Qt would end the
// process instead), or the application object belongs to another thread or
// is not a widget application.
ZT_PLATFORM_API bool ensureApplication();

enum class MessageIcon { Information, Warning, Error, Question };
// YesNoDefaultNo: Yes and No with No as the default button, for questions
// whose Yes changes something that is hard to take back.
enum class MessageButtons { Ok, OkCancel, YesNo, YesNoCancel, YesNoDefaultNo };
enum class MessageResult { Ok, Cancel, Yes, No };

// A modal message box; the text is shown as plain text. Without a display
// "caption: text" goes to standard error and the first button counts as
// pressed (Ok, or Yes for YesNo and YesNoCancel).
ZT_PLATFORM_API MessageResult messageBox(const std::string& text, const std::string& caption,
                                         MessageIcon icon, MessageButtons buttons);

enum class DialogResult { Accepted, Rejected, NotShown };

// Runs `dialog` modally; NotShown when it cannot be shown (no display).
ZT_PLATFORM_API DialogResult runDialog(QDialog& dialog);

// Opens `path` with the desktop's handler (xdg-open, started with an argv
// vector, not waited for). Like the Windows shell: a value above 32 when the
// handler was started; 2 when the file does not exist; 31 when there is no
// handler to start.
ZT_PLATFORM_API int openWithShell(const std::string& path);

constexpr int kShellStarted = 42;
constexpr int kShellFileNotFound = 2;
constexpr int kShellNoHandler = 31;

// Translates the item texts of `menu` and its sub-menus (LaSetupMenu).
ZT_PLATFORM_API void setupMenu(QMenu* menu);

}  // namespace zt::ui
