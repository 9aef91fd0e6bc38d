#include "platform/ui/Ui.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QMenu>
#include <QMessageBox>
#include <QThread>
#include <clocale>
#include <cstdlib>
#include <memory>
#include <mutex>

#include "platform/la/Localisation.h"
#include "platform/os/Files.h"
#include "platform/os/Spawn.h"
#include "platform/os/StandardError.h"

namespace zt::ui {

namespace {

std::mutex g_appMutex;

std::mutex g_handlerMutex;
// Guarded by g_handlerMutex.
MessageBoxHandler g_handler;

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

}  // namespace

bool hasDisplay() {
  return envSet("DISPLAY") || envSet("WAYLAND_DISPLAY") || envSet("QT_QPA_PLATFORM");
}

bool ensureApplication() {
  std::lock_guard<std::mutex> lock(g_appMutex);
  QCoreApplication* app = QCoreApplication::instance();
  if (!app) {
    if (!hasDisplay()) return false;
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
    MessageBoxHandler handler;
    {
      std::lock_guard<std::mutex> lock(g_handlerMutex);
      handler = g_handler;
    }
    if (handler) return handler(text, caption, icon, buttons);
    if (ensureApplication()) return showMessageBox(text, caption, icon, buttons);
    // A host must survive a closed standard error.
    os::writeStandardError(caption + ": " + text + "\n");
  } catch (...) {
    // Nothing could be shown; the caller goes on as after its first button.
  }
  return firstButton(buttons);
}

void setMessageBoxHandlerForTesting(MessageBoxHandler handler) {
  std::lock_guard<std::mutex> lock(g_handlerMutex);
  g_handler = std::move(handler);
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
