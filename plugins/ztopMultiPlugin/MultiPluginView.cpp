/*
 * Builds the Qt dialog that edits a multi-plug-in runner's subtask list, and the smaller dialog
 * that edits one subtask's settings, with every widget bound to a model object. Each user action
 * first goes to the CMultiPluginDlg model and then calls refresh(), which rebuilds the table from
 * the model and sets each button's enabled state from the model's rules. The refreshing_ flag
 * makes the signal handlers ignore changes that the view makes itself. runMultiPluginDialog builds
 * the port, the model, the plug-in catalogue and the view in order, and returns 0 only when the
 * dialog is accepted.
 */
#include "plugins/ztopMultiPlugin/MultiPluginView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QTableWidget>
#include <QVBoxLayout>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopMultiPlugin/MCComboBox.h"
#include "plugins/ztopMultiPlugin/PluginCatalog.h"
#include "ztLib/Directories.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Run Multiple SubTasks for an Event";
constexpr char kHelpPage[] = "ztopMultiPlugin.html";
constexpr char kSettingsHelpPage[] = "ztopMultiPlugin_subtask_settings.html";

// Looks the English text up through LaGetStr and converts the UTF-8 result for Qt.
QString translated(const char* english) { return QString::fromUtf8(LaGetStr(english)); }

// Enter on the list opens the row as a double-click does.
class SubTaskTable : public QTableWidget {
 public:
  using QTableWidget::QTableWidget;
  // Set once the signals are wired; while it is empty, Enter reaches the table's normal key
  // handling.
  std::function<void()> onEnter;

 protected:
  void keyPressEvent(QKeyEvent* event) override {
    // Return and keypad Enter both open the row, and the event is consumed here instead of being
    // passed to the base table.
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && onEnter) {
      onEnter();
      return;
    }
    QTableWidget::keyPressEvent(event);
  }
};

}  // namespace

