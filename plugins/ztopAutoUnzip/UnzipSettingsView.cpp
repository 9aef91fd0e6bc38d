/*
 * Builds the Qt form of the unzip dialog and binds each control to a field of the model, so edits
 * land in the model's fields directly. Changes to the folder or to the dynamic-naming box rebuild
 * the model's example and refresh the form, which enables the tag button and shows the example
 * line. The browse button asks the port for a folder and sets the folder edit to the choice, which
 * then reaches the field through the edit's binding. OK closes the dialog only once the model has
 * written the keys.
 */
#include "plugins/ztopAutoUnzip/UnzipSettingsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Unzip Files";
constexpr char kHelpPage[] = "ztopAutoUnzip.html";

}  // namespace

UnzipSettingsView::UnzipSettingsView(CUnzipSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CUnzipSettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Uncompress zip files into this directory");
  newRow();
  QLineEdit* folder = addLineEdit(11001);
  QPushButton* browse = addButton(11002, "&Browse");
  tag_ = addButton(11007, "{add  tag}");
  newRow();
  example_ = addStatusLine(11008);
  newRow();
  QCheckBox* sameSubfolder =
      addCheckBox(11003, "Use the same subfolder as where the ZIP file is found");
  newRow();
  QCheckBox* recreate =
      addCheckBox(11004, "Use the directory information found inside the ZIP file");
  newRow();
  QCheckBox* deleteZip = addCheckBox(11005, "Delete ZIP file after uncompressing");
  newRow();
  QCheckBox* dynamic = addCheckBox(11006, "Use Dynamic Naming for the output directory");
  addStretch();
  addButtonRow(11000, "Help", "&Next");

  UnzipSettings& f = model_.fields;
  const auto changed = [this] {
    model_.updateExample();
    refresh();
  };
  // Only the folder and the dynamic-naming box feed the example and the tag button, so only they
  // carry the change callback.
  bind(folder, f.unzipDirectory, changed);
  bind(sameSubfolder, f.useSameSubfolder);
  bind(recreate, f.recreateZipPaths);
  bind(deleteZip, f.deleteZip);
  bind(dynamic, f.dynamicNaming, changed);
  connectTagButton(tag_, folder, port_);
  connect(browse, &QPushButton::clicked, this, [this, folder] {
    std::string chosen;
    if (port_.browseForFolder(LaGetStr("Directory to Unzip to"), model_.fields.unzipDirectory,
                              chosen)) {
      folder->setText(QString::fromStdString(chosen));
    }
  });
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // If the write fails, the model has already shown the error and the dialog stays open.
    if (model_.accept()) accept();
  });
  // Sets the tag button and the example from the values read, before any change.
  refresh();
}

void UnzipSettingsView::refresh() {
  tag_->setEnabled(model_.tagEnabled());
  showFields();
  example_->setText(QString::fromStdString(model_.exampleText()));
}

int runUnzipSettingsDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CUnzipSettingsDlg, UnzipSettingsView>(kCaption, file, section);
}

}  // namespace zt
