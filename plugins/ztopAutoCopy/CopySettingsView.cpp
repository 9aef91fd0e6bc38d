/*
 * Builds the Qt views of both copy dialogs on top of their models. Each control is bound to a
 * settings field, and an edit runs the model's rule and then refresh. Refresh copies the model's
 * enabled states, status, example and Next state back onto the controls. The Advanced button opens
 * a separate dialog on the same section, and Next closes only once the model's accept has saved.
 * runCopySettingsDialog is the entry point that pairs the model with this view.
 */
#include "plugins/ztopAutoCopy/CopySettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Copy Files";
constexpr char kHelpPage[] = "ztopAutoCopy.html";

// QString::fromStdString reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

CopySettingsView::CopySettingsView(CCopySettingsDlg& model, DialogPort& port)
    : ui::DialogView(CCopySettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  // Each number is the control's id, and rows appear in the order added, with indented rows
  // sitting under the check box that governs them.
  dynamic_ = addCheckBox(1008, "Use dynamic naming for the target file");
  newIndentedRow();
  template_ = addLineEdit(1009);
  tag_ = addButton(1010, "{Select}");
  newIndentedRow();
  dynamicIsDir_ = addCheckBox(1011, "Dynamic name is a directory");
  newRow();
  example_ = addStatusLine(1012);
  newRow();
  target_ = addLineEdit(1001);
  browse_ = addButton(1002, "Browse");
  newRow();
  status_ = addStatusLine(1005);
  newRow();
  // The list is built from the model's table, so a selected index equals the stored existing
  // number.
  existing_ = addComboBox(1003, std::vector<std::string>(CCopySettingsDlg::kExistingEntries,
                                                         CCopySettingsDlg::kExistingEntries +
                                                             CCopySettingsDlg::kExistingCount));
  newRow();
  createDir_ = addCheckBox(1004, "Create the same directory structure below the target directory");
  newRow();
  keepExtension_ = addCheckBox(1007, "When renaming, leave the  file extension intact");
  newRow();
  deleteSource_ = addCheckBox(1006, "Remove the file after successful copy");
  newIndentedRow();
  deleteDir_ = addCheckBox(1013, "Remove the directory if it is empty");
  newIndentedRow();
  move_ = addCheckBox(1014, "Implement as MOVE");
  newRow();
  QPushButton* advanced = addButton(1015, "Advanced");
  addStretch();
  addButtonRow(1000, "Help", "&Next");

  CopySettings& f = model_.settings;
  // The template and the dynamic check boxes rebuild the example, which also revalidates; the
  // target only revalidates, since the example never shows it.
  const auto changed = [this] { this->changed(); };
  bind(dynamic_, f.dynamicNaming, changed);
  bind(dynamicIsDir_, f.dynamicIsDirectory, changed);
  bind(template_, f.dynamicTemplate, changed);
  bind(target_, f.targetDirectory, [this] {
    model_.validate();
    refresh();
  });
  bind(existing_, f.existing);
  bind(createDir_, f.createDirectories);
  bind(keepExtension_, f.keepExtension);
  // The model's rule runs before refresh, so deleteDirectory and move are already cleared when
  // their controls are disabled.
  bind(deleteSource_, f.deleteSource, [this] {
    model_.deleteSourceChanged();
    refresh();
  });
  bind(deleteDir_, f.deleteDirectory);
  bind(move_, f.move);
  connectTagButton(tag_, template_, port_);
  // Browsing starts at the current target, and a chosen folder is put into the line edit rather
  // than the field; a cancelled browse changes nothing.
  connect(browse_, &QPushButton::clicked, this, [this] {
    std::string chosen;
    if (port_.browseForFolder(LaGetStr("Target directory"), model_.settings.targetDirectory,
                              chosen)) {
      target_->setText(q(chosen));
    }
  });
  connect(advanced, &QPushButton::clicked, this, [this] { openAdvanced(); });
  connectHelpButton(helpButton(), port_, kHelpPage);
  // Refresh runs even when accept refuses, so a trimmed template or a rewritten path shows at
  // once; the dialog closes only after a successful save.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    const bool close = model_.accept();
    refresh();
    if (close) accept();
  });
  refresh();
}

void CopySettingsView::changed() {
  model_.updateExample();
  refresh();
}

// Template controls follow dynamic mode, folder controls follow static mode, and the two removal
// sub-options follow "Remove the file"; Next shows the result of the last validate.
void CopySettingsView::refresh() {
  template_->setEnabled(model_.templateEnabled());
  tag_->setEnabled(model_.templateEnabled());
  dynamicIsDir_->setEnabled(model_.templateEnabled());
  target_->setEnabled(model_.targetEnabled());
  browse_->setEnabled(model_.targetEnabled());
  createDir_->setEnabled(model_.targetEnabled());
  deleteDir_->setEnabled(model_.deleteOptionsEnabled());
  move_->setEnabled(model_.deleteOptionsEnabled());
  showFields();
  status_->setText(q(model_.statusText()));
  example_->setText(q(model_.exampleText()));
  okButton()->setEnabled(model_.nextEnabled());
}

void CopySettingsView::openAdvanced() {
  // The Advanced dialog reads and writes the file itself, apart from this one.
  CCopyAdvancedDlg model(model_.section(), model_.settings.move);
  CopyAdvancedView view(model, this);
  ui::runDialog(view);
}

CopyAdvancedView::CopyAdvancedView(CCopyAdvancedDlg& model, QWidget* parent)
    : ui::DialogView(CCopyAdvancedDlg::kDialogId, "Advanced Settings", parent), model_(model) {
  QCheckBox* slow = addCheckBox(1016, "Slow Copy");
  newRow();
  QCheckBox* paranoia = addCheckBox(1017, "Paranoia Copy");
  addButtonRow(0, "", "OK");
  bind(slow, model_.slowCopy);
  bind(paranoia, model_.paranoia);
  // Paranoia's enabled state is fixed when the dialog opens, because move cannot change while the
  // Advanced dialog is open.
  paranoia->setEnabled(model_.paranoiaEnabled());
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (model_.accept()) accept();
  });
}

int runCopySettingsDialog(const std::string& file, const std::string& section) {
  // The main dialog's model and view are paired for the given task file and section under the
  // plug-in's caption.
  return runSettingsDialog<CCopySettingsDlg, CopySettingsView>(kCaption, file, section);
}

}  // namespace zt
