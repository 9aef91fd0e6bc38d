/*
 * Builds the remove-oldest dialog's Qt controls row by row, binds each one to a field of the
 * model, and wires up Browse, Help and OK. The dialog closes on OK only when the model's accept
 * returns true. Toggling the move box runs refresh, which enables or disables the target field and
 * Browse.
 */
#include "plugins/ztopRemoveOldest/RemoveOldestView.h"

#include <QCheckBox>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Remove Oldest Files from Directory";
constexpr char kHelpPage[] = "ztopRemoveOldest.html";

}  // namespace

RemoveOldestView::RemoveOldestView(CRemoveOldestDlg& model, DialogPort& port)
    : ui::DialogView(CRemoveOldestDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0,
           "When a file is created or modified inside the monitored directory,\nthis task will "
           "remove the oldest file(s) in that (sub) directory.");
  newRow();
  addLabel(0, "How many files should remain inside the directory");
  QLineEdit* count = addLineEdit(5010);
  // The validator lets 0 through; it is accept that refuses it, with the range message.
  count->setValidator(new QIntValidator(0, CRemoveOldestDlg::kMaxFiles, count));
  newRow();
  addLabel(0, "Only count and remove files with those extensions, other files are ignored");
  newRow();
  QLineEdit* exts = addLineEdit(5011);
  newRow();
  addLabel(0, "(for example txt;log;zip, use a semicolon between extensions, empty is all files)");
  newRow();
  QCheckBox* move = addCheckBox(
      5012, "Move oldest files to this directory (keep unchecked to Delete the files instead)");
  newIndentedRow();
  // Kept as members because refresh enables and disables them.
  target_ = addLineEdit(5013);
  browse_ = addButton(5014, "Browse");
  newIndentedRow();
  addLabel(0, "(files will be moved to a corresponding sub-directory, automatically created)");
  newRow();
  addLabel(0,
           "Age of files is calculated using both 'Date Created' and 'Last Modified' timestamps.");
  addButtonRow(5000, "Help", "OK");

  bind(count, model_.count);
  bind(exts, model_.extensions);
  // Each toggle of the box is followed by refresh, so the move folder controls follow the flag.
  bind(move, model_.moveFiles, [this] { refresh(); });
  bind(target_, model_.moveTarget);
  connect(browse_, &QPushButton::clicked, this, [this] {
    // showFields pushes the model back into the controls, so the folder that was picked appears in
    // the target field.
    if (model_.browse()) showFields();
  });
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (model_.accept()) accept();
  });
  // Sets the enabled state from the loaded moveFiles before the first toggle.
  refresh();
}

void RemoveOldestView::refresh() {
  target_->setEnabled(model_.moveTargetEnabled());
  browse_->setEnabled(model_.moveTargetEnabled());
}

// Runs the dialog with this model and view on the given file and section.
int runRemoveOldestDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CRemoveOldestDlg, RemoveOldestView>(kCaption, file, section);
}

}  // namespace zt
