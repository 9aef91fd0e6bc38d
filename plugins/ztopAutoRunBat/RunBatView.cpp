/*
 * Qt view of the batch plug-in's settings dialog: option check boxes, a table of the template's
 * variables, and one slot of value editors below it, all driven by a CRunBatDlg model. Every user
 * action goes to the model first, and the view then reads back from it: showFields and
 * refreshOptions for the options, showEditors for the editor slot, and updateRowValue for the
 * table cell. runRunBatDialog builds the port, the desktop and the model, and gives the view to
 * the port and desktop as their owner before the dialog runs.
 */
#include "plugins/ztopAutoRunBat/RunBatView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>
#include <algorithm>

#include "platform/la/Localisation.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/htmltext/HtmlTextCtrl.h"
#include "ztLib/Directories.h"

namespace zt {

namespace {

// Given to the base view and to the dialog port; the window title is then replaced by the model's
// caption.
constexpr char kCaption[] = "Automatically Run .BAT file";

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Gives a control made by hand the same object name that addControl would give for that id, so it
// can be found like the others.
template <class T>
T* named(T* widget, int id) {
  widget->setObjectName(ui::controlName(id));
  return widget;
}

}  // namespace

// Files must exist, and the filter shows the pattern as both label and glob, e.g. "*.bat" becomes
// "*.bat (*.bat)". On cancel or an empty selection it returns false and leaves `chosen` untouched.
bool QtBatchDialogDesktop::chooseFile(const std::string& title, const std::string& initial,
                                      const std::string& pattern, std::string& chosen) {
  QFileDialog dialog(owner_, qs(title));
  dialog.setFileMode(QFileDialog::ExistingFile);
  dialog.setOption(QFileDialog::DontUseNativeDialog);
  dialog.setNameFilter(qs(pattern + " (" + pattern + ")"));
  if (!initial.empty()) dialog.selectFile(qs(initial));
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return false;
  chosen = dialog.selectedFiles().front().toStdString();
  return true;
}

bool QtBatchDialogDesktop::openFile(const std::string& path) {
  return ui::openWithShell(path) > 32;
}

// The ids passed to each add call name the controls. The bindings and connections come after all
// controls exist, and the last calls fill the enablement and editors from the model's starting
// state.
RunBatView::RunBatView(CRunBatDlg& model)
    : ui::DialogView(CRunBatDlg::kDialogId, kCaption), model_(model) {
  setWindowTitle(qs(model_.caption()));
  capture_ = addCheckBox(2010, "&Capture output from .bat files (disables Don't wait...)");
  newRow();
  dontWait_ = addCheckBox(2014, "Don't wait for .bat files to complete");
  howMany_ = addComboBox(2015, CRunBatDlg::howManyTexts());
  newIndentedRow();
  showWindow_ = addCheckBox(2016, "Show .bat file Window");
  dontGiveUp_ = addCheckBox(2017, "Don't give up waiting");
  addStretch();
  newRow();
  QCheckBox* escape = addCheckBox(2018, "Escape special characters (&&,^,|,<,>) in ZT_variables");
  newRow();

  list_ = addControl<QTableWidget>(2000);
  ui::setUpReportList(
      list_, {QString::fromUtf8(LaGetStr("Name")), QString::fromUtf8(LaGetStr("Type")),
              QString::fromUtf8(LaGetStr("Value")), QString::fromUtf8(LaGetStr("Description"))});
  const auto& variables = model_.variables();
  // One row per model variable, four texts each, taken from rowTexts.
  list_->setRowCount(static_cast<int>(variables.size()));
  for (int row = 0; row < list_->rowCount(); ++row) {
    const std::vector<std::string> texts = model_.rowTexts(row);
    for (int col = 0; col < 4; ++col)
      list_->setItem(row, col, new QTableWidgetItem(qs(texts[col])));
  }
  list_->resizeColumnsToContents();
  // Wide enough for the declared texts and room for a longer value, up to a
  // sensible dialog width.
  int columns = 2 * list_->frameWidth() + 4;
  for (int col = 0; col < 4; ++col) columns += list_->columnWidth(col);
  const int chars = fontMetrics().averageCharWidth();
  // The minimum width is the table's natural width plus 20 average characters, kept between 80 and
  // 110 characters. With 7-pixel characters and 400 pixels of columns, 540 is raised to 560.
  list_->setMinimumWidth(std::clamp(columns + chars * 20, chars * 80, chars * 110));
  // Room for the header, five rows, and 4 pixels.
  list_->setMinimumHeight(list_->horizontalHeader()->sizeHint().height() +
                          list_->verticalHeader()->defaultSectionSize() * 5 + 4);

  newRow();
  addLabel(0, "Variable");
  name_ = addLineEdit(2001);
  name_->setReadOnly(true);
  newRow();
  description_ = addStatusLine(2004);
  newRow();
  // The value controls share one place; only those of the row's type show.
  auto* values = addControl<QWidget>(0);
  // Only the editors inside carry control names; the container takes none.
  values->setObjectName(QString());
  auto* valuesRow = new QHBoxLayout(values);
  valuesRow->setContentsMargins(0, 0, 0, 0);
  yes_ = named(new QCheckBox(QString::fromUtf8(LaGetStr("Yes!")), values), 2006);
  value_ = named(new QLineEdit(values), 2007);
  choice_ = named(new QComboBox(values), 2008);
  browse_ = named(new QPushButton(QString::fromUtf8(LaGetStr("Browse")), values), 2005);
  edit_ = named(new QPushButton(QString::fromUtf8(LaGetStr("&Edit")), values), 2020);
  // Keeps Enter in the value line from pressing Browse or Edit.
  for (QPushButton* b : {browse_, edit_}) b->setAutoDefault(false);
  valuesRow->addWidget(yes_);
  valuesRow->addWidget(value_, 1);
  valuesRow->addWidget(choice_, 1);
  valuesRow->addWidget(browse_);
  valuesRow->addWidget(edit_);
  // Reserves the line edit's height, so the row does not collapse when only the check box or the
  // buttons show.
  values->setMinimumHeight(value_->sizeHint().height());
  newRow();
  text_ = addControl<CHtmlTextCtrl>(2019);
  text_->setMinimumHeight(fontMetrics().height() * 9);
  text_->setDescription(model_.batchTemplate().descriptionPath(), false);
  addButtonRow(2011, "Help", "&Next");

  // The model updates its flags first, so showFields and refreshOptions read the new state.
  bind(capture_, model_.captureOutput, [this] {
    model_.captureClicked();
    showFields();
    refreshOptions();
  });
  bind(dontWait_, model_.dontWait, [this] {
    model_.dontWaitClicked();
    showFields();
    refreshOptions();
  });
  bind(howMany_, model_.howManyIndex);
  bind(showWindow_, model_.showBatWin);
  bind(dontGiveUp_, model_.dontGiveUp);
  bind(escape, model_.escapeSpecial);

  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
    const QList<QTableWidgetItem*> items = list_->selectedItems();
    // With no selection the model gets -1.
    model_.select(items.isEmpty() ? -1 : items.front()->row());
    showEditors();
  });
  connect(yes_, &QCheckBox::clicked, this, [this](bool on) {
    model_.setChecked(on);
    // After each edit only the Value cell of the selected row is refreshed.
    updateRowValue();
  });
  connect(value_, &QLineEdit::textEdited, this, [this](const QString& text) {
    model_.setEditText(text.toStdString());
    updateRowValue();
  });
  connect(choice_, &QComboBox::activated, this, [this](int index) {
    model_.chooseEntry(index);
    updateRowValue();
  });
  connect(browse_, &QPushButton::clicked, this, [this] {
    // Nothing changes on cancel. A chosen file may change the edit text, so the editors are
    // reloaded too.
    if (!model_.browse()) return;
    showEditors();
    updateRowValue();
  });
  connect(edit_, &QPushButton::clicked, this, [this] { model_.editFile(); });
  connect(helpButton(), &QPushButton::clicked, this, [this] { model_.help(); });
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog closes only when the model accepts the step.
    if (model_.next()) accept();
  });
  refreshOptions();
  showEditors();
  list_->setFocus();
}

