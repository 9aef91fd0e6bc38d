#pragma once

#include <functional>
#include <string>

#include "plugins/DialogPort.h"

class QAbstractButton;
class QLineEdit;
class QWidget;

namespace zt {

// The dialog port on the desktop: the ui stand-in's message boxes and folder
// browser, the support library's dynamic-name menu (getDynamicName) and the
// plug-ins' help pages. Made by a dialog view, whose window owns what it
// shows; application thread only. `caption` (translated here) heads the
// message boxes that name none.
class UiDialogPort : public DialogPort {
 public:
  explicit UiDialogPort(const std::string& caption, QWidget* owner = nullptr);

  void setOwner(QWidget* owner) { owner_ = owner; }

  void showMessage(const std::string& text, const std::string& caption,
                   ui::MessageIcon icon) override;
  bool askYesNo(const std::string& text, const std::string& caption, ui::MessageIcon icon) override;
  bool browseForFolder(const std::string& title, const std::string& initial,
                       std::string& chosen) override;
  bool chooseTag(std::string& placeholder) override;
  void openHelp(const std::string& fileName, HelpFailure failure) override;
  void beep() override;

 private:
  std::string caption_;
  QWidget* owner_;
};

// Wiring of the buttons every dialog view has; `port` must outlive `button`.

// The tag button: the chosen placeholder goes to the caret of `edit` (in place
// of a selection), then `changed` runs.
void connectTagButton(QAbstractButton* button, QLineEdit* edit, DialogPort& port,
                      std::function<void()> changed = {});

// The Help button opens `fileName` of the plug-ins folder.
void connectHelpButton(QAbstractButton* button, DialogPort& port, const std::string& fileName,
                       HelpFailure failure = HelpFailure::PathAsCaption);

}  // namespace zt
