#pragma once

#include <functional>
#include <string>

#include "platform/ui/Ui.h"
#include "plugins/dialogframe/DialogHelpers.h"
#include "plugins/dialogframe/DialogPort.h"
#include "plugins/dialogframe/SupportTagMenu.h"
#include "plugins/frame/SettingsSection.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace zt {

// The dialog port on the desktop: the ui stand-in's message boxes and folder
// browser, a tag menu (the support library's unless another or none is
// given) and the plug-ins' help pages. Made by a dialog view, whose window owns what it
// shows; application thread only. `caption` (translated here) heads the
// message boxes that name none. While it lives, a CBusyCursor shows Qt's
// wait cursor.
class UiDialogPort : public DialogPort {
 public:
  explicit UiDialogPort(const std::string& caption, QWidget* owner = nullptr,
                        TagMenu tagMenu = &supportTagMenu);
  ~UiDialogPort() override;
  UiDialogPort(const UiDialogPort&) = delete;
  UiDialogPort& operator=(const UiDialogPort&) = delete;

  void setOwner(QWidget* owner) { owner_ = owner; }

  void showMessage(const std::string& text, const std::string& caption,
                   ui::MessageIcon icon) override;
  bool askYesNo(const std::string& text, const std::string& caption, ui::MessageIcon icon) override;
  bool askYesNoDefaultNo(const std::string& text, const std::string& caption,
                         ui::MessageIcon icon) override;
  bool browseForFolder(const std::string& title, const std::string& initial,
                       std::string& chosen) override;
  bool chooseFile(const std::string& title, const std::string& initial, bool executablesOnly,
                  std::string& chosen) override;
  bool chooseTag(std::string& placeholder) override;
  void openHelp(const std::string& fileName, HelpFailure failure) override;
  void beep() override;

 private:
  std::string caption_;
  QWidget* owner_;
  TagMenu tagMenu_;
  CBusyCursor::Display previousBusyDisplay_;
};

// configure's dialog: the model on `section` of `file` behind its view, on
// the desktop port; 0 when the view was accepted (its model wrote the
// section), -1 on Cancel or when no dialog can be shown (nothing written).
template <class Model, class View>
int runSettingsDialog(const std::string& caption, const std::string& file,
                      const std::string& section) {
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(caption);
  Model model(DialogSettings(file, section), port);
  View view(model, port);
  port.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

// Wiring of the buttons every dialog view has; `port` must outlive `button`.

// The tag button: the chosen placeholder goes to the caret of `edit` (in place
// of a selection), then `changed` runs.
void connectTagButton(QAbstractButton* button, QLineEdit* edit, DialogPort& port,
                      std::function<void()> changed = {});

// The Help button opens `fileName` of the plug-ins folder.
void connectHelpButton(QAbstractButton* button, DialogPort& port, const std::string& fileName,
                       HelpFailure failure = HelpFailure::PathAsCaption);

}  // namespace zt
