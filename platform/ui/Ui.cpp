#include "platform/ui/Ui.h"

#include <xcb/xcb.h>

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QLibraryInfo>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <algorithm>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/HookPoints.h"
#include "platform/la/Localisation.h"
#include "platform/os/files/Files.h"
#include "platform/os/processes/Spawn.h"
#include "platform/os/system/StandardError.h"

namespace zt::ui {

namespace {

std::mutex g_appMutex;

bool envSet(const char* name) {
  const char* v = std::getenv(name);
  return v && *v;
}

MessageResult firstButton(MessageButtons buttons) {
  return buttons == MessageButtons::YesNo || buttons == MessageButtons::YesNoCancel ||
                 buttons == MessageButtons::YesNoDefaultNo
             ? MessageResult::Yes
             : MessageResult::Ok;
}

// What closing the box any other way means.
MessageResult escapeResult(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return MessageResult::Ok;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoDefaultNo:
      return MessageResult::No;
    default:
      return MessageResult::Cancel;
  }
}

QMessageBox::Icon toQtIcon(MessageIcon icon) {
  switch (icon) {
    case MessageIcon::Information:
      return QMessageBox::Information;
    case MessageIcon::Warning:
      return QMessageBox::Warning;
    case MessageIcon::Error:
      return QMessageBox::Critical;
    case MessageIcon::Question:
      return QMessageBox::Question;
  }
  return QMessageBox::NoIcon;
}

QMessageBox::StandardButtons toQtButtons(MessageButtons buttons) {
  switch (buttons) {
    case MessageButtons::Ok:
      return QMessageBox::Ok;
    case MessageButtons::OkCancel:
      return QMessageBox::Ok | QMessageBox::Cancel;
    case MessageButtons::YesNo:
    case MessageButtons::YesNoDefaultNo:
      return QMessageBox::Yes | QMessageBox::No;
    case MessageButtons::YesNoCancel:
      return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
  }
  return QMessageBox::Ok;
}

MessageResult showMessageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                             MessageButtons buttons) {
  QMessageBox box(toQtIcon(icon), QString::fromStdString(caption), QString::fromStdString(text),
                  toQtButtons(buttons));
  // Texts carry file names and other outside input: never read as markup.
  box.setTextFormat(Qt::PlainText);
  if (buttons == MessageButtons::YesNoDefaultNo) box.setDefaultButton(QMessageBox::No);
  switch (box.exec()) {
    case QMessageBox::Ok:
      return MessageResult::Ok;
    case QMessageBox::Cancel:
      return MessageResult::Cancel;
    case QMessageBox::Yes:
      return MessageResult::Yes;
    case QMessageBox::No:
      return MessageResult::No;
    default:
      return escapeResult(buttons);
  }
}

// LaMenu over the actions of a QMenu; the menu outlives the adapter.
class QMenuAdapter : public LaMenu {
 public:
  explicit QMenuAdapter(QMenu* menu) : menu_(menu) {}
  int itemCount() const override { return static_cast<int>(menu_->actions().size()); }
  std::string itemText(int index) const override {
    return menu_->actions().at(index)->text().toStdString();
  }
  void setItemText(int index, const std::string& text) override {
    menu_->actions().at(index)->setText(QString::fromStdString(text));
  }
  std::unique_ptr<LaMenu> subMenu(int index) override {
    QMenu* sub = menu_->actions().at(index)->menu();
    if (!sub) return nullptr;
    return std::make_unique<QMenuAdapter>(sub);
  }

 private:
  QMenu* menu_;
};

// The platforms Qt tries, in its order: those QT_QPA_PLATFORM lists, else
// Wayland where the session is one and X11 where DISPLAY is set (and as the
// built-in default), each without its ":options".
std::vector<std::string> platformsToTry() {
  std::vector<std::string> names;
  const char* listed = std::getenv("QT_QPA_PLATFORM");
  if (listed && *listed) {
    std::string list = listed;
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(';', at), list.size());
      const std::string entry = list.substr(at, end - at);
      names.push_back(entry.substr(0, entry.find(':')));
      at = end + 1;
    }
    return names;
  }
  const char* session = std::getenv("XDG_SESSION_TYPE");
  if (envSet("WAYLAND_DISPLAY") || (session && std::string(session) == "wayland")) {
    names.push_back("wayland");
  }
  names.push_back("xcb");
  return names;
}

// Where Qt looks for it: QT_QPA_PLATFORM_PLUGIN_PATH, the "platforms"
// folders of QT_PLUGIN_PATH, and its own plug-ins folder.
bool platformPluginInstalled(const std::string& name) {
  const std::string file = "/libq" + name + ".so";
  std::vector<std::string> dirs;
  if (const char* own = std::getenv("QT_QPA_PLATFORM_PLUGIN_PATH"); own && *own) {
    dirs.push_back(own);
  }
  if (const char* paths = std::getenv("QT_PLUGIN_PATH"); paths && *paths) {
    const std::string list = paths;
    for (size_t at = 0; at <= list.size();) {
      const size_t end = std::min(list.find(':', at), list.size());
      if (end > at) dirs.push_back(list.substr(at, end - at) + "/platforms");
      at = end + 1;
    }
  }
  dirs.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString() + "/platforms");
  for (const std::string& dir : dirs) {
    if (os::pathExists(dir + file)) return true;
  }
  return false;
}