MultiPluginView::MultiPluginView(CMultiPluginDlg& model, DialogPort& port)
    : ui::DialogView(CMultiPluginDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "When an event arrives");
  // Three items, all shown by setMaxVisibleItems(3); only the item index reaches modeItem_, and
  // the model maps it to a stored mode.
  runMode_ = addComboBox(
      1007, {"Run Only 1 SubTask - the First one that Matches",
             "Run All SubTasks - Stop on Failure", "Run All SubTasks - Continue on Failure"});
  runMode_->setMaxVisibleItems(3);
  newRow();
  addLabel(0, "Create new SubTask based on");
  basedOn_ = addControl<CMCComboBox>(1005);
  newRow();
  addLabel(0, "New SubTask name");
  name_ = addLineEdit(1026);
  QLineEdit* name = name_;
  // Length is capped here; characters that the model rejects are stripped afterwards in the
  // textChanged handler.
  name->setMaxLength(static_cast<int>(CMultiPluginDlg::kMaxNameChars));
  name->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
  QPushButton* add = addButton(1006, "&Add");
  QPushButton* copy = addButton(1010, "Copy");
  newRow();
  // Kept with its own type so that onEnter can be set below; list_ sees it as a plain
  // QTableWidget.
  auto* list = addControl<SubTaskTable>(1000);
  list_ = list;
  // Six columns, filled in refresh() from rowTexts; columns 2 to 4 (Reversed, FN, FC) are centred
  // there.
  ui::setUpReportList(list_, {translated("SubTask"), translated("Masks"), translated("Reversed"),
                              translated("FN"), translated("FC"), translated("Description")});
  list_->setMinimumHeight(fontMetrics().height() * 12);
  list_->setMinimumWidth(fontMetrics().averageCharWidth() * 80);
  auto* buttons = addControl<QWidget>(0);
  buttons->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(buttons);
  column->setContentsMargins(0, 0, 0, 0);
  // The side buttons go into their own vertical layout instead of through addButton; the object
  // name made from the id is what ui::findControl uses in refresh() to enable them, and
  // auto-default is off so that a focused button does not become the dialog's default.
  auto button = [this, buttons, column](int id, const char* text) {
    auto* b = new QPushButton(translated(text), buttons);
    b->setObjectName(ui::controlName(id));
    b->setAutoDefault(false);
    column->addWidget(b);
    return b;
  };
  QPushButton* up = button(1001, "&Up");
  QPushButton* down = button(1002, "&Down");
  column->addSpacing(fontMetrics().height());
  QPushButton* remove = button(1003, "Remove");
  column->addSpacing(fontMetrics().height());
  QPushButton* configure = button(1008, "Configure\n&Plugin");
  QPushButton* settings = button(1009, "SubTask\n&Settings");
  column->addStretch(1);
  newRow();
  QCheckBox* onDoubleClick =
      addCheckBox(1012, "Double-Click shows SubTask Settings instead of Configure Plugin");
  addButtonRow(1011, "&Help", "&Next");

  // Reset before the rows are shown and the combo is bound, so the combo starts from -1.
  model_.basedOn = -1;
  basedOn_->showTable(model_.basedOnRows());
  bind(runMode_, modeItem_, [this] {
    // The model may store something other than the item; refresh() reads runModeItem back, so the
    // combo shows what was kept.
    model_.chooseRunMode(modeItem_);
    refresh();
  });
  bind(basedOn_, model_.basedOn, [this] { refresh(); });
  // The filter deletes a wrong character where it was typed, caret kept.
  connect(name, &QLineEdit::textChanged, this, [this, name](const QString& text) {
    // Ignores the textChanged fired by the setText calls below and by refresh().
    if (refreshing_) return;
    model_.name = text.toStdString();
    const int caret = name->cursorPosition();
    // filterName returns the index of the removed character, or a negative value. For example,
    // typing '/' into "abc" after "ab" leaves the caret at 3; if the model removes index 2, the
    // caret moves back to 2, right after "b".
    const int removed = model_.filterName();
    if (removed >= 0) {
      // Held so that this setText does not re-enter the handler.
      refreshing_ = true;
      name->setText(QString::fromStdString(model_.name));
      name->setCursorPosition(removed < caret ? caret - 1 : caret);
      refreshing_ = false;
    }
    refresh();
  });
  bind(onDoubleClick, model_.settingsOnDoubleClick);
  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
    if (refreshing_) return;
    const QList<QTableWidgetSelectionRange> ranges = list_->selectedRanges();
    // Only the top row of the first range counts; -1 when nothing is selected.
    model_.selected = ranges.isEmpty() ? -1 : ranges.first().topRow();
    refresh();
  });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this] { openRow(); });
  list->onEnter = [this] { openRow(); };
  // When the model adds nothing, the view is left as it was; otherwise the table is rebuilt before
  // the settings dialog opens on the model's selected subtask.
  connect(add, &QPushButton::clicked, this, [this] {
    if (!model_.add()) return;
    refresh();
    editSettings();
  });
  connect(copy, &QPushButton::clicked, this, [this] {
    if (!model_.copy()) return;
    refresh();
    editSettings();
  });
  connect(remove, &QPushButton::clicked, this, [this] {
    if (model_.remove()) refresh();
  });
  connect(up, &QPushButton::clicked, this, [this] {
    model_.moveUp();
    refresh();
  });
  connect(down, &QPushButton::clicked, this, [this] {
    model_.moveDown();
    refresh();
  });
  connect(configure, &QPushButton::clicked, this, [this] { model_.configurePlugin(); });
  connect(settings, &QPushButton::clicked, this, [this] { editSettings(); });
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // If the model refuses, the dialog stays open.
    if (model_.accept()) accept();
  });
  list_->setFocus();
  // The first refresh fills the table and sets the button states before the dialog is shown.
  refresh();
}

void MultiPluginView::openRow() {
  // Double-click or Enter without a selected subtask does nothing.
  if (!model_.selectedSubTask()) return;
  if (model_.settingsOnDoubleClick) {
    editSettings();
  } else {
    model_.configurePlugin();
  }
}

bool MultiPluginView::editSettings() {
  SubTaskSettings* s = model_.selectedSubTask();
  if (!s) return false;
  // The subtask is written only through store(), after the dialog returns Accepted; any other
  // result returns false and leaves it as it was.
  CSubTaskSettingsDlg settings(*s);
  SubTaskSettingsView view(settings, port_);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return false;
  settings.store(*s);
  refresh();
  return true;
}

