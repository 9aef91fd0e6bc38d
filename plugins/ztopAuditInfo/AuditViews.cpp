/*
 * Builds the Qt views of the three audit dialogs: the main settings, the CSV format options and
 * the path prefix assistant. Each constructor lays out its controls by id, binds them to model
 * fields and connects buttons to model actions. It then refreshes once so that enabled states and
 * texts match the model. The main view opens the other two dialogs on their own models and copies
 * their results back only when they end with OK.
 */
#include "plugins/ztopAuditInfo/AuditViews.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>

#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

// Shared by the main dialog and the assistant, whose Help buttons open the same page.
constexpr char kHelpPage[] = "ztopAuditInfo.html";

// setCurrentRow emits currentRowChanged, so callers must guard against the signal re-entering the
// model.
void fill(QListWidget* list, const std::vector<std::string>& items, int current) {
  list->clear();
  for (const std::string& item : items) list->addItem(QString::fromStdString(item));
  list->setCurrentRow(current);
}

}  // namespace

AuditView::AuditView(CAuditDlg& model, DialogPort& port, SourcesFor assistantSources,
                     std::string monitoredDir)
    : ui::DialogView(CAuditDlg::kDialogId, "Who Did it?"),
      model_(model),
      port_(port),
      assistantSources_(std::move(assistantSources)),
      monitoredDir_(std::move(monitoredDir)) {
  addLabel(0, "Operating system of monitored computer");
  QComboBox* system = addControl<QComboBox>(10010);
  for (const std::string& name : model_.systems) system->addItem(QString::fromStdString(name));
  newRow();
  addLabel(0, "Path Prefix to use when searching the Security Event log");
  newIndentedRow();
  QLineEdit* prefix = addLineEdit(10009);
  QPushButton* assistant = addButton(10027, "Assistant");
  newRow();
  QCheckBox* audit = addCheckBox(10031, "Write audit reports to this directory");
  newIndentedRow();
  QLineEdit* output = addLineEdit(10002);
  QPushButton* browse = addButton(10003, "Browse");
  newIndentedRow();
  QCheckBox* clean = addCheckBox(10032, "Cleanup Audit Reports older than 7 days");
  newRow();
  QCheckBox* csv = addCheckBox(
      10024, "Create a CSV file with this name\n(written to the 'Audit Reports' directory)");
  newIndentedRow();
  QLineEdit* csvName = addLineEdit(10011);
  QPushButton* configure = addButton(10012, "Configure");
  newRow();
  QCheckBox* mail = addCheckBox(10004, "Email those reports to me");
  newIndentedRow();
  addLabel(0, "To");
  QLineEdit* to = addLineEdit(10005);
  newIndentedRow();
  addLabel(0, "Subject");
  QLineEdit* subject = addLineEdit(10006);
  newIndentedRow();
  addLabel(0, "Send Reports");
  QComboBox* when = addComboBox(10007, {"Immediately", "Every hour", "Every 3 hours",
                                        "Every 6 hours", "Every day (around 6 am)"});
  newRow();
  status_ = addStatusLine(10008);
  addButtonRow(10000, "Help", "OK");

  // The system combo and the cleanup checkbox have no callback, so changing them does not run
  // changed(); the chosen system is read only when the assistant starts.
  bind(system, model_.system);
  bind(prefix, model_.settings.remoteDir, [this] { changed(); });
  bind(audit, model_.settings.enableAudit, [this] { changed(); });
  bind(output, model_.settings.outputDir, [this] { changed(); });
  bind(clean, model_.settings.cleanOldAudit);
  // Turning CSV on normalises the base name before the enabled states and status are recomputed.
  bind(csv, model_.settings.enableCsv, [this] {
    if (model_.settings.enableCsv) model_.normaliseCsvName();
    changed();
  });
  bind(csvName, model_.settings.csvBaseName, [this] { changed(); });
  bind(mail, model_.settings.sendEmail, [this] { changed(); });
  bind(to, model_.settings.emailTo, [this] { changed(); });
  bind(subject, model_.settings.subject, [this] { changed(); });
  bind(when, model_.howOften, [this] { changed(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    // Browse refreshes only when the model reports that a folder was chosen.
    if (model_.browseOutputDir()) changed();
  });
  connect(configure, &QPushButton::clicked, this, [this] { configureCsv(); });
  connect(assistant, &QPushButton::clicked, this, [this] { runAssistant(); });
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog stays open when the model's accept() refuses the settings.
    if (model_.accept()) accept();
  });
  // Brings enabled states, status and OK into line with the settings as loaded.
  changed();
}

