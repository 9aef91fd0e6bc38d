/*
 * Qt views for the sort rule dialogs, plus the entry point that runs them. Each view lays out its
 * controls, binds them to fields of its model and turns clicks into model commands. When a command
 * reports a change, SortRulesView rebuilds its table with showRules. Both the list and the editor
 * call refresh to show the fields again and update which controls are enabled. runSortRulesDialog
 * builds the list model with an editor callback that opens SortRuleEditView on a rule, runs the
 * list dialog, and copies the edited settings back only when Next succeeded.
 */
#include "plugins/ztopAutoSort/SortRulesView.h"

#include <QCheckBox>
#include <QEvent>
#include <QGuiApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/ui/DialogGeometry.h"
#include "platform/ui/Menu.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Sort files";
constexpr char kHelpPage[] = "ztopAutoSort.html";
constexpr char kGeometryName[] = "ztopAutoSort";

QString q(const std::string& s) { return QString::fromStdString(s); }
// Looks up the localised text first, then converts it from UTF-8.
QString tr(const char* english) { return QString::fromUtf8(LaGetStr(english)); }

QPushButton* columnButton(QWidget* parent, QVBoxLayout* column, int id, const char* text) {
  auto* button = new QPushButton(tr(text), parent);
  button->setObjectName(ui::controlName(id));
  // Keeps a focused column button from becoming the dialog's auto-default button.
  button->setAutoDefault(false);
  column->addWidget(button);
  return button;
}

// Reads the modifier state at the moment of the call, so it serves both the Remove button and the
// Delete key.
bool ctrlHeld() { return QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ControlModifier); }

}  // namespace

