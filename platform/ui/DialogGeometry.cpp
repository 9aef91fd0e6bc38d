/*
 * Keeps a widget's geometry per user in an INI store under the key "<name>/geometry" and puts it
 * back on request. Both calls open the store afresh, so nothing is held between them.
 */
#include "platform/ui/DialogGeometry.h"

#include <QByteArray>
#include <QSettings>
#include <QString>
#include <QWidget>

namespace zt::ui {

namespace {

// The per-user store: an INI file, not the desktop's registry-like backends.
QSettings store() {
  return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("zentorra"),
                   QStringLiteral("dialogs"));
}

QString keyOf(const std::string& name) {
  return QString::fromStdString(name) + QStringLiteral("/geometry");
}

}  // namespace

void saveDialogGeometry(const QWidget& dialog, const std::string& name) {
  QSettings s = store();
  s.setValue(keyOf(name), dialog.saveGeometry());
  s.sync();
}

bool restoreDialogGeometry(QWidget& dialog, const std::string& name) {
  const QByteArray kept = store().value(keyOf(name)).toByteArray();
  // An absent key reads as an empty array, and the short-circuit then never calls restoreGeometry.
  return !kept.isEmpty() && dialog.restoreGeometry(kept);
}

}  // namespace zt::ui
