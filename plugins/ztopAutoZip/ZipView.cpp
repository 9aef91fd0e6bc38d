/*
 * Builds the Qt views of the zip plug-in's settings dialog and password dialog on ui::DialogView.
 * Widgets are laid out row by row and bound to the model's fields. Each edit that matters calls
 * into the model and then refresh(), which reads the fields, the status text and the enabled
 * states back from the model. The settings view opens the password view as a nested dialog on a
 * model of its own. runZipSettingsDialog leaves the building of the model and the view to
 * runSettingsDialog.
 */
#include "plugins/ztopAutoZip/ZipView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCompleter>
#include <QFileSystemModel>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically ZIP files";
constexpr char kHelpPage[] = "ztopAutoZip.html";
constexpr char kPasswordHelpPage[] = "AutoZip_password_protect.html";

// Converts through QString::fromStdString, which reads the bytes as UTF-8.
QString q(const std::string& s) { return QString::fromStdString(s); }

// The "..." of a browse button needs no full button width.
void narrow(QPushButton* button) {
  // Caps the width at three times the rendered width of the button's text, so the "..." button
  // stays small beside its edit.
  button->setMaximumWidth(button->fontMetrics().horizontalAdvance(button->text()) * 3);
}

// Folder names complete as they are typed.
void completeFolders(QLineEdit* edit) {
  // The model and the completer are parented to the edit, so Qt deletes them together with it.
  auto* folders = new QFileSystemModel(edit);
  // Offers only directories, and leaves out the "." and ".." entries.
  folders->setFilter(QDir::AllDirs | QDir::NoDotAndDotDot);
  folders->setRootPath(QString());
  auto* completer = new QCompleter(folders, edit);
  edit->setCompleter(completer);
}

}  // namespace

// Widgets are added in display order, one newRow per line. The bindings and connections are made
// only after every widget exists, and the constructor ends by filling the luggage list, which also
// runs the first refresh.
ZipSettingsView::ZipSettingsView(CZipSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CZipSettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Target directory");
  newRow();
  target_ = addLineEdit(4001);
  QPushButton* browseTarget = addButton(4002, "...");
  QPushButton* tag = addButton(4014, "{tag}");
  // Makes the target edit at least about 64 average characters wide.
  target_->setMinimumWidth(fontMetrics().averageCharWidth() * 64);
  narrow(browseTarget);
  newRow();
  status_ = addStatusLine(4004);
  newRow();
  subdirectories_ = addCheckBox(4005, "Place the ZIP files in a corresponding subdirectory");
  newRow();
  QCheckBox* complete =
      addCheckBox(4007, "Create ZIPS for complete directories, not individual files");
  newRow();
  QCheckBox* remove = addCheckBox(4008, "Remove files after being ZIPPED");
  newRow();
  QCheckBox* append = addCheckBox(4015, "Add files to existing ZIP (uncheck will overwrite zips)");
  newRow();
  QComboBox* store = addComboBox(
      4009,
      std::vector<std::string>(CZipSettingsDlg::kStoreEntries,
                               CZipSettingsDlg::kStoreEntries + CZipSettingsDlg::kStoreEntryCount));
  newRow();
  addLabel(0, "Add these files to every new ZIP");
  newRow();
  luggage_ = addControl<QListWidget>(4010);
  // Keeps the luggage list between five and eight text lines high.
  luggage_->setMinimumHeight(fontMetrics().height() * 5);
  luggage_->setMaximumHeight(fontMetrics().height() * 8);
  auto* buttons = addControl<QWidget>(0);
  buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(buttons);
  column->setContentsMargins(0, 0, 0, 0);
  auto* addLuggage = new QPushButton(QString::fromUtf8(LaGetStr("Add")), buttons);
  // These two buttons are built by hand inside the button column, so each gets its control name
  // from its id here.
  addLuggage->setObjectName(ui::controlName(4011));
  // With auto-default off, pressing Enter in the dialog does not trigger Add or Remove.
  addLuggage->setAutoDefault(false);
  column->addWidget(addLuggage);
  removeLuggage_ = new QPushButton(QString::fromUtf8(LaGetStr("Remove")), buttons);
  removeLuggage_->setObjectName(ui::controlName(4012));
  removeLuggage_->setAutoDefault(false);
  column->addWidget(removeLuggage_);
  column->addStretch(1);
  newRow();
  addLabel(0, "Directory for temporary files");
  newRow();
  QLineEdit* temp = addLineEdit(4013);
  QPushButton* browseTemp = addButton(4003, "...");
  narrow(browseTemp);
  newRow();
  QPushButton* password = addButton(4027, "Password Protect >>>");
  addStretch();
  addButtonRow(4000, "&Help", "&Next");

  completeFolders(target_);
  completeFolders(temp);
  // Both the target edit and the temporary-folder edit call targetChanged, because the status text
  // and the OK state depend on both folders.
  bind(target_, model_.settings.targetDirectory, [this] {
    model_.targetChanged();
    refresh();
  });
  bind(temp, model_.settings.tempDirectory, [this] {
    model_.targetChanged();
    refresh();
  });
  // Plain checkbox and combo bindings affect no other control, so they need no refresh.
  bind(subdirectories_, model_.settings.subdirectories);
  bind(complete, model_.settings.completeDirectory);
  bind(remove, model_.settings.removeFiles);
  bind(append, model_.settings.appendZip);
  bind(store, model_.settings.storedPath);
  // The chosen row is kept in the model so that removeLuggage knows which entry to drop. The
  // refresh that follows enables or disables Remove.
  connect(luggage_, &QListWidget::currentRowChanged, this, [this](int row) {
    model_.selectedLuggage = row;
    refresh();
  });
  connect(browseTarget, &QPushButton::clicked, this, [this] {
    // Refreshes only when the model reports that a folder was actually chosen.
    if (model_.browseTarget()) refresh();
  });
  connect(browseTemp, &QPushButton::clicked, this, [this] {
    if (model_.browseTemp()) refresh();
  });
  connect(addLuggage, &QPushButton::clicked, this, [this] {
    // After a successful add or remove, the whole list is rebuilt from the model.
    if (model_.addLuggage()) showLuggage();
  });
  connect(removeLuggage_, &QPushButton::clicked, this, [this] {
    if (model_.removeLuggage()) showLuggage();
  });
  connect(password, &QPushButton::clicked, this, [this] { openPassword(); });
  connectTagButton(tag, target_, port_);
  connectHelpButton(helpButton(), port_, kHelpPage, HelpFailure::PathInText);
  // The view refreshes even when the dialog stays open, so the status line and the OK button show
  // what accept decided, for example the first OK on a relative target.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    const bool close = model_.accept();
    refresh();
    if (close) accept();
  });
  showLuggage();
}

