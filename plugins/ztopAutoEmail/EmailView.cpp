/*
 * Builds the Qt forms of the e-mail dialog and its combining dialog, and ties each control to a
 * field of its model. Checkboxes that other controls depend on call refresh, which applies the
 * model's enabled states. The e-mail view opens the combining view on a separate CCombineDlg and
 * takes its fields back only on OK. Next closes the dialog only when the model accepts.
 * runEmailDialog wires the port, model and view together and starts the mail service check once
 * the dialog is showing.
 */
#include "plugins/ztopAutoEmail/EmailView.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QIntValidator>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>

#include "platform/ui/Menu.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/UiDialogPort.h"
#include "plugins/ztopAutoEmail/HyperLinkStatic.h"

namespace zt {
namespace {

constexpr char kCaption[] = "Send an email";
constexpr char kCombineCaption[] = "Combine Emails";

// The edit keeps a reference to `field`, which must outlive it. Its height fits `lines` lines plus
// 12 px; for example, 3 lines of 16 px give 60 px.
QPlainTextEdit* multiLine(ui::DialogView& view, int id, int lines, std::string& field) {
  auto* edit = view.addControl<QPlainTextEdit>(id);
  edit->setFixedHeight(edit->fontMetrics().lineSpacing() * lines + 12);
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 48);
  edit->setTabChangesFocus(true);
  // Filling the edit before connecting means loading the text does not write it back.
  edit->setPlainText(QString::fromStdString(field));
  QObject::connect(edit, &QPlainTextEdit::textChanged, edit, [edit, &field] {
    // The model keeps the line breaks as the file's CR LF.
    field = edit->toPlainText().replace("\n", "\r\n").toStdString();
  });
  return edit;
}

// A field of either width; what is typed is an int, as the validator takes.
template <class Number>
QLineEdit* numberEdit(ui::DialogView& view, int id, Number& field,
                      std::function<void()> changed = {}) {
  QLineEdit* edit = view.addLineEdit(id);
  edit->setValidator(new QIntValidator(edit));
  edit->setMinimumWidth(edit->fontMetrics().averageCharWidth() * 8);
  edit->setMaximumWidth(edit->fontMetrics().averageCharWidth() * 10);
  edit->setText(QString::number(field));
  QObject::connect(edit, &QLineEdit::textChanged, edit, [&field, changed](const QString& text) {
    // An empty field, or a lone "-" while typing, reads as 0. For a 64-bit field the value still
    // stays within int's range.
    field = text.toInt();
    if (changed) changed();
  });
  return edit;
}

QLabel* labelFor(ui::DialogView& view, const std::string& text, QWidget* buddy = nullptr) {
  QLabel* label = view.addLabel(0, text);
  if (buddy) label->setBuddy(buddy);
  return label;
}

// A note beside a field, in the dialog's own words.
QLabel* note(ui::DialogView& view, const std::string& text) {
  QLabel* label = view.addLabel(0, text);
  label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  return label;
}

}  // namespace

// --- dialog 8003 ----------------------------------------------------------------

