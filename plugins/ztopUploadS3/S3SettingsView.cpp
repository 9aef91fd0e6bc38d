/*
 * Builds the Qt widgets for the S3 settings dialog and its bucket chooser, and ties them to the
 * models in S3SettingsDlg.h. Each control is added under the control id that the tests look it up
 * by. Each field is bound to the model's `fields`. Each OK button calls the model and closes the
 * dialog only when the model's accept returns true. The "..." button runs the chooser modally
 * through `ui::runDialog`. Editing the path template refreshes the model's example key and copies
 * it into the status line.
 */
#include "plugins/ztopUploadS3/S3SettingsView.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Upload Files to Amazon S3";
constexpr char kBucketCaption[] = "Select Bucket";
constexpr char kHelpPage[] = "ztopUploadS3.html";

}  // namespace

SelectBucketView::SelectBucketView(CSelectBucketDlg& model, DialogPort&)
    : ui::DialogView(CSelectBucketDlg::kDialogId, kBucketCaption), model_(model) {
  list_ = addControl<QListWidget>(1008);
  addButtonRow(0, "", "OK");
  // load() must run before the rows are filled. It fills names() and sets `selected` to the
  // current bucket's row, so "uploads" among "archive" and "uploads" gives row 1.
  model_.load();
  for (const std::string& name : model_.names()) list_->addItem(QString::fromStdString(name));
  // The row is set before currentRowChanged is connected, so this first selection is not written
  // back. Later changes keep model_.selected in step.
  if (model_.selected >= 0) list_->setCurrentRow(model_.selected);
  connect(list_, &QListWidget::currentRowChanged, this, [this](int row) { model_.selected = row; });
  connect(list_, &QListWidget::itemDoubleClicked, this, [this] { choose(); });
  connect(okButton(), &QPushButton::clicked, this, [this] { choose(); });
}

void SelectBucketView::choose() {
  // The dialog closes only when the model accepted, which needs a selected row. With no row
  // selected, OK leaves the dialog open.
  if (model_.accept()) accept();
}

S3SettingsView::S3SettingsView(CS3SettingsDlg& model, DialogPort& port)
    : ui::DialogView(CS3SettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "AWS Access Key");
  QLineEdit* access = addLineEdit(1000);
  newRow();
  addLabel(0, "AWS Secret Key");
  QLineEdit* secret = addLineEdit(1001);
  secret->setEchoMode(QLineEdit::Password);
  newRow();
  QCheckBox* ssl = addCheckBox(1007, "Use Secure connection (SSL)");
  newRow();
  addLabel(0, "Bucket");
  QLineEdit* bucket = addLineEdit(1002);
  QPushButton* buckets = addButton(1003, "...");
  newRow();
  addLabel(0, "Full path");
  QLineEdit* path = addLineEdit(1004);
  QPushButton* tag = addButton(1005, "{tag}");
  newRow();
  addLabel(0, "Endpoint");
  QLineEdit* endpoint = addLineEdit(1008);
  newRow();
  preview_ = addStatusLine(1009);
  addButtonRow(1006, "Help", "OK");

  bind(access, model_.fields.access);
  bind(secret, model_.fields.secret);
  bind(ssl, model_.fields.ssl);
  bind(bucket, model_.fields.bucket);
  // Only the path template gets a change callback, since only it feeds the example key in the
  // status line.
  bind(path, model_.fields.pathTemplate, [this] { refresh(); });
  bind(endpoint, model_.fields.endpoint);
  connect(buckets, &QPushButton::clicked, this, [this] {
    // Nothing may be thrown through Qt's event loop.
    try {
      // The chooser's view lives on this stack frame and uses the model that chooseBucket made.
      // The lambda returns true only when the user accepted.
      const bool chosen = model_.chooseBucket([this](CSelectBucketDlg& chooser) {
        SelectBucketView view(chooser, port_);
        return ui::runDialog(view) == ui::DialogResult::Accepted;
      });
      // The controls are redisplayed so that the bucket chooseBucket put into `fields` shows in
      // the Bucket field.
      if (chosen) showFields();
    } catch (...) {
    }
  });
  connectTagButton(tag, path, port_);
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    if (model_.accept()) accept();
  });
  // Fills the status line once, before the dialog is first shown.
  refresh();
}

void S3SettingsView::refresh() {
  model_.refresh();
  preview_->setText(QString::fromStdString(model_.preview()));
}

// The generic runner builds the model and this view on the section and turns the outcome into 0 or
// -1.
int runS3SettingsDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CS3SettingsDlg, S3SettingsView>(kCaption, file, section);
}

}  // namespace zt
