/*
 * Builds modal dialogs row by row and binds their controls to fields of a model. Each add call
 * names its widget after its id and appends it to the current row, opening a first row if none
 * exists. Each bind stores a "shower" closure that copies the field into the control and runs it
 * once. It then connects the control's change signal to write the field back and call `changed`.
 * showFields reruns every shower with showing_ set, so the signals those updates raise are
 * dropped. Fields are captured by reference, so the model must outlive the view.
 */
#include "platform/ui/DialogView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QStyle>
#include <QTableWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <memory>
#include <utility>

#include "platform/la/Localisation.h"

namespace zt::ui {

namespace {

QString translated(const std::string& english) {
  return QString::fromUtf8(LaGetStr(english.c_str()));
}

template <class T>
T* named(T* widget, int id) {
  // Returns the widget with its own type, so each add call can name and keep its new widget in one
  // expression.
  widget->setObjectName(controlName(id));
  return widget;
}

}  // namespace

QString controlName(int id) { return QString::number(id); }

// rows_ is built with this dialog as parent, which installs it as the dialog's top layout; every
// row is a horizontal layout added to it.
DialogView::DialogView(int dialogId, const std::string& caption, QWidget* parent)
    : QDialog(parent), rows_(new QVBoxLayout(this)) {
  // Dialog 130, for example, gets the object name "IDD_130".
  setObjectName(QStringLiteral("IDD_%1").arg(dialogId));
  setWindowTitle(translated(caption));
  setModal(true);
}

void setUpReportList(QTableWidget* list, const QStringList& headers) {
  list->setColumnCount(static_cast<int>(headers.size()));
  list->setHorizontalHeaderLabels(headers);
  list->setSelectionBehavior(QAbstractItemView::SelectRows);
  list->setSelectionMode(QAbstractItemView::SingleSelection);
  list->setEditTriggers(QAbstractItemView::NoEditTriggers);
  list->setShowGrid(true);
  list->setWordWrap(false);
  list->verticalHeader()->hide();
  list->horizontalHeader()->setStretchLastSection(true);
}

DialogView::~DialogView() = default;

void DialogView::newRow() {
  // Once added, the row layout is owned by rows_; row_ only points at it.
  row_ = new QHBoxLayout;
  rows_->addLayout(row_);
}

void DialogView::newIndentedRow() {
  newRow();
  // Level with the text of a check box above, not with its box.
  row_->addSpacing(style()->pixelMetric(QStyle::PM_IndicatorWidth) +
                   style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing));
}

QBoxLayout* DialogView::currentRow() {
  // Controls added before any newRow call go into a row opened here.
  if (!row_) newRow();
  return row_;
}

QLabel* DialogView::addLabel(int id, const std::string& text) {
  auto* label = named(new QLabel(translated(text), this), id);
  label->setTextFormat(Qt::PlainText);
  currentRow()->addWidget(label);
  return label;
}

QLabel* DialogView::addStatusLine(int id) {
  auto* label = named(new QLabel(this), id);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse);
  // Stretch factor 1 gives the status line the row's spare width.
  currentRow()->addWidget(label, 1);
  return label;
}

QCheckBox* DialogView::addCheckBox(int id, const std::string& text) {
  auto* box = named(new QCheckBox(translated(text), this), id);
  currentRow()->addWidget(box);
  return box;
}

QLineEdit* DialogView::addLineEdit(int id) {
  auto* edit = named(new QLineEdit(this), id);
  // A floor of 48 average characters keeps the edit usable in a crowded row.
  edit->setMinimumWidth(fontMetrics().averageCharWidth() * 48);
  currentRow()->addWidget(edit, 1);
  return edit;
}

QPushButton* DialogView::addButton(int id, const std::string& text) {
  auto* button = named(new QPushButton(translated(text), this), id);
  // Enter in an edit belongs to OK, never to the button that had focus last.
  button->setAutoDefault(false);
  currentRow()->addWidget(button);
  return button;
}

