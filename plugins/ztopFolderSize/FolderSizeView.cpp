/*
 * Builds the Qt widgets of the settings dialog and of the mail-body dialog, binding each control
 * to a field of the model's settings copy. Controls that affect enabling or the information lines
 * call changed, which runs the model's update and then refresh. refresh derives every enabled
 * state, both status lines and OK's state from the model. OK closes the dialog only after the
 * model's accept has written the section. runFolderSizeDialog then hands the copy to the instance,
 * so a cancelled dialog leaves the instance as it was.
 */
#include "plugins/ztopFolderSize/FolderSizeView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTextCursor>

#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Folder Size Settings";
constexpr char kHelpPage[] = "ztopFolderSize.html";

}  // namespace

FolderSizeView::FolderSizeView(CFolderSizeDlg& model, DialogPort& port)
    : ui::DialogView(CFolderSizeDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "React when");
  // The entries are in FolderCondition order, because the combo index is stored as evtToReact.
  QComboBox* condition = addComboBox(
      1000,
      {"there are more than XXX files", "the total size of all files is more than XXX megabytes",
       "the available disk space is less than XXX megabytes", "there are LESS than XXX files",
       "the total size of all files is LESS than XXX megabytes",
       "the available disk space is MORE than XXX megabytes"});
  newRow();
  addLabel(0, "XXX =");
  QLineEdit* value = addLineEdit(1004);
  newRow();
  QCheckBox* alert = addCheckBox(1001, "Send an &email alert");
  newIndentedRow();
  addLabel(0, "To");
  QLineEdit* to = addLineEdit(1002);
  addLabel(0, "From");
  QLineEdit* from = addLineEdit(1007);
  newIndentedRow();
  addLabel(0, "Subject");
  QLineEdit* subject = addLineEdit(1003);
  QPushButton* body = addButton(1022, "&Body");
  newIndentedRow();
  addLabel(0, "Minutes between two alerts");
  QLineEdit* howOften = addLineEdit(1020);
  newRow();
  QCheckBox* remove = addCheckBox(1005, "&Delete or Move files from the monitored directory");
  newIndentedRow();
  addLabel(0, "Patterns");
  QLineEdit* patterns = addLineEdit(1006);
  newIndentedRow();
  auto* oldest = addControl<QRadioButton>(1008);
  oldest->setText("&Oldest file first (all patterns)");
  auto* byPattern = addControl<QRadioButton>(1009);
  byPattern->setText("In pattern order (first all *.BAK)");
  newIndentedRow();
  QCheckBox* modified = addCheckBox(1023, "File age based on Last Modified date");
  newIndentedRow();
  QCheckBox* extra = addCheckBox(1013, "Delete or move &10% extra files");
  QCheckBox* emptyDirs = addCheckBox(1014, "&Remove empty directories");
  newIndentedRow();
  QCheckBox* testMode =
      addCheckBox(1011, "Test &mode: write filenames to the task history and email");
  newIndentedRow();
  QCheckBox* move = addCheckBox(1015, "Instead of deleting, move the files to this file");
  newIndentedRow();
  QLineEdit* target = addLineEdit(1016);
  QPushButton* browse = addButton(1017, "...");
  QPushButton* tag = addButton(1018, "{Tag}");
  newIndentedRow();
  // This label and the one below are filled only by refresh, from previewLine and goalLine.
  preview_ = addStatusLine(1019);
  newRow();
  goal_ = addStatusLine(1012);
  addButtonRow(1010, "&Help", "OK");

  FolderSizeSettings& s = model_.settings;
  // true refills, which fills in the example target; typing in a field passes false and only
  // recomputes the state and the lines.
  bind(condition, s.evtToReact, [this] { changed(true); });
  // Bound to the model's NumberText rather than the settings field, so the typed text is kept for
  // OK to check.
  bind(value, model_.value, [this] { changed(false); });
  bind(alert, s.emailAlert, [this] { changed(true); });
  bind(to, s.emailAlertTo, [this] { changed(false); });
  // From, minutes and the checkboxes below bind without a callback, because they affect neither
  // enabling nor the lines.
  bind(from, s.emailAlertFrom);
  bind(subject, s.emailAlertSubject, [this] { changed(false); });
  bind(howOften, s.emailAlertHowOften);
  bind(remove, s.deleteFiles, [this] { changed(true); });
  bind(patterns, s.deleteFilesPatterns, [this] { changed(false); });
  // Both buttons write one field: 0 for this one, 1 for the next.
  bind(oldest, s.deleteFilesOrder, 0, [this] { changed(true); });
  bind(byPattern, s.deleteFilesOrder, 1, [this] { changed(true); });
  bind(modified, s.deleteFilesBasedOnModifiedDate);
  bind(extra, s.deleteFilesKillExtra);
  bind(emptyDirs, s.deleteFilesRemoveEmptyDirs);
  bind(testMode, s.deleteFilesTestMode);
  bind(move, s.deleteFilesMoveInstead, [this] { changed(true); });
  bind(target, s.deleteFilesMoveTarget, [this] { changed(false); });
  connect(browse, &QPushButton::clicked, this, [this] {
    // Refreshes only when the browser returned true.
    if (model_.browseTarget()) refresh();
  });
  connectTagButton(tag, target, port_, [this, target] {
    // The edit's text, with the tag inserted, is copied into the model before changed runs, so the
    // preview uses it.
    model_.settings.deleteFilesMoveTarget = target->text().toStdString();
    target->setFocus();
    changed(false);
  });
  connect(body, &QPushButton::clicked, this, [this] { editBody(); });
  connectHelpButton(helpButton(), port_, kHelpPage, HelpFailure::PathInText);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The model checks and writes the section; the dialog closes as accepted only when that
    // succeeds.
    if (model_.accept()) accept();
  });
  // Sets the first enabled states and lines from the settings that were read.
  refresh();
}

