/*
 * Builds the launcher dialog's controls row by row, binds each one to a field of the
 * CLaunchSettingsDlg model, and connects the browse, help and OK buttons to the port and the
 * model. Both check boxes call refresh, which enables each number edit from the model's flags. OK
 * closes the dialog only when the model's accept has written the section. runLaunchSettingsDialog
 * hands both classes to the shared settings-dialog runner.
 */
#include "plugins/ztopAutoLaunch/LaunchSettingsView.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Start Any Program";
constexpr char kHelpPage[] = "ztopAutoLaunch.html";
constexpr char kVariablesHelpPage[] = "ztopAutoRunBatEnv.html";

}  // namespace

LaunchSettingsView::LaunchSettingsView(CLaunchSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CLaunchSettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Program to start");
  newRow();
  QLineEdit* exe = addLineEdit(5001);
  QPushButton* browseExe = addButton(5002, "...");
  newRow();
  addLabel(0, "Startup directory");
  newRow();
  QLineEdit* workdir = addLineEdit(5003);
  QPushButton* browseDir = addButton(5004, "...");
  newRow();
  addLabel(0, "Parameters");
  newRow();
  QLineEdit* param = addLineEdit(5005);
  QPushButton* variablesHelp = addButton(5009, "Help");
  newRow();
  QCheckBox* wait = addCheckBox(5006, "Wait for the program to exit, and stop it after");
  killSeconds_ = addLineEdit(5008);
  addLabel(0, "seconds");
  newRow();
  QCheckBox* delay = addCheckBox(5007, "Extra delay after starting the program");
  extraDelay_ = addLineEdit(5010);
  addLabel(0, "seconds");
  addStretch();
  addButtonRow(5000, "Help", "OK");

  for (QLineEdit* number : {killSeconds_, extraDelay_}) {
    // The validator limits the number edits to 0 through 0x7FFFFFFF, the int32 maximum, so the
    // atol result in the model's accept fits its cast.
    number->setValidator(new QIntValidator(0, 0x7FFFFFFF, number));
  }
  LaunchSettings& f = model_.fields;
  bind(exe, f.exe);
  bind(workdir, f.workdir);
  bind(param, f.param);
  // Any change to a check box runs refresh again, so the matching number edit is enabled or
  // disabled at once.
  bind(wait, f.wait, [this] { refresh(); });
  bind(killSeconds_, model_.killSeconds);
  bind(delay, f.extraDelayEnabled, [this] { refresh(); });
  bind(extraDelay_, model_.extraDelay);
  connect(browseExe, &QPushButton::clicked, this, [this, exe] {
    std::string chosen;
    // The current field seeds the chooser, and only a confirmed choice replaces the edit's text.
    if (port_.chooseFile(LaGetStr("Locate the program to start"), model_.fields.exe, true,
                         chosen)) {
      exe->setText(QString::fromStdString(chosen));
    }
  });
  connect(browseDir, &QPushButton::clicked, this, [this, workdir] {
    std::string chosen;
    if (port_.browseForFolder(LaGetStr("Startup directory"), model_.fields.workdir, chosen)) {
      workdir->setText(QString::fromStdString(chosen));
    }
  });
  connectHelpButton(variablesHelp, port_, kVariablesHelpPage);
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // On a failed write, the model shows its own error and returns false, so the dialog stays open
    // for another try.
    if (model_.accept()) accept();
  });
  // Sets the first enabling state from the values read from the section.
  refresh();
}

void LaunchSettingsView::refresh() {
  killSeconds_->setEnabled(model_.killSecondsEnabled());
  extraDelay_->setEnabled(model_.extraDelayEnabled());
}

int runLaunchSettingsDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CLaunchSettingsDlg, LaunchSettingsView>(kCaption, file, section);
}

}  // namespace zt