void RunBatView::refreshOptions() {
  capture_->setEnabled(model_.captureEnabled());
  dontWait_->setEnabled(model_.dontWaitEnabled());
  for (QWidget* w : std::initializer_list<QWidget*>{howMany_, showWindow_, dontGiveUp_}) {
    w->setEnabled(model_.waitOptionsEnabled());
  }
}

void RunBatView::showEditors() {
  const CRunBatDlg::Editors& e = model_.editors();
  name_->setText(qs(e.name));
  description_->setText(qs(e.description));
  yes_->setVisible(e.showCheck);
  value_->setVisible(e.showEdit);
  choice_->setVisible(e.showCombo);
  browse_->setVisible(e.showBrowse);
  edit_->setVisible(e.showEditButton);
  // What the model shows is no change of the user's.
  const QSignalBlocker blockCheck(yes_), blockEdit(value_), blockCombo(choice_);
  yes_->setChecked(e.checked);
  // The text is only set when it differs, so typing does not lose the cursor position.
  if (value_->text().toStdString() != e.editText) value_->setText(qs(e.editText));
  // The combo is rebuilt on each call, because the entries belong to the selected row's type.
  choice_->clear();
  for (const std::string& text : e.comboTexts) choice_->addItem(qs(text));
  choice_->setCurrentIndex(e.comboIndex);
}

void RunBatView::updateRowValue() {
  const int row = model_.selected();
  // With no row selected there is no cell to update.
  if (row < 0) return;
  list_->item(row, 2)->setText(qs(model_.rowTexts(row)[2]));
  list_->resizeColumnToContents(2);
}

int runRunBatDialog(const std::string& file, const std::string& section) {
  // Returns -1 when no application is available or the dialog is not accepted, and 0 only on
  // acceptance.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  QtBatchDialogDesktop desktop;
  CRunBatDlg model(DialogSettings(file, section), port, desktop,
                   getPluginsDirectory() + "ztopAutoRunBat/templates/");
  RunBatView view(model);
  // File choosers and messages shown during the dialog are parented to the view.
  port.setOwner(&view);
  desktop.setOwner(&view);
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