SortRulesView::SortRulesView(CSortRulesDlg& model, DialogPort& port)
    : ui::DialogView(CSortRulesDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Sort files based on the following rules");
  newRow();
  list_ = addControl<QTableWidget>(13001);
  // One line a rule: a long target is cut at the right, not wrapped.
  ui::setUpReportList(list_,
                      {tr("Masks"), tr("Final"), tr("Reversed"), tr("Enabled"), tr("Target File")});
  list_->setContextMenuPolicy(Qt::CustomContextMenu);
  // Sized in the dialog's font: about 100 average characters wide and 12 lines high.
  list_->setMinimumSize(fontMetrics().averageCharWidth() * 100, fontMetrics().height() * 12);
  // Lets eventFilter take Delete and Return from the table.
  list_->installEventFilter(this);
  // The rule buttons stand in a column at the list's right.
  auto* buttons = addControl<QWidget>(0);
  buttons->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
  auto* column = new QVBoxLayout(buttons);
  column->setContentsMargins(0, 0, 0, 0);
  new_ = columnButton(buttons, column, 13013, "New");
  edit_ = columnButton(buttons, column, 13004, "Edit");
  copy_ = columnButton(buttons, column, 13006, "Copy");
  up_ = columnButton(buttons, column, 13002, "Up");
  down_ = columnButton(buttons, column, 13003, "Down");
  remove_ = columnButton(buttons, column, 13005, "Remove");
  column->addStretch(1);
  newRow();
  QCheckBox* deleteAfterRunning =
      addCheckBox(13014, "After running the rules, delete the original file");
  // The indented row marks this box as depending on the one above; refresh enables it only while
  // that box is checked.
  newIndentedRow();
  evenIfNotMatched_ = addCheckBox(13018, "Even if none of the rules copied the file");
  newRow();
  addStretch();
  addLabel(13026, "Search");
  search_ = addLineEdit(13024);
  search_->setMinimumWidth(fontMetrics().averageCharWidth() * 24);
  search_->setMaximumWidth(fontMetrics().averageCharWidth() * 40);
  QPushButton* find = addButton(13025, ">>");
  find->setMaximumWidth(fontMetrics().horizontalAdvance(QStringLiteral(">>")) * 4);
  test_ = addButton(13015, "Test");
  addButtonRow(13000, "Help", "Next");

  // A change here may clear even-if-not-matched, so the fields are shown again and the dependent
  // box's enabling is updated.
  bind(deleteAfterRunning, model_.settings.deleteAfterRunning, [this] {
    model_.deleteAfterRunningChanged();
    refresh();
  });
  bind(evenIfNotMatched_, model_.settings.evenIfNotMatched);

  connect(list_, &QTableWidget::itemSelectionChanged, this, [this] {
    // showRules clears and reselects rows, which fires this signal. Without the guard, the model's
    // selection would be reset to -1 partway through the fill.
    if (filling_) return;
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    model_.selected = rows.isEmpty() ? -1 : rows.front().row();
    refresh();
  });
  connect(list_, &QTableWidget::cellDoubleClicked, this, [this](int row, int) {
    // A double click selects the clicked row first, so editRule acts on that row even if another
    // row was selected.
    model_.selected = row;
    if (model_.editRule()) showRules();
  });
  connect(list_, &QTableWidget::customContextMenuRequested, this,
          [this](const QPoint& at) { popupMenu(at); });
  connect(new_, &QPushButton::clicked, this, [this] {
    if (model_.newRule()) showRules();
  });
  connect(edit_, &QPushButton::clicked, this, [this] {
    if (model_.editRule()) showRules();
  });
  connect(copy_, &QPushButton::clicked, this, [this] {
    if (model_.copyRule()) showRules();
  });
  connect(up_, &QPushButton::clicked, this, [this] {
    if (model_.moveUp()) showRules();
  });
  connect(down_, &QPushButton::clicked, this, [this] {
    if (model_.moveDown()) showRules();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    if (model_.removeRule(ctrlHeld())) showRules();
  });
  connect(find, &QPushButton::clicked, this, [this] {
    // When nothing matches, the model has already beeped and the table stays as it was. On a
    // match, focus moves to the table so the found row shows as selected.
    if (!model_.search(search_->text().toStdString())) return;
    showRules();
    list_->setFocus();
  });
  connect(test_, &QPushButton::clicked, this, [this] { runTester(); });
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog closes only when the model saved the rules; otherwise it stays open after the
    // error message.
    if (model_.accept()) accept();
  });
  // Restores the size and place the destructor saved under kGeometryName.
  ui::restoreDialogGeometry(*this, kGeometryName);
  showRules();
}

SortRulesView::~SortRulesView() {
  // Kept however the dialog ended, as it was last seen.
  ui::saveDialogGeometry(*this, kGeometryName);
}

bool SortRulesView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == list_ && event->type() == QEvent::KeyPress) {
    const int key = static_cast<QKeyEvent*>(event)->key();
    if (key == Qt::Key_Delete) {
      if (model_.removeRule(ctrlHeld())) showRules();
      // Returning true consumes the key, so neither the table nor the dialog also acts on Delete,
      // or on Return and Enter below.
      return true;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
      if (model_.editRule()) showRules();
      return true;
    }
  }
  return ui::DialogView::eventFilter(watched, event);
}

void SortRulesView::showRules() {
  filling_ = true;
  // Painting is paused while every row is rebuilt, then resumed once.
  list_->setUpdatesEnabled(false);
  list_->clearContents();
  list_->setRowCount(model_.rowCount());
  for (int row = 0; row < model_.rowCount(); ++row) {
    const auto texts = model_.rowTexts(row);
    for (int c = 0; c < CSortRulesDlg::kColumns; ++c) {
      // Fresh items are made on each fill; the table takes ownership of each QTableWidgetItem.
      list_->setItem(row, c, new QTableWidgetItem(q(texts[static_cast<size_t>(c)])));
    }
  }
  // Each column as wide as the wider of its contents and its header.
  list_->resizeColumnsToContents();
  list_->clearSelection();
  // A selection of -1, or one past the rows, leaves no row selected.
  if (model_.selected >= 0 && model_.selected < model_.rowCount()) {
    list_->selectRow(model_.selected);
    list_->scrollToItem(list_->item(model_.selected, 0));
  }
  list_->setUpdatesEnabled(true);
  filling_ = false;
  // Runs after filling_ is cleared, so the buttons' enabling reflects the final selection.
  refresh();
}