CombineView::CombineView(CCombineDlg& model, DialogPort& port)
    : ui::DialogView(CCombineDlg::kDialogId, kCombineCaption), model_(model) {
  // The lambdas below hold references into the model, so the model must outlive the view.
  CombineFields& f = model_.fields;
  QCheckBox* enabled = addCheckBox(8025, "Combine All Emails that are sent within....");
  QLineEdit* period = addLineEdit(8026);
  period->setMinimumWidth(period->fontMetrics().averageCharWidth() * 8);
  period->setMaximumWidth(period->fontMetrics().averageCharWidth() * 10);
  period->setText(QString::number(f.period));
  // Any text that toInt cannot read stores 0.
  connect(period, &QLineEdit::textChanged, this,
          [&f](const QString& text) { f.period = text.toInt(); });
  QComboBox* unit = addComboBox(8027, CCombineDlg::units());
  newIndentedRow();
  QCheckBox* variable = addCheckBox(8021, "Combining emails reset the delay period");
  newIndentedRow();
  QCheckBox* perDirectory = addCheckBox(8022, "Combine emails separately for each directory");
  newIndentedRow();
  QLabel* maxLabel = addLabel(0, "Do not combine more than X emails (0 for no maximum)");
  QLineEdit* maximum = numberEdit(*this, 8030, f.maximum);
  addStretch();
  newRow();
  QLabel* midLabel = addLabel(0, "Use the following text between combined emails");
  newRow();
  QLineEdit* mid = addLineEdit(8029);
  newRow();
  QLabel* preLabel = addLabel(0, "Use the following text as the Intro for a combined email");
  newRow();
  QPlainTextEdit* pre = multiLine(*this, 8023, 3, f.preMsg);
  newRow();
  QLabel* postLabel = addLabel(0, "Append the following text after the combined email");
  newRow();
  QPlainTextEdit* post = multiLine(*this, 8024, 3, f.postMsg);
  addButtonRow(8005, "Help", "OK");
  // These are every control but the checkbox itself, enabled or disabled together by refresh.
  details_ = {period,   unit, variable, perDirectory, maxLabel,  maximum,
              midLabel, mid,  preLabel, pre,          postLabel, post};
  // Toggling the checkbox re-runs refresh, so the details follow it at once. The last call in the
  // constructor matches them to the stored state before the dialog shows.
  bind(enabled, f.enabled, [this] { refresh(); });
  bind(unit, f.unit);
  bind(variable, f.variablePeriod);
  bind(perDirectory, f.perDirectory);
  bind(mid, f.midMsg);
  connectHelpButton(helpButton(), port, "ztopAutoEmail.html");
  connect(okButton(), &QPushButton::clicked, this, &QDialog::accept);
  refresh();
}

void CombineView::refresh() {
  for (QWidget* w : details_) w->setEnabled(model_.detailsEnabled());
}

// --- dialog 8002 ----------------------------------------------------------------