void MultiPluginView::refresh() {
  // Set for the whole rebuild, because setText, setRowCount, clearSelection and selectRow all emit
  // signals that the handlers above would take as user edits.
  refreshing_ = true;
  // Read back before showFields so that the bound combo follows the model.
  modeItem_ = model_.runModeItem();
  showFields();
  // Set only when the text differs, because setText moves the caret to the end and would disturb
  // typing.
  if (name_->text().toStdString() != model_.name)
    name_->setText(QString::fromStdString(model_.name));
  const auto& subtasks = model_.subtasks();
  // Repainting is suspended while every cell is replaced; setRowCount trims or extends the table
  // to the model's row count, and the table takes ownership of each new item.
  list_->setUpdatesEnabled(false);
  list_->setRowCount(static_cast<int>(subtasks.size()));
  for (size_t r = 0; r < subtasks.size(); ++r) {
    const std::vector<std::string> texts = model_.rowTexts(r);
    for (size_t c = 0; c < texts.size(); ++c) {
      auto* item = new QTableWidgetItem(QString::fromStdString(texts[c]));
      if (c >= 2 && c <= 4) item->setTextAlignment(Qt::AlignCenter);
      list_->setItem(static_cast<int>(r), static_cast<int>(c), item);
    }
  }
  // Each column as wide as the wider of its contents and its header.
  list_->resizeColumnsToContents();
  // The table's selection is cleared and set again from model_.selected, so it always mirrors the
  // model.
  list_->clearSelection();
  if (model_.selected >= 0) list_->selectRow(model_.selected);
  list_->setUpdatesEnabled(true);
  refreshing_ = false;

  // The enabled states come after refreshing_ is cleared and read only model state.
  okButton()->setEnabled(model_.okEnabled());
  ui::findControl<QWidget>(*this, 1001)->setEnabled(model_.upEnabled());
  ui::findControl<QWidget>(*this, 1002)->setEnabled(model_.downEnabled());
  // Remove, Configure Plugin and SubTask Settings share one rule.
  for (int id : {1003, 1008, 1009}) {
    ui::findControl<QWidget>(*this, id)->setEnabled(model_.rowActionsEnabled());
  }
  ui::findControl<QWidget>(*this, 1006)->setEnabled(model_.addEnabled());
  ui::findControl<QWidget>(*this, 1010)->setEnabled(model_.copyEnabled());
  basedOn_->update();
}

// Edits the fields bound to the settings model; OK only accepts, and the caller decides whether to
// store the fields into the subtask.
SubTaskSettingsView::SubTaskSettingsView(CSubTaskSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CSubTaskSettingsDlg::kDialogId, "SubTask Settings") {
  addLabel(0, "SubTask");
  QLineEdit* name = addLineEdit(1013);
  name->setReadOnly(true);
  newRow();
  addLabel(0, "Description");
  QLineEdit* desc = addLineEdit(1014);
  limitTyping(desc, static_cast<int>(CSubTaskSettingsDlg::kMaxDescriptionChars));
  newRow();
  QCheckBox* fileNew = addCheckBox(1015, "FILENEW - new file");
  newRow();
  QCheckBox* fileChanged = addCheckBox(1016, "FILECHNG - changed file");
  newRow();
  addLabel(0, "When this SubTask fails, retry");
  QLineEdit* retries = addLineEdit(1023);
  // Digits only; the '*' also allows an empty field.
  retries->setValidator(new QRegularExpressionValidator(QRegularExpression("[0-9]*"), retries));
  retries->setMinimumWidth(fontMetrics().averageCharWidth() * 6);
  retries->setMaximumWidth(fontMetrics().averageCharWidth() * 8);
  addLabel(0, "times");
  addStretch();
  newRow();
  addLabel(0, "Only run this SubTask for files matching");
  newRow();
  QLineEdit* masks = addLineEdit(1024);
  limitTyping(masks, static_cast<int>(CSubTaskSettingsDlg::kMaxMasksChars));
  newRow();
  addLabel(0, "(Uses * and ? wildcards, separate multiple entries with a semicolon)");
  newRow();
  QCheckBox* reversed = addCheckBox(1028, "Masks have reversed meaning");
  addButtonRow(1025, "Help", "OK");
  bind(name, model.name);
  bind(desc, model.description);
  bind(fileNew, model.onFileNew);
  bind(fileChanged, model.onFileChanged);
  bind(retries, model.retries);
  bind(masks, model.masks);
  bind(reversed, model.reversed);
  connectHelpButton(helpButton(), port, kSettingsHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] { accept(); });
}

int runMultiPluginDialog(const std::string& file, const std::string& section) {
  // Without a Qt application, -1 is returned and nothing is shown.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  ModulePluginProbe probe;
  // The model starts from the subtasks stored in the section; the based-on list is filled from the
  // config directory and the catalogue.
  CMultiPluginDlg model(file, section, readSubTasks(file, section), port, probe);
  CPluginCatalog catalog;
  model.fillBasedOn(getConfigDirectory(), catalog);
  MultiPluginView view(model, port);
  // Set after the view exists, so the port's messages have the dialog as their owner.
  port.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