void AuditView::changed() {
  // The model is updated first so that the field values, enabled flags, status and OK state below
  // reflect the latest edit.
  model_.update();
  showFields();
  // To, Subject and Send Reports follow the model's e-mail flag together.
  for (int id : {10005, 10006, 10007}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.emailFieldsEnabled());
  }
  ui::findControl<QWidget>(*this, 10032)->setEnabled(model_.cleanOldEnabled());
  // The CSV name field and its Configure button.
  for (int id : {10011, 10012}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.csvFieldsEnabled());
  }
  status_->setText(QString::fromStdString(model_.status()));
  okButton()->setEnabled(model_.okEnabled());
}

bool AuditView::configureCsv() {
  model_.normaliseCsvName();
  changed();
  // The options are edited in a separate model, so cancelling leaves the main model untouched.
  CAuditCsvDlg csv(model_.csvOptions());
  AuditCsvView view(csv, port_);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return false;
  // The options are copied back only after OK.
  model_.setCsvOptions(csv.result());
  return true;
}

bool AuditView::runAssistant() {
  // Sources are fetched for the system chosen at the time of the click, so changing the combo
  // first changes what the assistant reads.
  CAuditAssistantDlg assistant(monitoredDir_, model_.settings.remoteDir,
                               assistantSources_(model_.systemName()), port_);
  AuditAssistantView view(assistant, port_);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return false;
  // The assistant's result replaces the path prefix, and changed() shows it and recomputes the
  // status.
  model_.settings.remoteDir = assistant.result;
  changed();
  return true;
}

AuditCsvView::AuditCsvView(CAuditCsvDlg& model, DialogPort& port)
    : ui::DialogView(CAuditCsvDlg::kDialogId, "CSV Report Format Options"), model_(model) {
  addLabel(0, "Field separator");
  QComboBox* separator = addComboBox(10023, {"Tab", "Comma", "Semicolon"});
  newRow();
  addLabel(0, "Append to CSV filename:");
  QComboBox* append =
      addComboBox(10024, {"Nothing (file continuous to grow)", "YYYYMM (new file each month)",
                          "YYYYMMDD (new file each day)", "YYYYMMDD_HH (new file each hour)"});
  newRow();
  QCheckBox* header = addCheckBox(10019, "Write header line");
  newRow();
  addLabel(0, "Available fields");
  addLabel(0, "Selected fields for CSV file");
  newRow();
  available_ = addControl<QListWidget>(10011);
  selected_ = addControl<QListWidget>(10012);
  newRow();
  QPushButton* add = addButton(10013, ">");
  QPushButton* addAll = addButton(10014, ">>");
  QPushButton* remove = addButton(10015, "<");
  QPushButton* removeAll = addButton(10016, "<<");
  QPushButton* up = addButton(10017, "Up");
  QPushButton* down = addButton(10018, "Down");
  newRow();
  description_ = addStatusLine(10008);
  description_->setMinimumHeight(60);
  addButtonRow(0, "", "OK");

  bind(separator, model_.separator);
  bind(append, model_.appendToName);
  bind(header, model_.writeHeader);
  // refreshing_ drops the row changes caused by refresh() repopulating the lists; without it, each
  // refresh would feed the model again and refresh again.
  connect(available_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (refreshing_) return;
    model_.selectAvailable(row);
    refresh();
  });
  connect(selected_, &QListWidget::currentRowChanged, this, [this](int row) {
    if (refreshing_) return;
    model_.selectSelected(row);
    refresh();
  });
  // A double-click adds the item, just as ">" does.
  connect(available_, &QListWidget::itemDoubleClicked, this, [this] {
    model_.add();
    refresh();
  });
  // Each button is mapped to its model action. The captureless lambdas convert to plain function
  // pointers, which each connection then captures by value.
  const struct {
    QPushButton* button;
    void (*move)(CAuditCsvDlg&);
  } kMoves[] = {{add, [](CAuditCsvDlg& d) { d.add(); }},
                {addAll, [](CAuditCsvDlg& d) { d.addAll(); }},
                {remove, [](CAuditCsvDlg& d) { d.remove(); }},
                {removeAll, [](CAuditCsvDlg& d) { d.removeAll(); }},
                {up, [](CAuditCsvDlg& d) { d.up(); }},
                {down, [](CAuditCsvDlg& d) { d.down(); }}};
  for (const auto& m : kMoves) {
    connect(m.button, &QPushButton::clicked, this, [this, move = m.move] {
      move(model_);
      refresh();
    });
  }
  (void)port;
  connect(okButton(), &QPushButton::clicked, this, [this] { accept(); });
  refresh();
}

