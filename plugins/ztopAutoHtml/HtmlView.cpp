/*
 * Builds the Qt form of the gallery dialog. It binds line edits to the CHtmlDlg model's fields and
 * gives each snippet file a browse button that asks a file chooser. It also adds Help and Next
 * buttons. Browsing goes through the model, which may fill several fields, and the view then shows
 * every field again. Next closes the dialog only when the model accepts. runHtmlDialog runs this
 * model and view over one task-file section.
 */
#include "plugins/ztopAutoHtml/HtmlView.h"

#include <QFileDialog>
#include <QIntValidator>
#include <QLineEdit>
#include <QPushButton>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Create HTML";
constexpr char kHelpPage[] = "ztopAutoHtml.html";

}  // namespace

bool QtHtmlFileChooser::choose(const std::string& title, const std::string& pattern,
                               const std::string& defaultSuffix, const std::string& start,
                               std::string& chosen) {
  // The pattern serves as both the filter's label and its filter, e.g. "*Item.txt (*Item.txt)".
  QFileDialog dialog(owner_, QString::fromStdString(title), QString::fromStdString(start),
                     QString::fromStdString(pattern + " (" + pattern + ")"));
  dialog.setFileMode(QFileDialog::ExistingFile);
  // Qt's own dialog: the pattern is the same on every desktop.
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  if (!defaultSuffix.empty()) dialog.setDefaultSuffix(QString::fromStdString(defaultSuffix));
  // Cancel, or an accept with no file selected, returns false and leaves `chosen` untouched.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return true;
}

HtmlView::HtmlView(CHtmlDlg& model, DialogPort& port, HtmlFileChooser* chooser)
    : ui::DialogView(CHtmlDlg::kDialogId, kCaption),
      model_(model),
      port_(port),
      ownChooser_(this),
      chooser_(chooser ? *chooser : ownChooser_) {
  addLabel(0, "Output file name (no directory!)");
  bind(addLineEdit(7000), model_.settings.index);
  newRow();
  addLabel(0, "Page Title");
  bind(addLineEdit(7007), model_.settings.title);
  newRow();
  addFileRow(7004, "Header HTML Snippet", 7001, HtmlFile::kHeader);
  addFileRow(7009, "Fixed variables", 7010, HtmlFile::kFixedVars);
  addFileRow(7003, "Item HTML Snippet", 7002, HtmlFile::kItem);
  addFileRow(7013, "Full Size HTML", 7014, HtmlFile::kFullSize);
  addFileRow(7006, "Footer HTML Snippet", 7005, HtmlFile::kFooter);
  addLabel(0, "Thumbnails per row");
  QLineEdit* perRow = addLineEdit(7008);
  // The validator is parented to its edit and deleted with it; it only limits typing, and the
  // model still checks the text on Next.
  perRow->setValidator(new QIntValidator(perRow));
  bind(perRow, model_.picturesPerRow);
  addLabel(0, "Rows per page");
  QLineEdit* rows = addLineEdit(7011);
  rows->setValidator(new QIntValidator(rows));
  bind(rows, model_.rowsPerPage);
  addButtonRow(7012, "&Help", "&Next");
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog closes only after the model has checked and written the settings; on a refusal
    // the model has already said why through the port.
    if (model_.accept()) accept();
  });
}

void HtmlView::addFileRow(int editId, const char* label, int buttonId, HtmlFile file) {
  addLabel(0, label);
  newRow();
  bind(addLineEdit(editId), model_.field(file));
  QPushButton* browse = addButton(buttonId, "...");
  connect(browse, &QPushButton::clicked, this, [this, file] {
    // Nothing may be thrown through Qt's event loop.
    try {
      // Every field is shown again, because a chosen snippet can also fill the other empty file
      // fields.
      if (model_.browse(file, chooser_)) showFields();
    } catch (...) {
    }
  });
  newRow();
}

int runHtmlDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CHtmlDlg, HtmlView>(kCaption, file, section);
}

}  // namespace zt
