/*
 * Builds the Qt views of the FTP plug-in's three dialogs: the server folder browser, the proxy
 * settings and the main settings. The models behind them hold the state and the rules. Each view
 * adds its controls by id, binds them to model fields, and has a refresh() that copies the model's
 * derived texts and enabled states back onto the widgets. runFtpDialog is the entry point: it
 * creates the main settings model and view and runs them modally. Click handlers wrap model calls
 * in try/catch so that no exception reaches Qt's event loop.
 */
#include "plugins/ztopAutoFtp/FtpView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopAutoFtp/FtpConnection.h"

namespace zt {
namespace {

// Also the caption of the UiDialogPort that runFtpDialog creates for the model's messages.
constexpr char kCaption[] = "Automatically Upload Files";
constexpr char kBrowseCaption[] = "Browse to Root Folder";
constexpr char kProxyCaption[] = "Proxy Settings";
// The buttons the settings dialog adds to those of its controls' table.
constexpr int kHelpId = 1006;
// Only the main settings dialog has this button; it opens the proxy dialog.
constexpr int kProxyId = 1020;

// QString::fromStdString reads the std::string as UTF-8.
QString text(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

// --- dialog 1002 ----------------------------------------------------------------

FtpBrowseView::FtpBrowseView(CFtpBrowseDlg& model)
    : ui::DialogView(CFtpBrowseDlg::kDialogId, kBrowseCaption), model_(model) {
  list_ = addControl<QListWidget>(1012);
  // Tall enough for about 14 lines of text.
  list_->setMinimumHeight(fontMetrics().height() * 14);
  newRow();
  path_ = addLineEdit(1013);
  path_->setReadOnly(true);
  addButtonRow(0, "", "OK");
  // start() must run before the first refresh(), which reads names() and path() from the model.
  model_.start();
  refresh();
  connect(list_, &QListWidget::itemDoubleClicked, this, [this](QListWidgetItem* item) {
    try {
      // An exception from open() is swallowed, so the queued refresh still shows whatever folder
      // the model is left in.
      model_.open(item->text().toStdString());
    } catch (...) {
    }
    // The list is made anew: no item of it may be used after this.
    QMetaObject::invokeMethod(
        this, [this] { refresh(); }, Qt::QueuedConnection);
  });
  // OK here accepts without consulting the model, unlike the proxy and settings dialogs.
  connect(okButton(), &QPushButton::clicked, this, &QDialog::accept);
}

// Rebuilds the list from scratch, so any selection or scroll position is lost.
void FtpBrowseView::refresh() {
  list_->clear();
  for (const std::string& name : model_.names()) list_->addItem(text(name));
  path_->setText(text(model_.path()));
}

// --- dialog 1003 ----------------------------------------------------------------

FtpProxyView::FtpProxyView(CFtpProxyDlg& model)
    : ui::DialogView(CFtpProxyDlg::kDialogId, kProxyCaption), model_(model) {
  addLabel(0, "Proxy type");
  QComboBox* type = addComboBox(1016, CFtpProxyDlg::types());
  newRow();
  addLabel(0, "Host");
  host_ = addLineEdit(1017);
  addLabel(0, "Port");
  port_ = addLineEdit(1002);
  port_->setMinimumWidth(fontMetrics().averageCharWidth() * 8);
  port_->setMaximumWidth(fontMetrics().averageCharWidth() * 10);
  newRow();
  addLabel(0, "User");
  user_ = addLineEdit(1019);
  newRow();
  addLabel(0, "Password");
  password_ = addLineEdit(1008);
  addButtonRow(0, "", "OK");
  // Changing the proxy type refreshes the view, so the four edits follow fieldsEnabled() at once.
  bind(type, model_.type, [this] { refresh(); });
  bind(host_, model_.host);
  bind(port_, model_.port);
  bind(user_, model_.user);
  bindSecret(password_, model_.password);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // When accept() returns false the dialog stays open with the user's entries.
    if (model_.accept()) accept();
  });
  // Sets the edits' initial enabled state from the stored type before the dialog is shown.
  refresh();
}

void FtpProxyView::refresh() {
  // All four edits share one enabled state.
  for (QLineEdit* edit : {host_, port_, user_, password_}) edit->setEnabled(model_.fieldsEnabled());
}

// --- dialog 1000 ----------------------------------------------------------------

FtpSettingsView::FtpSettingsView(CFtpDlg& model, DialogPort& port, const std::string& file,
                                 const std::string& section)
    : ui::DialogView(CFtpDlg::kDialogId, kCaption),
      model_(model),
      port_(port),
      file_(file),
      section_(section) {
  addLabel(0, "Server");
  QLineEdit* server = addLineEdit(1001);
  addLabel(0, "Port");
  QLineEdit* portEdit = addLineEdit(1002);
  portEdit->setMinimumWidth(fontMetrics().averageCharWidth() * 8);
  portEdit->setMaximumWidth(fontMetrics().averageCharWidth() * 10);
  newRow();
  addLabel(0, "Protocol");
  QComboBox* protocol = addComboBox(1003, CFtpDlg::protocols());
  QCheckBox* forceTls = addCheckBox(1038, "Force TLS");
  QCheckBox* ccc = addCheckBox(1034, "Clear command channel (CCC)");
  newRow();
  addLabel(0, "User ID");
  QLineEdit* user = addLineEdit(1007);
  addLabel(0, "Password");
  QLineEdit* password = addLineEdit(1008);
  newRow();
  QCheckBox* passive = addCheckBox(1004, "Passive mode");
  strictHost_ = addCheckBox(1035, "Strict host checking");
  QCheckBox* keep = addCheckBox(1014, "Keep the connection open");
  addStretch();
  newRow();
  addLabel(0, "Transfer");
  QComboBox* transfer = addComboBox(1023, CFtpDlg::transferModes());
  autoNote_ = addLabel(1024, "Please see Help for Auto");
  addLabel(0, "Keep alive");
  QComboBox* keepAlive = addComboBox(1036, CFtpDlg::keepAliveChoices());
  newRow();
  addLabel(0, "Connect");
  QComboBox* retry = addComboBox(1022, CFtpDlg::retryChoices());
  QPushButton* proxy = addButton(kProxyId, "Proxy...");
  newRow();
  QCheckBox* dynaName = addCheckBox(1025, "Use dynamic naming");
  createDirs_ = addCheckBox(1009, "Create directories on the server");
  QCheckBox* lower = addCheckBox(1010, "Make names lower case");
  addStretch();
  newRow();
  // Starts empty; refresh() fills it with the model's base-directory label.
  baseDirLabel_ = addLabel(1026, "");
  QLineEdit* baseDir = addLineEdit(1005);
  QPushButton* serverBrowse = addButton(1011, "...");
  baseDirTag_ = addButton(1013, "{tag}");
  newRow();
  uploadPreview_ = addStatusLine(1027);
  newRow();
  QCheckBox* temp = addCheckBox(1031, "Upload under a temporary name");
  QCheckBox* resume = addCheckBox(1037, "Allow resume");
  QCheckBox* debug = addCheckBox(1032, "FTP logging");
  addStretch();
  newRow();
  QCheckBox* deleteAfter = addCheckBox(1012, "Delete the file after the upload");
  addStretch();
  newRow();
  QCheckBox* moveAfter = addCheckBox(1028, "Move the file after the upload to");
  moveTo_ = addLineEdit(1029);
  moveBrowse_ = addButton(1015, "...");
  moveTag_ = addButton(1016, "{tag}");
  newRow();
  movePreview_ = addStatusLine(1030);
  addButtonRow(kHelpId, "&Help", "OK");

  // Every binding below writes straight into the model's settings.
  FtpSettings& s = model_.settings;
  bind(server, s.server);
  bind(portEdit, s.port);
  // The model is updated before showFields(), so the view shows the state after the protocol
  // change.
  bind(protocol, s.protocol, [this] {
    model_.protocolChanged();
    showFields();
  });
  bind(forceTls, s.forceTls);
  bind(ccc, s.enableCcc);
  bind(user, s.user);
  bindSecret(password, s.password);
  bind(passive, s.passive, [this] {
    model_.passiveClicked();
    showFields();
    refresh();
  });
  bind(strictHost_, s.strictHost);
  bind(keep, s.keepConnection);
  bind(transfer, s.transferMode, [this] { refresh(); });
  bind(keepAlive, s.keepAlive);
  bind(retry, model_.settings.retryConnect, CFtpDlg::retryValues());
  // After the model handles the click, refresh() updates the enabled state of the
  // directory-creation box, which the model may tie to dynamic naming.
  bind(dynaName, s.dynaName, [this] {
    model_.dynaNameClicked();
    refresh();
  });
  bind(createDirs_, s.createDirs);
  bind(lower, s.makeLower, [this] { refresh(); });
  bind(baseDir, s.baseDir, [this] { refresh(); });
  bind(temp, s.useTempName);
  bind(resume, s.allowResume);
  bind(debug, s.ftpDebug);
  bind(deleteAfter, s.deleteAfterUpload, [this] {
    model_.deleteClicked();
    showFields();
    refresh();
  });
  bind(moveAfter, s.moveAfterUpload, [this] {
    model_.moveClicked();
    showFields();
    refresh();
  });
  bind(moveTo_, s.moveTo, [this] { refresh(); });

  // Both tag buttons go through the dialog port, one into the base directory field and one into
  // the move target.
  connectTagButton(baseDirTag_, baseDir, port_);
  connectTagButton(moveTag_, moveTo_, port_);
  connect(moveBrowse_, &QPushButton::clicked, this, [this] {
    try {
      // showFields() runs only when a target was chosen, but the previews are refreshed either
      // way.
      if (model_.browseMoveTarget()) showFields();
      refresh();
    } catch (...) {
    }
  });
  connect(serverBrowse, &QPushButton::clicked, this, [this] {
    // Nothing may be thrown through Qt's event loop.
    try {
      // browseServer() receives the code that shows the browser. The browser model is run in an
      // FtpBrowseView, and the callback returns true only when that dialog is accepted with OK.
      const bool chosen = model_.browseServer([](CFtpBrowseDlg& browser) {
        FtpBrowseView view(browser);
        return ui::runDialog(view) == ui::DialogResult::Accepted;
      });
      if (chosen) showFields();
      refresh();
    } catch (...) {
    }
  });
  connect(proxy, &QPushButton::clicked, this, [this] {
    try {
      // The proxy model is built on the main dialog's section; the proxy dialog's result is not
      // used here.
      CFtpProxyDlg proxyModel{model_.section()};
      FtpProxyView view(proxyModel);
      ui::runDialog(view);
    } catch (...) {
    }
  });
  connect(helpButton(), &QPushButton::clicked, this, [this] {
    try {
      model_.help();
    } catch (...) {
    }
  });
  connect(okButton(), &QPushButton::clicked, this, [this] {
    try {
      // The main dialog closes only when the model accepts its settings; otherwise it stays open.
      if (model_.accept()) accept();
    } catch (...) {
    }
  });
  // Initial pass, so labels, previews and enabled states match the loaded settings before the
  // dialog is shown.
  refresh();
}

void FtpSettingsView::refresh() {
  baseDirLabel_->setText(text(model_.baseDirLabel()));
  uploadPreview_->setText(text(model_.uploadPreview()));
  movePreview_->setText(text(model_.movePreview()));
  autoNote_->setVisible(model_.autoNoteVisible());
  baseDirTag_->setEnabled(model_.baseDirTagEnabled());
  createDirs_->setEnabled(model_.createDirsEnabled());
  strictHost_->setEnabled(model_.strictHostEnabled());
  // The move target field, its browse button and its tag button share one enabled state.
  for (QWidget* w : std::initializer_list<QWidget*>{moveTo_, moveBrowse_, moveTag_}) {
    w->setEnabled(model_.moveControlsEnabled());
  }
}

int runFtpDialog(FtpConnection& connection, const std::string& file, const std::string& section) {
  // The result is -1 both when no Qt application can be had and when the dialog is not accepted.
  if (!ui::ensureApplication()) return -1;
  // Declared before the model and the view, so it is destroyed after both of them.
  UiDialogPort port(kCaption);
  CFtpDlg model(DialogSettings(file, section), connection, port);
  FtpSettingsView view(model, port, file, section);
  // The owner is set only after the view exists; it cannot be given when the port is created.
  port.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