// The guard covers only the two fills. The description and button states are set afterwards from
// the model's current selection.
void AuditCsvView::refresh() {
  refreshing_ = true;
  fill(available_, model_.available, model_.availableIndex);
  fill(selected_, model_.selected, model_.selectedIndex);
  refreshing_ = false;
  description_->setText(QString::fromStdString(model_.description));
  // These are the >, >>, <, <<, Up and Down buttons in order, each enabled by its own model check.
  ui::findControl<QWidget>(*this, 10013)->setEnabled(model_.addEnabled());
  ui::findControl<QWidget>(*this, 10014)->setEnabled(model_.addAllEnabled());
  ui::findControl<QWidget>(*this, 10015)->setEnabled(model_.removeEnabled());
  ui::findControl<QWidget>(*this, 10016)->setEnabled(model_.removeAllEnabled());
  ui::findControl<QWidget>(*this, 10017)->setEnabled(model_.upEnabled());
  ui::findControl<QWidget>(*this, 10018)->setEnabled(model_.downEnabled());
}

AuditAssistantView::AuditAssistantView(CAuditAssistantDlg& model, DialogPort& port)
    : ui::DialogView(CAuditAssistantDlg::kDialogId, "Path Prefix Assistant"), model_(model) {
  addLabel(0, "Monitored Directory:");
  QLineEdit* folder = addLineEdit(10026);
  QPushButton* browse = addButton(10003, "Browse");
  newRow();
  QPushButton* test = addButton(10029, "Create / Delete / Look for ZENTORRA.TEST");
  newRow();
  addLabel(0, "Result");
  newRow();
  report_ = addControl<QPlainTextEdit>(10030);
  report_->setReadOnly(true);
  report_->setMinimumSize(560, 220);
  addButtonRow(10000, "Help", "OK");

  // Editing the folder refreshes the view, so the test button's enabled state follows the text.
  bind(folder, model_.monitoredDir, [this] { refresh(); });
  connect(browse, &QPushButton::clicked, this, [this] {
    if (model_.browse()) refresh();
  });
  // The report changes with every test, so the view always refreshes.
  connect(test, &QPushButton::clicked, this, [this] {
    model_.test();
    refresh();
  });
  connectHelpButton(helpButton(), port, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] { accept(); });
  refresh();
}

void AuditAssistantView::refresh() {
  showFields();
  ui::findControl<QWidget>(*this, 10029)->setEnabled(model_.testEnabled());
  // CRLF line ends in the report are turned into single newlines for the text box.
  report_->setPlainText(QString::fromStdString(replaceAll(model_.report, "\r\n", "\n")));
}

}  // namespace zt