void ZipSettingsView::showLuggage() {
  luggage_->clear();
  for (const std::string& file : model_.settings.luggage) luggage_->addItem(q(file));
  // Clearing the selection makes the Remove button disabled until a row is picked again.
  model_.selectedLuggage = -1;
  refresh();
}

// Runs showFields first, so the states below are set after the fields show the model's current
// values.
void ZipSettingsView::refresh() {
  showFields();
  status_->setText(q(model_.statusText()));
  subdirectories_->setEnabled(model_.subdirectoriesEnabled());
  removeLuggage_->setEnabled(model_.removeLuggageEnabled());
  okButton()->setEnabled(model_.okEnabled());
}

void ZipSettingsView::openPassword() {
  // The password dialog rewrites its own section on its OK.
  CZipPasswordDlg model(model_.section(), port_, model_.randomPasswordsAllowed());
  ZipPasswordView view(model, port_, this);
  ui::runDialog(view);
}

ZipPasswordView::ZipPasswordView(CZipPasswordDlg& model, DialogPort& port, QWidget* parent)
    : ui::DialogView(CZipPasswordDlg::kDialogId, "Password Encryption", parent), model_(model) {
  QCheckBox* protect = addCheckBox(4016, "Password protect ZIP files");
  newIndentedRow();
  method_ = addComboBox(
      4018, std::vector<std::string>(CZipPasswordDlg::kMethods,
                                     CZipPasswordDlg::kMethods + CZipPasswordDlg::kMethodCount));
  newIndentedRow();
  useThis_ = addCheckBox(4021, "Use this Password");
  newIndentedRow();
  password_ = addLineEdit(4017);
  repeat_ = addLineEdit(4019);
  addLabel(0, "(repeat)");
  // Makes both password edits at least about 24 average characters wide.
  for (QLineEdit* edit : {password_, repeat_}) {
    edit->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
  }
  newIndentedRow();
  appendThree_ =
      addCheckBox(4025, "Append the First 3 letters of the zipfile name to this Password");
  newIndentedRow();
  appendDay_ = addCheckBox(4026, "Append the Day-Of-Month (01 - 31) to this Password");
  newIndentedRow();
  useRandom_ = addCheckBox(4022, "Automatically Create a Random Password");
  newIndentedRow();
  addLabel(0, "And write the passwords to this file (leave empty for zipfile_password.csv)");
  newIndentedRow();
  passwordFile_ = addLineEdit(4023);
  addButtonRow(4000, "Help", "OK");

  // The protect box only changes which controls are enabled.
  bind(protect, model_.protect, [this] { refresh(); });
  bind(method_, model_.method);
  // The model's change handlers make "Use this Password" and the random password exclude each
  // other, and the refresh then shows the box the model cleared.
  bind(useThis_, model_.useThis, [this] {
    model_.useThisChanged();
    refresh();
  });
  bindSecret(password_, model_.password);
  bindSecret(repeat_, model_.repeat);
  bind(appendThree_, model_.appendThree);
  bind(appendDay_, model_.appendDay);
  bind(useRandom_, model_.useRandom, [this] {
    model_.useRandomChanged();
    refresh();
  });
  bind(passwordFile_, model_.passwordFile);
  connectHelpButton(helpButton(), port, kPasswordHelpPage, HelpFailure::PathInText);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog stays open when accept refuses; the model itself reports the reason.
    if (model_.accept()) accept();
  });
  // The first refresh makes the enabled states match the values loaded from the section before the
  // dialog is shown.
  refresh();
}

void ZipPasswordView::refresh() {
  showFields();
  method_->setEnabled(model_.methodEnabled());
  useThis_->setEnabled(model_.useThisEnabled());
  useRandom_->setEnabled(model_.useRandomEnabled());
  password_->setEnabled(model_.passwordEnabled());
  // The password edit and its repeat edit are always enabled together.
  repeat_->setEnabled(model_.passwordEnabled());
  appendThree_->setEnabled(model_.appendThreeEnabled());
  appendDay_->setEnabled(model_.appendDayEnabled());
  passwordFile_->setEnabled(model_.passwordFileEnabled());
}

int runZipSettingsDialog(const std::string& file, const std::string& section) {
  // Passes the caption used by the settings view together with the model and view types; the
  // template builds both on `file` and `section`.
  return runSettingsDialog<CZipSettingsDlg, ZipSettingsView>(kCaption, file, section);
}

}  // namespace zt
