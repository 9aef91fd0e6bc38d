/*
 * Lays out the settings dialog's controls by id and wires them to a CRenameSettingsDlg model: line
 * edits are bound to the model's strings, and every change runs the model's refresh, then this
 * view's, which copies enabled states and example paths back from the model. Add and Remove change
 * the model's pair list and then rebuild the tree through showPairs.
 */
#include "plugins/ztopAutoRename/RenameSettingsView.h"

#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeWidget>

#include "platform/la/Localisation.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Automatically Rename Files";
constexpr char kHelpPage[] = "ztopAutoRename.html";

QString q(const std::string& s) { return QString::fromStdString(s); }

}  // namespace

RenameSettingsView::RenameSettingsView(CRenameSettingsDlg& model, DialogPort& port)
    : ui::DialogView(CRenameSettingsDlg::kDialogId, kCaption), model_(model), port_(port) {
  addLabel(0, "Replace in filename");
  newRow();
  old_ = addLineEdit(2001);
  addLabel(0, "(for example $)");
  new_ = addLineEdit(2002);
  addLabel(0, "(for example DOLLAR)");
  add_ = addButton(2004, "Add");
  newRow();
  list_ = addControl<QTreeWidget>(2010);
  list_->setColumnCount(2);
  list_->setHeaderLabels({q(LaGetStr("Old value")), q(LaGetStr("New value"))});
  list_->setRootIsDecorated(false);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->header()->setSectionResizeMode(QHeaderView::Stretch);
  remove_ = addButton(2005, "Remove");
  newRow();
  addLabel(0, "Move to Filename (including directory)");
  newRow();
  template_ = addLineEdit(2000);
  QPushButton* browse = addButton(2006, "Browse");
  QPushButton* tag = addButton(2007, "{Tag}");
  newRow();
  addLabel(0, "Example Rename");
  newRow();
  addLabel(0, "Original File");
  original_ = addStatusLine(2008);
  newRow();
  addLabel(0, "After Replace");
  replaced_ = addStatusLine(2009);
  newRow();
  addLabel(0, "After Move");
  moved_ = addStatusLine(2011);
  addButtonRow(2012, "Help", "&Next");

  // The model recomputes its examples first, since the view's refresh only reads them.
  const auto changed = [this] {
    model_.refresh();
    refresh();
  };
  bind(old_, model_.oldEdit, changed);
  bind(new_, model_.newEdit, changed);
  bind(template_, model_.fields.targetTemplate, changed);
  // Selection touches only the Remove rule, so the model's examples need no refresh.
  connect(list_, &QTreeWidget::itemSelectionChanged, this, [this] {
    const QModelIndexList rows = list_->selectionModel()->selectedRows();
    model_.selected = rows.isEmpty() ? -1 : rows.front().row();
    refresh();
  });
  connect(add_, &QPushButton::clicked, this, [this] {
    model_.add();
    showPairs();
  });
  connect(remove_, &QPushButton::clicked, this, [this] {
    model_.remove();
    showPairs();
  });
  connect(browse, &QPushButton::clicked, this, [this] {
    // A cancelled folder browser leaves the template as it was, so nothing is redrawn.
    if (model_.browse()) refresh();
  });
  connectTagButton(tag, template_, port_);
  connectHelpButton(helpButton(), port_, kHelpPage);
  connect(okButton(), &QPushButton::clicked, this, [this] {
    // The dialog closes only after the model has written the section; a failed write keeps it open
    // with the model's message shown.
    if (model_.accept()) accept();
  });
  showPairs();
}

// The tree is rebuilt from the model rather than edited row by row, so it matches the pairs after
// each call; with no row selected, the model's selection is reset to match.
void RenameSettingsView::showPairs() {
  list_->clear();
  for (const RenamePair& p : model_.fields.pairs) {
    new QTreeWidgetItem(list_, {q(p.oldText), q(p.newText)});
  }
  model_.selected = -1;
  refresh();
}

void RenameSettingsView::refresh() {
  showFields();
  add_->setEnabled(model_.addEnabled());
  remove_->setEnabled(model_.removeEnabled());
  okButton()->setEnabled(model_.nextEnabled());
  original_->setText(q(model_.originalExample()));
  replaced_->setText(q(model_.replacedExample()));
  moved_->setText(q(model_.movedExample()));
}

// Runs the shared dialog frame with this model and view type.
int runRenameSettingsDialog(const std::string& file, const std::string& section) {
  return runSettingsDialog<CRenameSettingsDlg, RenameSettingsView>(kCaption, file, section);
}

}  // namespace zt