void SortRulesView::refresh() {
  showFields();
  // Next and Test need at least one rule. Edit, Copy and Remove need a selection, and Up and Down
  // also need a row to move past.
  okButton()->setEnabled(model_.nextEnabled());
  test_->setEnabled(model_.testEnabled());
  edit_->setEnabled(model_.editEnabled());
  copy_->setEnabled(model_.copyEnabled());
  remove_->setEnabled(model_.removeEnabled());
  up_->setEnabled(model_.upEnabled());
  down_->setEnabled(model_.downEnabled());
  evenIfNotMatched_->setEnabled(model_.evenIfNotMatchedEnabled());
}

void SortRulesView::popupMenu(const QPoint& at) {
  // rowAt gives -1 below the last row, where no menu opens.
  const int row = list_->rowAt(at.y());
  if (row < 0) return;
  model_.selected = row;
  // The clicked row is selected and shown before the menu opens, so the menu texts and the
  // highlight are for the same rule.
  showRules();
  const auto texts = model_.menuTexts(row);
  // The texts are translated already; the menu's own pass leaves them.
  std::vector<ui::MenuItem> items;
  for (size_t i = 0; i < texts.size(); ++i) {
    // Ids run from 1 to 3 so that 0 can mean the menu closed without a choice. The toggle item is
    // the id minus 1.
    items.push_back({texts[i], static_cast<int>(i) + 1, {}, false});
  }
  const ui::MenuChoice choice = ui::popupMenuAtCursor(items, this, -10, -10);
  if (choice.id == 0) return;
  model_.toggle(row, choice.id - 1);
  showRules();
}

void SortRulesView::runTester() {
  // The tester gets a copy of the current rules, including edits not yet saved.
  CSortTestDlg model(model_.settings.rules);
  SortTestView view(model, this);
  ui::runDialog(view);
}

SortRuleEditView::SortRuleEditView(CSortRuleEditDlg& model, DialogPort& port, QWidget* parent)
    : ui::DialogView(CSortRuleEditDlg::kDialogId, "Rule Editor", parent), model_(model) {
  addLabel(0, "If the file matches any of these masks (separated by a ;)");
  newRow();
  masks_ = addLineEdit(13007);
  // Typing in the masks box stops at kMaxMaskChars, 1000 characters.
  limitTyping(masks_, CSortRuleEditDlg::kMaxMaskChars);
  newRow();
  addLabel(0, "Then copy the file to this destination file (will overwrite existing files!)");
  newRow();
  target_ = addLineEdit(13008);
  QPushButton* browse = addButton(13009, "Browse");
  QPushButton* tag = addButton(13010, "{add tag}");
  newRow();
  example_ = addStatusLine(13019);
  newRow();
  QCheckBox* final =
      addCheckBox(13011, "This is a final rule: if matched, rules \"below\" will not be processed");
  newIndentedRow();
  deleteAfter_ = addCheckBox(13027, "Delete the original file after copy");
  newRow();
  QCheckBox* reversed =
      addCheckBox(13016, "Masks have reversed meaning (will copy if the masks do NOT match)");
  newRow();
  QCheckBox* disabled = addCheckBox(13023, "Rule is disabled");
  newRow();
  // Tab stops of the tips become blanks: a label has none.
  QLabel* tips = addLabel(0, "");
  tips->setText(q(replaceAll(LaGetStr("TIPS:\n\t- * will match all files\n\t- *.* will not match "
                                      "files without an extension\n\t- Read the help on how to "
                                      "use {tags}\n\t- Files are matched on their complete path "
                                      "(/Monitor/file.txt)"),
                             "\t", "    ")));
  addButtonRow(13000, "Help", "OK");

  // Every edit of the masks checks again whether OK can be pressed.
  bind(masks_, model_.masksText, [this] { refresh(); });
  bind(target_, model_.target, [this] {
    // The example is recomputed before refresh, so the status line shows the result for the new
    // target.
    model_.updateExample();
    refresh();
  });
  bind(final, model_.final, [this] {
    // Unchecking final clears delete-after in the model; refresh then shows the box unchecked and
    // disabled.
    model_.finalChanged();
    refresh();
  });
  bind(deleteAfter_, model_.deleteAfter);
  bind(reversed, model_.reversed);
  bind(disabled, model_.disabled);
  connect(browse, &QPushButton::clicked, this, [this] {
    if (model_.browse()) refresh();
  });
  connectTagButton(tag, target_, port);
  connectHelpButton(helpButton(), port, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    CSortRuleEditDlg::Focus focus = CSortRuleEditDlg::Focus::kNone;
    // On success the rule already holds the fields. Otherwise focus goes to the field the refused
    // question was about, and stays put when OK was disabled.
    if (model_.accept(focus)) {
      accept();
      return;
    }
    if (focus == CSortRuleEditDlg::Focus::kMasks) masks_->setFocus();
    if (focus == CSortRuleEditDlg::Focus::kTarget) target_->setFocus();
  });
  refresh();
}