// Whether the X server in DISPLAY takes a connection (its authorisation too).
bool x11DisplayOpens(std::string& why) {
  const char* display = std::getenv("DISPLAY");
  if (!display || !*display) {
    why = "DISPLAY is not set";
    return false;
  }
  xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
  const int error = xcb_connection_has_error(connection);
  xcb_disconnect(connection);
  if (error != 0) why = "the display " + std::string(display) + " (DISPLAY) cannot be opened";
  return error == 0;
}

// Whether the compositor's socket is there: WAYLAND_DISPLAY (an absolute
// path, or a name in XDG_RUNTIME_DIR; "wayland-0" when not set).
bool waylandSocketThere(std::string& why) {
  const char* display = std::getenv("WAYLAND_DISPLAY");
  std::string socket = display && *display ? display : "wayland-0";
  if (socket[0] != '/') {
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (!runtime || !*runtime) {
      why = "XDG_RUNTIME_DIR is not set for WAYLAND_DISPLAY";
      return false;
    }
    socket = std::string(runtime) + "/" + socket;
  }
  if (os::pathExists(socket)) return true;
  why = "no Wayland display at " + socket;
  return false;
}

// The first reason a platform is not usable is kept in `why`.
bool platformUsable(const std::string& name, std::string& why) {
  std::string reason;
  bool usable = false;
  if (name == "xcb") {
    usable = x11DisplayOpens(reason);
  } else if (!platformPluginInstalled(name)) {
    reason = "the Qt platform " + name + " is not installed";
  } else if (name.rfind("wayland", 0) == 0) {
    usable = waylandSocketThere(reason);
  } else {
    // offscreen, minimal, vnc and the like need no display.
    usable = true;
  }
  if (!usable && why.empty()) why = reason;
  return usable;
}

}  // namespace

bool hasDisplay() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

bool canOpenDisplay(std::string& why) {
  why.clear();
  if (QCoreApplication::instance()) return true;
  if (!hasDisplay()) {
    why = "neither DISPLAY nor WAYLAND_DISPLAY is set";
    return false;
  }
  for (const std::string& name : platformsToTry()) {
    if (platformUsable(name, why)) {
      why.clear();
      return true;
    }
  }
  return false;
}

bool ensureApplication() {
  std::lock_guard<std::mutex> lock(g_appMutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    // Qt ends the process when no platform of its list starts (a DISPLAY
    // that names no display): without one, nothing is shown instead.
    std::string why;
    if (!canOpenDisplay(why)) return false;
    static int argc = 1;
    static char name[] = "zentorra";
    static char* argv[] = {name, nullptr};
    // Qt sets the process locale from the environment when it starts; the
    // locale the system chose before stays in force.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string saved = current ? current : "C";
    // Never deleted: Qt stays loaded for the life of the process.
    new QApplication(argc, argv);
    std::setlocale(LC_ALL, saved.c_str());
    app = QCoreApplication::instance();
  }
  // Widgets live on the thread that made the application object.
  return qobject_cast<QApplication*>(app) && app->thread() == QThread::currentThread();
}

MessageResult messageBox(const std::string& text, const std::string& caption, MessageIcon icon,
                         MessageButtons buttons) {
  try {
    int answer = 0;
    if (zt_hook_message_box != nullptr &&
        zt_hook_message_box(&text, &caption, static_cast<int>(icon), static_cast<int>(buttons),
                            &answer)) {
      return static_cast<MessageResult>(answer);
    }
    if (ensureApplication()) return showMessageBox(text, caption, icon, buttons);
    // A host must survive a closed standard error.
    os::writeStandardError(caption + ": " + text + "\n");
  } catch (...) {
    // Nothing could be shown; the caller goes on as after its first button.
  }
  return firstButton(buttons);
}

DialogResult runDialog(QDialog& dialog) {
  try {
    if (!ensureApplication()) return DialogResult::NotShown;
    return dialog.exec() == QDialog::Accepted ? DialogResult::Accepted : DialogResult::Rejected;
  } catch (...) {
    return DialogResult::NotShown;
  }
}

int openWithShell(const std::string& path) {
  try {
    if (path.empty() || !os::pathExists(path)) return kShellFileNotFound;
    // xdg-open would read a leading "-" as an option.
    const std::string arg = path[0] == '-' ? "./" + path : path;
    return os::spawnDetached({"xdg-open", arg}) ? kShellStarted : kShellNoHandler;
  } catch (...) {
    return kShellNoHandler;
  }
}

void setupMenu(QMenu* menu) {
  if (!menu) return;
  QMenuAdapter adapter(menu);
  LaSetupMenu(adapter);
}

}  // namespace zt::ui