bool FolderSizeView::editBody() {
  // The body dialog edits its own copy, and the model's body is replaced only after its OK.
  CEmailBodyDlg body(model_.settings.emailAlertBody);
  EmailBodyView view(body, port_);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return false;
  model_.settings.emailAlertBody = body.text;
  return true;
}

void FolderSizeView::changed(bool refill) {
  model_.update(refill);
  refresh();
}

void FolderSizeView::refresh() {
  showFields();
  ui::findControl<QCheckBox>(*this, 1005)->setEnabled(model_.deleteBoxEnabled());
  // The Body button (1022) is disabled together with the alert fields.
  for (int id : {1002, 1003, 1007, 1020, 1022}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.alertFieldsEnabled());
  }
  for (int id : {1006, 1008, 1009, 1011, 1013, 1014, 1015}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.deleteFieldsEnabled());
  }
  // Needs both deleting and oldest-first. For example, with deleteFiles set and order 1, this box
  // is disabled.
  ui::findControl<QWidget>(*this, 1023)->setEnabled(model_.modifiedDateEnabled());
  for (int id : {1016, 1017, 1018}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.moveFieldsEnabled());
  }
  goal_->setText(QString::fromStdString(model_.goalLine()));
  preview_->setText(QString::fromStdString(model_.previewLine()));
  // OK stays disabled while okEnabled is false, so accept is not reached.
  okButton()->setEnabled(model_.okEnabled());
}

EmailBodyView::EmailBodyView(CEmailBodyDlg& model, DialogPort& port)
    : ui::DialogView(CEmailBodyDlg::kDialogId, "Email Body"), model_(model) {
  addLabel(0,
           "Enter the email body.\nUse %HEAD% for the default header, %BODY% for the default "
           "body, %FOOTER% for the default footer.");
  newRow();
  edit_ = addControl<QPlainTextEdit>(1020);
  // The stored "\r\n" breaks become "\n" for the edit, and the text is clipped to kMaxChars
  // characters.
  edit_->setPlainText(
      QString::fromStdString(replaceAll(model_.text, "\r\n", "\n")).left(CEmailBodyDlg::kMaxChars));
  edit_->moveCursor(QTextCursor::End);
  connect(edit_, &QPlainTextEdit::textChanged, this, [this] {
    // The edit takes at most kMaxChars characters.
    const QString text = edit_->toPlainText();
    // setPlainText fires textChanged again, but the text then fits, so the clipping runs only
    // once.
    if (text.size() > static_cast<qsizetype>(CEmailBodyDlg::kMaxChars)) {
      edit_->setPlainText(text.left(CEmailBodyDlg::kMaxChars));
      edit_->moveCursor(QTextCursor::End);
    }
  });
  addButtonRow(1010, "&Help", "OK");
  connectHelpButton(helpButton(), port, kHelpPage, HelpFailure::PathInText);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The edit's line breaks are the settings' "\r\n".
    model_.text = replaceAll(edit_->toPlainText().toStdString(), "\n", "\r\n");
    accept();
  });
}

int runFolderSizeDialog(FolderSizeInstance& instance, const std::string& file,
                        const std::string& section) {
  // -1 is also what Cancel returns, so without an application the caller sees no change.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  CFolderSizeDlg model(SettingsSection(file, section), port);
  FolderSizeView view(model, port);
  port.setOwner(&view);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return -1;
  // Only after OK; the worker copies these settings at its next check.
  instance.applySettings(model.settings);
  return 0;
}

}  // namespace zt