void SortRuleEditView::refresh() {
  showFields();
  deleteAfter_->setEnabled(model_.deleteAfterEnabled());
  example_->setText(q(model_.exampleText()));
  okButton()->setEnabled(model_.okEnabled());
}

SortTestView::SortTestView(CSortTestDlg& model, QWidget* parent)
    : ui::DialogView(CSortTestDlg::kDialogId, "Test Rules", parent), model_(model) {
  addLabel(0, "Enter a filename (does not have to exist)");
  newRow();
  QLineEdit* file = addLineEdit(13020);
  newRow();
  addLabel(0, "Results");
  newRow();
  results_ = addControl<QPlainTextEdit>(13021);
  results_->setReadOnly(true);
  // Lines stay unwrapped: each explanation sentence keeps its own line.
  results_->setLineWrapMode(QPlainTextEdit::NoWrap);
  // Tab stops are four spaces wide, for the tab that starts each mask line of the explanation.
  results_->setTabStopDistance(fontMetrics().horizontalAdvance(QLatin1Char(' ')) * 4);
  results_->setMinimumSize(fontMetrics().averageCharWidth() * 90, fontMetrics().height() * 16);
  addButtonRow(0, "", "Test");
  bind(file, model_.fileName);
  // The Test button keeps the dialog open and replaces the results on each press.
  connect(okButton(), &QPushButton::clicked, this, [this] {
    model_.test();
    results_->setPlainText(q(model_.results()));
  });
}

int runSortRulesDialog(const std::string& file, const std::string& section,
                       SortSettings& settings) {
  // Returns -1 both when no application can be set up and when the dialog is cancelled, and 0 only
  // after the rules were saved.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  QWidget* owner = nullptr;
  // owner is captured by reference and set once the list view exists, so each editor opens over
  // the list.
  const auto editor = [&port, &owner](SortRule& rule) {
    CSortRuleEditDlg model(rule, port);
    SortRuleEditView view(model, port, owner);
    return ui::runDialog(view) == ui::DialogResult::Accepted;
  };
  // The model works on its own copy, and the caller's settings stay as they were until Next
  // succeeds.
  CSortRulesDlg model(SettingsSection(file, section), settings, port, editor);
  SortRulesView view(model, port);
  owner = &view;
  // From here on, the port's messages and questions also open over the list view.
  port.setOwner(&view);
  if (ui::runDialog(view) != ui::DialogResult::Accepted) return -1;
  // The model's accept has already written the file; this brings the caller's settings in line
  // with it.
  settings = model.settings;
  return 0;
}

}  // namespace zt
