/*
 * Checks DialogView, the dialog built in code, on a live Qt application. It covers four things:
 * each control added with an id is found again by findControl with the expected class and text;
 * the button row's OK and Cancel behave as expected; insertAtCaret edits a line edit; and bind
 * ties controls to plain fields. Bindings are checked both ways: a user change writes the field
 * and runs the hook, while showFields brings field values back into the controls without running
 * it.
 */
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <string>
#include <vector>

#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"

namespace zt::ui {
namespace {

class DialogViewTest : public ::testing::Test {
 protected:
  // ensureApplication is false when no Qt platform can be used (canOpenDisplay) or when called off
  // the application's thread; every test builds widgets, so each one stops here first.
  void SetUp() override { ASSERT_TRUE(ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen"; }
};

TEST_F(DialogViewTest, ControlsCarryTheirIds) {
  // The id becomes the object name IDD_<id> and the caption the window title, as checked below.
  DialogView view(1000, "Automatically Copy Files");
  view.addCheckBox(1008, "Use dynamic naming for the target file");
  view.newIndentedRow();
  view.addLineEdit(1009);
  view.addButton(1010, "{Select}");
  view.newRow();
  view.addComboBox(1003, {"first", "second"});
  view.newRow();
  view.addLabel(1020, "A label");
  view.addStatusLine(1005);
  // Besides the help button under the given id, the row adds a Cancel button under kCancelId and
  // an OK button under kOkId with the given text; the test expects OK to be the default button.
  view.addButtonRow(1000, "Help", "&Next");

  EXPECT_EQ(view.objectName(), "IDD_1000");
  EXPECT_EQ(view.windowTitle(), "Automatically Copy Files");
  static const struct {
    int id;
    const char* type;
    const char* text;
  } kCases[] = {
      {1008, "QCheckBox", "Use dynamic naming for the target file"},
      {1009, "QLineEdit", ""},
      {1010, "QPushButton", "{Select}"},
      {1003, "QComboBox", ""},
      {1020, "QLabel", "A label"},
      {1005, "QLabel", ""},
      {1000, "QPushButton", "Help"},
      {kCancelId, "QPushButton", "Cancel"},
      {kOkId, "QPushButton", "&Next"},
  };
  // The lookup asks only for QWidget, so comparing the class name catches a control of the wrong
  // kind; the status line is expected as an empty QLabel.
  for (const auto& c : kCases) {
    QWidget* w = findControl<QWidget>(view, c.id);
    ASSERT_NE(w, nullptr) << c.id;
    EXPECT_STREQ(w->metaObject()->className(), c.type) << c.id;
    if (auto* b = qobject_cast<QAbstractButton*>(w)) {
      EXPECT_EQ(b->text(), c.text) << c.id;
    }
    if (auto* l = qobject_cast<QLabel*>(w)) {
      EXPECT_EQ(l->text(), c.text) << c.id;
      // Status lines carry file names: never read as markup.
      EXPECT_EQ(l->textFormat(), Qt::PlainText) << c.id;
    }
  }
  EXPECT_EQ(findControl<QComboBox>(view, 1003)->count(), 2);
  EXPECT_EQ(view.okButton(), findControl<QPushButton>(view, kOkId));
  EXPECT_EQ(view.helpButton(), findControl<QPushButton>(view, 1000));
  EXPECT_TRUE(view.okButton()->isDefault());
}

TEST_F(DialogViewTest, CancelRejectsButOkLeavesTheDecisionToTheModel) {
  // OK only emits clicked and leaves the dialog shown with its unset result (Rejected), so the
  // model decides whether to accept. Cancel hides the dialog as Rejected and counts no OK click.
  static const struct {
    int id;
    int clicks;
    bool visibleAfter;
    int result;
  } kCases[] = {
      {kOkId, 1, true, QDialog::Rejected},
      {kCancelId, 0, false, QDialog::Rejected},
  };
  for (const auto& c : kCases) {
    DialogView view(7, "caption");
    // A help id of 0 with empty text adds no help button, so nothing answers to id 0.
    view.addButtonRow(0, "", "OK");
    EXPECT_EQ(view.helpButton(), nullptr);
    EXPECT_EQ(findControl<QPushButton>(view, 0), nullptr);
    int okClicks = 0;
    QObject::connect(view.okButton(), &QPushButton::clicked, [&okClicks] { ++okClicks; });
    // Shown first so that isVisible tells whether the click closed the dialog.
    view.show();
    findControl<QPushButton>(view, c.id)->click();
    EXPECT_EQ(okClicks, c.clicks) << c.id;
    EXPECT_EQ(view.isVisible(), c.visibleAfter) << c.id;
    EXPECT_EQ(view.result(), c.result) << c.id;
  }
}

TEST_F(DialogViewTest, InsertAtCaretReplacesTheSelection) {
  static const struct {
    const char* text;
    int start;
    int length;  // 0: only the caret at start
    const char* insert;
    const char* result;
    // Each case sets either a selection (length above 0) or only the caret, then inserts. For
    // example, "/t/x.txt" with the "x" at 3 selected becomes "/t/{filetitle}.txt", and the caret
    // lands after the 11 inserted characters, at 14.
    int caretAfter;
  } kCases[] = {
      {"", 0, 0, "{filename}", "{filename}", 10},
      {"/t/", 3, 0, "{filename}", "/t/{filename}", 13},
      {"/t/x.txt", 3, 1, "{filetitle}", "/t/{filetitle}.txt", 14},
      {"/t/x", 0, 0, "{drive}", "{drive}/t/x", 7},
      {"/\xc3\xa4/", 3, 0, "{year}", "/\xc3\xa4/{year}", 9},
  };
  for (const auto& c : kCases) {
    QLineEdit edit;
    // Start, length and caretAfter are QLineEdit positions in the text as fromUtf8 reads it.
    edit.setText(QString::fromUtf8(c.text));
    if (c.length > 0) {
      edit.setSelection(c.start, c.length);
    } else {
      edit.setCursorPosition(c.start);
    }
    insertAtCaret(&edit, c.insert);
    EXPECT_EQ(edit.text().toStdString(), c.result) << c.text;
    EXPECT_EQ(edit.cursorPosition(), c.caretAfter) << c.text;
  }
}

// Bound controls show their fields, write the user's changes into them and
// run the change hook for those only; showFields brings the model's own
// changes back without running it and keeps an edit's caret.
TEST_F(DialogViewTest, FieldBindings) {
  struct {
    bool on = true;
    std::string text = "/t/x";
    int index = 1;
  } fields;
  int hooks = 0;
  DialogView view(5, "Bound");
  QCheckBox* box = view.addCheckBox(10, "On");
  QLineEdit* edit = view.addLineEdit(11);
  QComboBox* combo = view.addComboBox(12, {"a", "b", "c"});
  const auto hook = [&] { ++hooks; };
  view.bind(box, fields.on, hook);
  view.bind(edit, fields.text, hook);
  view.bind(combo, fields.index, hook);
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(edit->text().toStdString(), "/t/x");
  EXPECT_EQ(combo->currentIndex(), 1);
  EXPECT_EQ(hooks, 0);

  // All three come as user edits, so each writes its field and runs the hook once, bringing hooks
  // to 3.
  box->click();
  edit->insert("y");
  combo->setCurrentIndex(2);
  EXPECT_FALSE(fields.on);
  EXPECT_EQ(fields.text, "/t/xy");
  EXPECT_EQ(fields.index, 2);
  EXPECT_EQ(hooks, 3);

  // The edit still holds the field's text, so showFields must leave it, and with it this caret,
  // alone.
  edit->setCursorPosition(2);
  fields.on = true;
  fields.index = 7;  // outside the list: no item, the field stays
  view.showFields();
  EXPECT_TRUE(box->isChecked());
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(fields.index, 7);
  EXPECT_EQ(edit->cursorPosition(), 2);
  // Only now does the field differ from the edit, so showFields replaces the text; the hook count
  // stays 3 because model-side changes never run it.
  fields.text = "/new";
  view.showFields();
  EXPECT_EQ(edit->text().toStdString(), "/new");
  EXPECT_EQ(fields.text, "/new");
  EXPECT_EQ(hooks, 3);
}

// A number in an edit: the field takes what the typing reads as, and the
// edit keeps what was typed while it reads as the field; a number text also
// keeps the typing for the model. Radio buttons choose a field's value.
// An enumeration shows as the item of its value's index, and a choice
// writes that item's value.
TEST_F(DialogViewTest, EnumBinding) {
  enum class Kind { kNone, kSome, kAll };
  Kind kind = Kind::kAll;
  int hooks = 0;
  DialogView view(5, "Bound");
  QComboBox* combo = view.addComboBox(10, {"none", "some", "all"});
  // The combo index is the enumerator's underlying value: kAll is 2, so item 2 shows, and choosing
  // item 1 writes kSome.
  view.bind(combo, kind, [&] { ++hooks; });
  EXPECT_EQ(combo->currentIndex(), 2);
  combo->setCurrentIndex(1);
  EXPECT_EQ(kind, Kind::kSome);
  EXPECT_EQ(hooks, 1);
  // A value with no item shows no current item (-1), runs no hook and, as with ints, is not
  // written back.
  kind = static_cast<Kind>(7);
  view.showFields();
  EXPECT_EQ(combo->currentIndex(), -1);
  EXPECT_EQ(hooks, 1);
}

TEST_F(DialogViewTest, NumberAndChoiceBindings) {
  struct {
    int minutes = 30;
    int limit = 100;
    int order = 0;
    std::string format = "PNG";
    int retries = 25;
  } fields;
  // The edit bound to limitText keeps the typing for blank checks, while limitText writes the
  // parsed value into fields.limit.
  NumberText limitText(fields.limit);
  int hooks = 0;
  DialogView view(5, "Bound");
  QLineEdit* minutes = view.addLineEdit(10);
  QLineEdit* limit = view.addLineEdit(11);
  auto* first = view.addControl<QRadioButton>(12);
  auto* second = view.addControl<QRadioButton>(13);
  QComboBox* format = view.addComboBox(14, {"JPG", "PNG", "original"});
  QComboBox* retries = view.addComboBox(15, {"once", "5", "25"});
  const auto hook = [&] { ++hooks; };
  view.bind(minutes, fields.minutes, hook);
  view.bind(limit, limitText, hook);
  // Each radio is bound with the value it writes: first writes 0 and second writes 1, and the one
  // whose value equals the field is checked.
  view.bind(first, fields.order, 0, hook);
  view.bind(second, fields.order, 1, hook);
  const std::vector<std::string> formats = {"JPG", "PNG", "ORIG"};
  // The labels are only shown; formats gives each index's value, so "PNG" selects index 1, and a
  // value may differ from its label (ORIG for "original").
  view.bind(format, fields.format, formats, hook);
  const std::vector<int> counts = {1, 5, 25};
  // 25 is at index 2 of counts, so the third item shows.
  view.bind(retries, fields.retries, counts, hook);
  EXPECT_EQ(format->currentIndex(), 1);
  EXPECT_EQ(retries->currentIndex(), 2);
  EXPECT_EQ(minutes->text(), "30");
  EXPECT_EQ(limit->text(), "100");
  EXPECT_TRUE(first->isChecked());
  EXPECT_FALSE(second->isChecked());

  static const struct {
    const char* typed;
    int value;
    bool blank;
  } kCases[] = {
      {"45", 45, false}, {" 7 ", 7, false}, {"12abc", 12, false},
      {"abc", 0, false}, {"", 0, true},     {" \t", 0, true},
  };
  // Each typing goes to both edits. As typedNumber reads it, "12abc" gives 12 and "abc" 0, and
  // only whitespace counts as blank. showFields leaves each typed text because it already reads as
  // the field's value.
  for (const auto& c : kCases) {
    minutes->setText(c.typed);
    limit->setText(c.typed);
    view.showFields();
    EXPECT_EQ(fields.minutes, c.value) << c.typed;
    EXPECT_EQ(fields.limit, c.value) << c.typed;
    EXPECT_EQ(limitText.blank(), c.blank) << c.typed;
    EXPECT_EQ(limitText.text(), c.typed);
    EXPECT_EQ(minutes->text().toStdString(), c.typed);
    EXPECT_EQ(limit->text().toStdString(), c.typed);
  }
  // Both are model-side changes: the int field is shown as its digits, and assigning to limitText
  // sets its text and fields.limit together.
  fields.minutes = 9;
  limitText = "250";
  view.showFields();
  EXPECT_EQ(minutes->text(), "9");
  EXPECT_EQ(limit->text(), "250");
  EXPECT_EQ(fields.limit, 250);

  // Reset so that only the radio and combo choices below are counted.
  hooks = 0;
  // Writing 1 also unchecks first, so the two buttons act as one choice.
  second->click();
  EXPECT_EQ(fields.order, 1);
  EXPECT_FALSE(first->isChecked());
  first->click();
  EXPECT_EQ(fields.order, 0);
  EXPECT_EQ(hooks, 2);
  // showFields checks the radio matching the field and, like other model changes, runs no hook.
  fields.order = 1;
  view.showFields();
  EXPECT_TRUE(second->isChecked());
  EXPECT_FALSE(first->isChecked());
  EXPECT_EQ(hooks, 2);

  format->setCurrentIndex(2);
  EXPECT_EQ(fields.format, "ORIG");
  fields.format = "TIFF";  // no item has it: none shown, the field stays
  view.showFields();
  EXPECT_EQ(format->currentIndex(), -1);
  EXPECT_EQ(fields.format, "TIFF");
  EXPECT_EQ(hooks, 3);

  // Index 1 of counts writes 5. Then 7, which is not in counts, shows no item and stays in the
  // field, leaving hooks at 4 from the two combo choices.
  retries->setCurrentIndex(1);
  EXPECT_EQ(fields.retries, 5);
  fields.retries = 7;
  view.showFields();
  EXPECT_EQ(retries->currentIndex(), -1);
  EXPECT_EQ(fields.retries, 7);
  EXPECT_EQ(hooks, 4);
}

}  // namespace
}  // namespace zt::ui