QComboBox* DialogView::addComboBox(int id, const std::vector<std::string>& items) {
  auto* combo = named(new QComboBox(this), id);
  for (const std::string& item : items) combo->addItem(translated(item));
  currentRow()->addWidget(combo, 1);
  return combo;
}

void DialogView::placeControl(int id, QWidget* control) {
  named(control, id);
  currentRow()->addWidget(control, 1);
}

void DialogView::addStretch() { currentRow()->addStretch(1); }

void DialogView::addButtonRow(int helpId, const std::string& helpText, const std::string& okText) {
  newRow();
  // Without a Help id help_ stays null.
  if (helpId != 0) help_ = addButton(helpId, helpText);
  addStretch();
  // Added after the stretch, Cancel and then OK sit at the right end.
  QPushButton* cancel = addButton(kCancelId, "Cancel");
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  ok_ = addButton(kOkId, okText);
  // With every button's autoDefault off, Enter in an edit presses OK.
  ok_->setDefault(true);
}

void DialogView::bind(QCheckBox* box, bool& field, std::function<void()> changed) {
  showers_.push_back([box, &field] { box->setChecked(field); });
  // Running the shower before connecting means this first setChecked writes nothing back; later
  // shows are dropped by the showing_ guard.
  showers_.back()();
  connect(box, &QCheckBox::toggled, this, [this, &field, changed](bool on) {
    if (showing_) return;
    field = on;
    if (changed) changed();
  });
}

namespace {

// The property that holds an edit's typing limit.
constexpr char kTypingLimit[] = "ztTypingLimit";

// Sets `text`, first widening a typing limit to the text's own length, so
// that a longer stored value is not cut.
void setTextWithinLimit(QLineEdit* edit, const QString& text) {
  // An edit without the property keeps its own maxLength.
  const QVariant limit = edit->property(kTypingLimit);
  if (limit.isValid())
    edit->setMaxLength(std::max<int>(limit.toInt(), static_cast<int>(text.size())));
  edit->setText(text);
}

}  // namespace

void DialogView::limitTyping(QLineEdit* edit, int maxChars) {
  edit->setProperty(kTypingLimit, maxChars);
  // Applies the limit to the current text at once, so an edit that is already filled keeps its
  // whole text.
  setTextWithinLimit(edit, edit->text());
}

void DialogView::bind(QLineEdit* edit, std::string& field, std::function<void()> changed) {
  showers_.push_back([edit, &field] {
    // Comparing first leaves an unchanged text alone, which keeps its caret and selection.
    if (edit->text().toStdString() != field)
      setTextWithinLimit(edit, QString::fromStdString(field));
  });
  showers_.back()();
  connect(edit, &QLineEdit::textChanged, this, [this, &field, changed](const QString& text) {
    if (showing_) return;
    field = text.toStdString();
    if (changed) changed();
  });
}

void DialogView::bindSecret(QLineEdit* edit, std::string& field, std::function<void()> changed) {
  edit->setEchoMode(QLineEdit::Password);
  // The edit starts empty, so the stored secret never enters it.
  edit->clear();
  // Typed: false until the first key; the stored secret is kept till then.
  auto typed = std::make_shared<bool>(false);
  showers_.push_back([edit, &field, typed] {
    // After the first key the shower does nothing, so what was typed is never replaced by a
    // placeholder.
    if (*typed) return;
    edit->setPlaceholderText(field.empty() ? QString() : translated("(password stored)"));
  });
  showers_.back()();
  // textEdited fires only for user edits, not for clear or setText, so emptying the edit here does
  // not erase the field.
  connect(edit, &QLineEdit::textEdited, this,
          [this, edit, &field, changed, typed](const QString& text) {
            if (showing_) return;
            if (!*typed) {
              *typed = true;
              edit->setPlaceholderText(QString());
            }
            field = text.toStdString();
            if (changed) changed();
          });
}

void DialogView::bind(QComboBox* combo, int& field, std::function<void()> changed) {
  bindIndex(
      combo, [&field] { return field; }, [&field](int index) { field = index; },
      std::move(changed));
}

