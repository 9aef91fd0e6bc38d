/*
 * Implements the desktop dialog port on Qt and the ui layer. Message boxes use the translated
 * dialog caption when none is given. The folder and file choosers set `chosen` only for a
 * non-empty pick. Help goes through openHelpFile, or the port opens the localised page itself. The
 * constructor installs a busy-cursor display and the destructor puts the previous one back, so
 * each port restores what it replaced. The two connect helpers wire any view's tag and Help
 * buttons to a port, and no exception leaves their click handlers.
 */
#include "plugins/dialogframe/UiDialogPort.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QFileDialog>
#include <QLineEdit>
#include <QWidget>
#include <utility>

#include "platform/la/Localisation.h"
#include "platform/ui/DialogView.h"
#include "platform/ui/FolderBrowser.h"
#include "plugins/frame/PluginHelpers.h"
#include "ztLib/Directories.h"
#include "ztLib/LocalizedFile.h"

namespace zt {

UiDialogPort::UiDialogPort(const std::string& caption, QWidget* owner, TagMenu tagMenu)
    : caption_(LaGetStr(caption.c_str())), owner_(owner), tagMenu_(tagMenu) {
  // Busy pushes Qt's wait cursor as an override and not-busy pops one, so each busy call needs a
  // matching not-busy call to leave the cursor as it was.
  previousBusyDisplay_ = CBusyCursor::setDisplay([](bool busy) {
    if (busy) {
      QApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
    } else {
      QApplication::restoreOverrideCursor();
    }
  });
}

UiDialogPort::~UiDialogPort() { CBusyCursor::setDisplay(std::move(previousBusyDisplay_)); }

void UiDialogPort::showMessage(const std::string& text, const std::string& caption,
                               ui::MessageIcon icon) {
  ui::messageBox(text, caption.empty() ? caption_ : caption, icon, ui::MessageButtons::Ok);
}

bool UiDialogPort::askYesNo(const std::string& text, const std::string& caption,
                            ui::MessageIcon icon) {
  return ui::messageBox(text, caption.empty() ? caption_ : caption, icon,
                        ui::MessageButtons::YesNo) == ui::MessageResult::Yes;
}

bool UiDialogPort::askYesNoDefaultNo(const std::string& text, const std::string& caption,
                                     ui::MessageIcon icon) {
  return ui::messageBox(text, caption.empty() ? caption_ : caption, icon,
                        ui::MessageButtons::YesNoDefaultNo) == ui::MessageResult::Yes;
}

bool UiDialogPort::browseForFolder(const std::string& title, const std::string& initial,
                                   std::string& chosen) {
  std::string out;
  // A browser result other than 1, or an empty path, leaves `chosen` untouched.
  if (ui::browseForFolder(out, title, owner_, "", initial) != 1 || out.empty()) return false;
  chosen = out;
  return true;
}

bool UiDialogPort::chooseFile(const std::string& title, const std::string& initial,
                              bool executablesOnly, std::string& chosen) {
  QFileDialog dialog(owner_, QString::fromStdString(title), QString::fromStdString(initial));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog: the filter below is the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (executablesOnly) {
    // All folders stay listed so the user can still move through them; among files, only
    // executable ones are offered.
    dialog.setFilter(QDir::AllDirs | QDir::NoDotAndDotDot | QDir::Files | QDir::Executable);
  }
  // Cancel, or an accepted dialog without a selection, leaves `chosen` as it was.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return true;
}

bool UiDialogPort::chooseTag(std::string& placeholder) {
  // With no tag menu (null), nothing is chosen and the edit is left alone.
  return tagMenu_ && tagMenu_(owner_, placeholder);
}

void UiDialogPort::openHelp(const std::string& fileName, HelpFailure failure) {
  // PathAsCaption hands everything to openHelpFile; the other case builds the localised path here
  // so that it can go into the warning text.
  if (failure == HelpFailure::PathAsCaption) {
    openHelpFile(fileName);
    return;
  }
  const std::string path = getLocalizedFileName(getPluginsDirectory() + fileName);
  // A shell result below 32 is taken as a failure to open the page.
  if (ui::openWithShell(path) < 32) {
    ui::messageBox("Could not start Help...\nDid you install it?\n\n" + path, caption_,
                   ui::MessageIcon::Warning, ui::MessageButtons::Ok);
  }
}

void UiDialogPort::beep() {
  // Beeps only when ui::ensureApplication succeeds.
  if (ui::ensureApplication()) QApplication::beep();
}

void connectTagButton(QAbstractButton* button, QLineEdit* edit, DialogPort& port,
                      std::function<void()> changed) {
  // `edit` is the context object, so the connection goes away with the edit; `port` is held by
  // reference and has to outlive it.
  QObject::connect(button, &QAbstractButton::clicked, edit, [edit, &port, changed] {
    // Nothing may be thrown through Qt's event loop.
    try {
      std::string tag;
      if (!port.chooseTag(tag)) return;
      ui::insertAtCaret(edit, tag);
      if (changed) changed();
    } catch (...) {
    }
  });
}

void connectHelpButton(QAbstractButton* button, DialogPort& port, const std::string& fileName,
                       HelpFailure failure) {
  // `fileName` is captured by value, so the caller's string may go away after wiring.
  QObject::connect(button, &QAbstractButton::clicked, button, [&port, fileName, failure] {
    try {
      port.openHelp(fileName, failure);
    } catch (...) {
    }
  });
}

}  // namespace zt
