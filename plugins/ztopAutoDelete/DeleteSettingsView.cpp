/*
 * Builds the Qt form over the delete model: labels, a checkbox bound to the flag, and a Help/Next
 * row; runDeleteSettingsDialog runs it for a file and section.
 */
#include "plugins/ztopAutoDelete/DeleteSettingsView.h"

#include <QCheckBox>
#include <QPushButton>

#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Delete Files";
constexpr char kHelpPage[] = "ztopAutoDelete.html";

}  // namespace

DeleteSettingsView::DeleteSettingsView(CDeleteSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CDeleteSettingsDlg::kDialogId, kCaption) {
  addLabel(0, "This plugin will automatically delete all files detected by Zentorra.");
  newRow();
  // Id 9001 is how the checkbox is found; bind ties it to model.removeFolders, so Next writes what
  // the box shows.
  bind(addCheckBox(9001, "Remove folders that become empty"), model.removeFolders);
  newRow();
  addLabel(0,
           "On the 'files that trigger events' tab you can set 'filters' to limit which files are "
           "deleted.\nBy default this tab is set to only remove files with an 'AUTODELETE' "
           "extension.");
  addButtonRow(9000, "Help", "&Next");
  connectHelpButton(helpButton(), port, kHelpPage);
  // The dialog closes only when the model wrote the section; a failed write has already shown its
  // error.
  connect(okButton(), &QPushButton::clicked, this, [this, &model] {
    if (model.accept()) accept();
  });
}

int runDeleteSettingsDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CDeleteSettingsDlg, DeleteSettingsView>(kCaption, file, section);
}

}  // namespace zt