void DialogView::bindIndex(QComboBox* combo, std::function<int()> get, std::function<void(int)> set,
                           std::function<void()> changed) {
  showers_.push_back([combo, get] {
    const int field = get();
    // Out-of-range values show no item: with three items, 5 and -1 both give index -1.
    combo->setCurrentIndex(field >= 0 && field < combo->count() ? field : -1);
  });
  showers_.back()();
  connect(combo, &QComboBox::currentIndexChanged, this,
          [this, set = std::move(set), changed = std::move(changed)](int index) {
            if (showing_) return;
            set(index);
            if (changed) changed();
          });
}

namespace {

// The place of `field` in `values`, -1 when it is none of them.
template <typename T>
std::function<int()> positionIn(const T& field, const std::vector<T>& values) {
  // Both are captured by reference, so a values list the model later changes is searched afresh on
  // each show; values {"a","b","c"} with field "b" gives 1.
  return [&field, &values] {
    const auto it = std::find(values.begin(), values.end(), field);
    return it == values.end() ? -1 : static_cast<int>(it - values.begin());
  };
}

// Stores the value at a place of `values` in `field`; a place outside them
// leaves it.
template <typename T>
std::function<void(int)> storeAt(T& field, const std::vector<T>& values) {
  return [&field, &values](int index) {
    // The -1 of an emptied combo leaves the field as it was.
    if (index >= 0 && index < static_cast<int>(values.size())) field = values[index];
  };
}

}  // namespace

void DialogView::bind(QComboBox* combo, std::string& field, const std::vector<std::string>& values,
                      std::function<void()> changed) {
  bindIndex(combo, positionIn(field, values), storeAt(field, values), std::move(changed));
}

void DialogView::bind(QComboBox* combo, int& field, const std::vector<int>& values,
                      std::function<void()> changed) {
  bindIndex(combo, positionIn(field, values), storeAt(field, values), std::move(changed));
}

void DialogView::bind(QLineEdit* edit, int& field, std::function<void()> changed) {
  showers_.push_back([edit, &field] {
    // Compares the value typedNumber reads from the text rather than the text itself, so a text
    // with the same value is kept as typed.
    if (typedNumber(edit->text().toStdString()) != field)
      setTextWithinLimit(edit, QString::number(field));
  });
  showers_.back()();
  connect(edit, &QLineEdit::textChanged, this, [this, &field, changed](const QString& text) {
    if (showing_) return;
    field = typedNumber(text.toStdString());
    if (changed) changed();
  });
}

void DialogView::bind(QLineEdit* edit, NumberText& number, std::function<void()> changed) {
  showers_.push_back([edit, &number] {
    if (edit->text().toStdString() != number.text())
      setTextWithinLimit(edit, QString::fromStdString(number.text()));
  });
  showers_.back()();
  connect(edit, &QLineEdit::textChanged, this, [this, &number, changed](const QString& text) {
    if (showing_) return;
    // The NumberText takes the raw text, not a parsed number.
    number = text.toStdString();
    if (changed) changed();
  });
}

void DialogView::bind(QRadioButton* button, int& field, int value, std::function<void()> changed) {
  showers_.push_back([button, &field, value] { button->setChecked(field == value); });
  showers_.back()();
  // clicked, unlike toggled, comes only from the user, so a sibling button unchecking this one
  // writes nothing.
  connect(button, &QRadioButton::clicked, this, [this, &field, value, changed] {
    if (showing_) return;
    field = value;
    if (changed) changed();
  });
}

void DialogView::showFields() {
  showing_ = true;
  // Showers run in binding order.
  for (const auto& show : showers_) show();
  showing_ = false;
}

void insertAtCaret(QLineEdit* edit, const std::string& text) {
  // A null edit is ignored.
  if (!edit) return;
  edit->insert(QString::fromStdString(text));
  edit->setFocus();
}

}  // namespace zt::ui