EmailView::EmailView(CEmailDlg& model, DialogPort& port)
    : ui::DialogView(CEmailDlg::kDialogId, kCaption), model_(model), port_(port) {
  QLabel* toLabel = labelFor(*this, "Send email &To");
  newRow();
  QPlainTextEdit* to = multiLine(*this, 8004, 3, model_.settings.email);
  toLabel->setBuddy(to);
  note(*this,
       "One recipient a line:\nTO:name@example.com\nCC:name@example.com\n"
       "BCC:name@example.com\n@/path/of/a/list.txt for the addresses in a file");
  newRow();
  QLabel* fromLabel = labelFor(*this, "&From address (blank for default)");
  QLineEdit* from = addLineEdit(8016);
  fromLabel->setBuddy(from);
  newRow();
  QLabel* subjectLabel = labelFor(*this, "Use this &Subject");
  subject_ = addLineEdit(8007);
  subjectLabel->setBuddy(subject_);
  newRow();
  QLabel* bodyLabel = labelFor(*this, "Enter the message &Body");
  newRow();
  body_ = multiLine(*this, 8006, 6, model_.settings.body);
  bodyLabel->setBuddy(body_);
  note(*this,
       "$FN$ the file's name\n$FP$ its folder\n$COMP$ this computer\n$DT$ the date\n"
       "$TM$ the time\n$RS$ the event");
  newRow();
  QPushButton* insert = addButton(8019, "I&nsert Variable");
  QPushButton* more = addButton(8009, "Additional &Variables");
  addStretch();
  newRow();
  QCheckBox* receipt = addCheckBox(8031, "Request Read Receipt");
  addStretch();
  newRow();
  QCheckBox* attach = addCheckBox(8008, "&Attach the file (new and changed files only)");
  addStretch();
  newIndentedRow();
  remove_ = addCheckBox(8011, "Remove the file after sending the message");
  addStretch();
  newIndentedRow();
  sizeLimit_ = addCheckBox(8014, "Only attach files smaller than...");
  kilobytes_ = numberEdit(*this, 8015, model_.settings.sizeLimit);
  addLabel(0, "kilobytes");
  addStretch();
  newRow();
  addLabel(0, "Message Encoding");
  QComboBox* encoding = addComboBox(8020, CEmailDlg::encodings());
  QPushButton* combine = addButton(8024, "Combine Emails");
  newRow();
  auto* holder = addControl<QWidget>(0);
  auto* holderRow = new QHBoxLayout(holder);
  holderRow->setContentsMargins(0, 0, 0, 0);
  // The holder row's stretch keeps the link near its own width, so only around its text is
  // clickable rather than the whole row.
  link_ = new CHyperLinkStatic("See help for information about sending HTML messages.", holder);
  link_->setObjectName(ui::controlName(8018));
  link_->setTarget(CEmailDlg::htmlHelpTarget());
  holderRow->addWidget(link_);
  holderRow->addStretch(1);
  // The dialog's accept button reads "Next"; okButton below refers to it.
  addButtonRow(8005, "&Help", "Next");

  bind(from, model_.settings.emailFrom);
  bind(subject_, model_.settings.subject);
  bind(receipt, model_.settings.readReceipt);
  // The attach and size-limit checkboxes re-run refresh, because the remove checkbox and the limit
  // fields depend on them.
  bind(attach, model_.settings.attach, [this] { refresh(); });
  bind(remove_, model_.settings.remove);
  bind(sizeLimit_, model_.settings.sizeLimitEnabled, [this] { refresh(); });
  bind(encoding, model_.settings.encodingMethod);

  // The body takes the variables until the subject has had the focus.
  lastEdit_ = body_;
  // Focus changes are watched application-wide, but only the subject or the body is kept. Pressing
  // Insert Variable takes the focus itself, so this keeps it from losing the target.
  connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
    if (now == subject_ || now == body_) lastEdit_ = now;
  });
  // Each handler swallows exceptions, so a failing action leaves the dialog open.
  connect(insert, &QPushButton::clicked, this, [this] {
    try {
      const ui::MenuChoice choice =
          ui::popupMenuAtCursor(CEmailDlg::variableMenu(), this, -10, -10);
      // A choice with id 0 means nothing was chosen.
      if (choice.id != 0) insertVariable(choice.text);
    } catch (...) {
    }
  });
  connect(more, &QPushButton::clicked, this, [this] {
    try {
      model_.additionalVariables();
    } catch (...) {
    }
  });
  connect(combine, &QPushButton::clicked, this, [this] {
    try {
      // The combining dialog edits its own model. settings.combine takes that model's fields only
      // on OK, so Cancel leaves them as they were.
      CCombineDlg combineModel(model_.settings.combine, port_);
      CombineView view(combineModel, port_);
      if (ui::runDialog(view) == ui::DialogResult::Accepted)
        model_.settings.combine = combineModel.fields;
    } catch (...) {
    }
  });
  connectHelpButton(helpButton(), port_, "ztopAutoEmail.html");
  connect(okButton(), &QPushButton::clicked, this, [this] {
    try {
      // Next closes the dialog only when the model's accept succeeds; otherwise the dialog stays
      // open.
      if (model_.accept()) accept();
    } catch (...) {
    }
  });
  refresh();
  // The recipients first, the caret at their start.
  to->setFocus();
  to->moveCursor(QTextCursor::Start);
}

void EmailView::insertVariable(const std::string& itemText) {
  // The text inserted is what the model gives for the menu item's text, not the item text itself.
  const QString variable = QString::fromStdString(CEmailDlg::insertedText(itemText));
  if (lastEdit_ == subject_) {
    // Both insert calls replace any selection, and focus returns to the edit so typing continues
    // after the variable.
    subject_->insert(variable);
    subject_->setFocus();
  } else {
    body_->insertPlainText(variable);
    body_->ensureCursorVisible();
    body_->setFocus();
  }
}

void EmailView::refresh() {
  // The model decides each state; this method only applies them.
  remove_->setEnabled(model_.removeEnabled());
  sizeLimit_->setEnabled(model_.sizeLimitCheckEnabled());
  kilobytes_->setEnabled(model_.sizeLimitEnabledField());
}

int runEmailDialog(const std::string& file, const std::string& section) {
  // Returns -1 when no application can be had, before any model is built.
  if (!ui::ensureApplication()) return -1;
  UiDialogPort port(kCaption);
  CEmailDlg model(DialogSettings(file, section), port);
  EmailView view(model, port);
  // The port gets the view as its owner only once the view exists, though the model already holds
  // the port.
  port.setOwner(&view);
  CPostManServiceCheck check(port);
  // Once the dialog shows; it stays usable whatever the check finds.
  QTimer::singleShot(0, &view, [&check] {
    try {
      check.run();
    } catch (...) {
    }
  });
  return ui::runDialog(view) == ui::DialogResult::Accepted ? 0 : -1;
}

}  // namespace zt
