// The sort plug-in's dialog views driven offscreen, configure through the
// loaded plug-in on a real task, and the renders for review.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSettings>
#include <QTableWidget>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoSort/SortRulesView.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Base section name; the host config below also builds "ztopAutoSort_rule_0" from it.
constexpr char kSection[] = "ztopAutoSort";

using test::control;
using test::enabled;

// Sets masks, target and final; the other flags keep SortRule's defaults.
SortRule rule(std::vector<std::string> masks, std::string target, bool final = true) {
  SortRule r;
  r.masks = std::move(masks);
  r.target = std::move(target);
  r.final = final;
  return r;
}

// Realistic rules for the views and the renders.
SortSettings sampleRules() {
  // Rule 1 is non-final, rule 2 disabled and rule 3 reversed. deleteAfterRunning is on, so the
  // second check box starts enabled.
  SortSettings s;
  s.rules = {rule({"*.pdf", "*.PDF"}, "/srv/archive/documents/{year}/{filename}"),
             rule({"*/invoices/*"}, "/srv/accounts/invoices/{relativedir}/{filename}", false),
             rule({"*.jpg", "*.jpeg", "*.png"}, "/srv/media/pictures/{year}-{month}/{filename}"),
             rule({"*.tmp"}, "/srv/archive/other/{filename}")};
  s.rules[3].reversed = true;
  s.rules[2].disabled = true;
  s.deleteAfterRunning = true;
  return s;
}

class SortRulesViewTest : public ::testing::Test {
 protected:
  // Every view needs a QApplication; ensureApplication fails without a usable platform such as
  // offscreen.
  void SetUp() override {
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  }
  SettingsSection section() const { return SettingsSection(file_, kSection); }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

// Controls are found by numeric id through control and enabled, with 13001 as the rule table. With
// nothing selected, five buttons are off while OK and 13015 stay on. Selecting the last row turns
// four of them on and leaves 13003 off. Up then moves "*.tmp" to row 2, and the table selection
// follows it.
TEST_F(SortRulesViewTest, ListShowsRulesAndButtonsFollowTheSelection) {
  CSortRulesDlg model(section(), sampleRules(), port_, {});
  SortRulesView view(model, port_);
  EXPECT_EQ(view.objectName().toStdString(), "IDD_13000");
  auto* list = control<QTableWidget>(view, 13001);
  ASSERT_EQ(list->rowCount(), 4);
  EXPECT_EQ(list->item(0, 0)->text().toStdString(), "*.pdf;*.PDF");
  // Column 3 of the disabled rule reads "No"; column 2 of the reversed rule reads "Yes".
  EXPECT_EQ(list->item(2, 3)->text().toStdString(), "No");
  EXPECT_EQ(list->item(3, 2)->text().toStdString(), "Yes");
  // Every column at least as wide as its header.
  for (int c = 0; c < 4; ++c) {
    // sectionSizeHint is the header's preferred width, so no header caption is cut off.
    EXPECT_GE(list->columnWidth(c), list->horizontalHeader()->sectionSizeHint(c)) << c;
  }
  for (int id : {13004, 13006, 13005, 13002, 13003}) EXPECT_FALSE(enabled(view, id)) << id;
  EXPECT_TRUE(enabled(view, ui::kOkId));
  EXPECT_TRUE(enabled(view, 13015));

  list->selectRow(3);
  EXPECT_EQ(model.selected, 3);
  for (int id : {13004, 13006, 13005, 13002}) EXPECT_TRUE(enabled(view, id)) << id;
  EXPECT_FALSE(enabled(view, 13003));
  control<QPushButton>(view, 13002)->click();  // Up
  EXPECT_EQ(model.settings.rules[2].masksText(), "*.tmp");
  EXPECT_EQ(list->item(2, 0)->text().toStdString(), "*.tmp");
  EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 2);

  // The second check box follows the first.
  EXPECT_TRUE(enabled(view, 13018));
  // Checks the second box, then clears the first; the view must clear and disable the second box
  // and the model flag with it.
  control<QCheckBox>(view, 13018)->setChecked(true);
  control<QCheckBox>(view, 13014)->setChecked(false);
  EXPECT_FALSE(model.settings.evenIfNotMatched);
  EXPECT_FALSE(control<QCheckBox>(view, 13018)->isChecked());
  EXPECT_FALSE(enabled(view, 13018));
}

// From row 2 the search finds "INVOICES" in row 1's mask after wrapping, without regard to case;
// "nowhere" beeps once. Remove then asks once and, answered yes, drops one row.
TEST_F(SortRulesViewTest, SearchSelectsTheFoundRowAndRemoveAsks) {
  CSortRulesDlg model(section(), sampleRules(), port_, {});
  SortRulesView view(model, port_);
  auto* list = control<QTableWidget>(view, 13001);
  list->selectRow(2);
  control<QLineEdit>(view, 13024)->setText("INVOICES");
  control<QPushButton>(view, 13025)->click();
  EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 1);
  control<QLineEdit>(view, 13024)->setText("nowhere");
  control<QPushButton>(view, 13025)->click();
  EXPECT_EQ(port_.beeps, 1);

  port_.answers = {true};
  control<QPushButton>(view, 13005)->click();
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(port_.texts().back(), "Are you sure you want to remove this rule?");
}

TEST_F(SortRulesViewTest, DeleteAndEnterOnTheList) {
  int edits = 0;
  // The editor stub counts its calls and always cancels.
  CSortRulesDlg model(section(), sampleRules(), port_, [&](SortRule&) {
    ++edits;
    return false;
  });
  SortRulesView view(model, port_);
  auto* list = control<QTableWidget>(view, 13001);
  list->selectRow(1);
  QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
  // Return on the table opens the editor for the selected row instead of accepting the dialog.
  QApplication::sendEvent(list, &enter);
  EXPECT_EQ(edits, 1);
  EXPECT_FALSE(view.result() == QDialog::Accepted);
  port_.answers = {true};
  QKeyEvent del(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
  // Delete on the table removes the selected row after the same question, so row 1 then shows what
  // was row 2.
  QApplication::sendEvent(list, &del);
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(port_.texts(), std::vector<std::string>{"Are you sure you want to remove this rule?"});
  EXPECT_EQ(list->item(1, 0)->text().toStdString(), "*.jpg;*.jpeg;*.png");
}

TEST_F(SortRulesViewTest, NewOpensTheEditorAndItsOkAppends) {
  test::ScriptedDialogPort port;
  QWidget* owner = nullptr;
  // The callback builds a real editor view owned by the rules view and runs it modally, returning
  // true only when it is accepted.
  CSortRulesDlg model(section(), sampleRules(), port, [&](SortRule& r) {
    CSortRuleEditDlg editor(r, port);
    SortRuleEditView view(editor, port, owner);
    return ui::runDialog(view) == ui::DialogResult::Accepted;
  });
  SortRulesView view(model, port);
  // owner is set after the view exists and before the click that opens the editor.
  owner = &view;
  std::string seen;
  bool okBefore = true;
  // The zero-delay timer runs inside the editor's modal loop, when the editor is the active modal
  // widget, and drives it from there.
  QTimer::singleShot(0, [&] {
    QWidget* editor = QApplication::activeModalWidget();
    ASSERT_TRUE(editor);
    seen = editor->objectName().toStdString();
    // A new rule has no masks or target, so OK starts disabled.
    okBefore = enabled(*editor, ui::kOkId);
    control<QLineEdit>(*editor, 13007)->setText("*.csv");
    control<QLineEdit>(*editor, 13008)->setText("/srv/tables/{filename}");
    // The example label updates as soon as the fields change.
    EXPECT_EQ(control<QLabel>(*editor, 13019)->text().toStdString(),
              "Copy file.txt to file /srv/tables/file.txt");
    control<QPushButton>(*editor, ui::kOkId)->click();
  });
  // click returns only after the editor's modal loop has ended and the rule has been appended.
  control<QPushButton>(view, 13013)->click();
  EXPECT_EQ(seen, "IDD_13001");
  EXPECT_FALSE(okBefore);
  auto* list = control<QTableWidget>(view, 13001);
  ASSERT_EQ(list->rowCount(), 5);
  EXPECT_EQ(list->item(4, 0)->text().toStdString(), "*.csv");
  EXPECT_EQ(list->selectionModel()->selectedRows().front().row(), 4);
}

// Unchecking 13011 clears and disables 13027, as finalChanged does in the model. Clearing the
// masks disables OK. A mask without wildcards raises a question, and answering no leaves the
// dialog open and the rule unchanged.
TEST_F(SortRulesViewTest, EditorControlsReachTheModel) {
  SortRule r = rule({"*.txt"}, "/out/{filename}");
  r.deleteAfter = true;
  CSortRuleEditDlg model(r, port_);
  SortRuleEditView view(model, port_);
  EXPECT_EQ(control<QLineEdit>(view, 13007)->maxLength(), 1000);
  EXPECT_TRUE(control<QCheckBox>(view, 13027)->isChecked());
  control<QCheckBox>(view, 13011)->setChecked(false);
  EXPECT_FALSE(control<QCheckBox>(view, 13027)->isChecked());
  EXPECT_FALSE(enabled(view, 13027));
  control<QLineEdit>(view, 13007)->clear();
  EXPECT_FALSE(enabled(view, ui::kOkId));
  control<QLineEdit>(view, 13007)->setText("report");
  port_.answers = {false};
  control<QPushButton>(view, ui::kOkId)->click();
  EXPECT_EQ(view.result(), QDialog::Rejected);  // still open
  EXPECT_EQ(r.masksText(), "*.txt");
}

// The masks field takes at most 1000 typed characters, but a longer rule
// written by hand is shown whole and stays whole when one character of it
// is changed on the keyboard.
TEST_F(SortRulesViewTest, ALongStoredRuleStaysWholeWhenEdited) {
  std::vector<std::string> masks;
  // 300 masks from "*.e000" to "*.e299", well over 1800 characters once joined, which is past the
  // 1000-character limit.
  for (int i = 0; i < 300; ++i) masks.push_back(formatText("*.e%03d", i));
  SortRule r = rule(masks, "/out/{filename}");
  const std::string whole = r.masksText();
  ASSERT_GT(whole.size(), 1800u);
  CSortRuleEditDlg model(r, port_);
  SortRuleEditView view(model, port_);
  auto* edit = control<QLineEdit>(view, 13007);
  EXPECT_EQ(edit->text().toStdString(), whole);
  // End, Backspace and then "x" turn the last mask into "*.e29x", keeping the length unchanged.
  test::pressKey(edit, Qt::Key_End);
  test::pressKey(edit, Qt::Key_Backspace);
  test::typeKeys(edit, "x");
  // No longer than it was: typing on is refused.
  test::typeKeys(edit, "yz");
  EXPECT_EQ(edit->text().size(), static_cast<qsizetype>(whole.size()));
  // Every mask still has a wildcard and the target has {filename}, so OK closes without a
  // question.
  control<QPushButton>(view, ui::kOkId)->click();
  ASSERT_EQ(view.result(), QDialog::Accepted) << port_.texts().size();
  ASSERT_EQ(r.masks.size(), 300u);
  EXPECT_EQ(r.masks[298], "*.e298");
  EXPECT_EQ(r.masks[299], "*.e29x");

  // A short rule takes no more than the limit.
  SortRule fresh = rule({"*.txt"}, "/out/{filename}");
  CSortRuleEditDlg freshModel(fresh, port_);
  SortRuleEditView freshView(freshModel, port_);
  auto* freshEdit = control<QLineEdit>(freshView, 13007);
  test::pressKey(freshEdit, Qt::Key_End);
  // The 1101 characters typed after "*.txt" stop at 1000, both in the field and in the model.
  test::typeKeys(freshEdit, ";" + std::string(1100, 'a'));
  EXPECT_EQ(freshEdit->text().size(), 1000);
  EXPECT_EQ(freshModel.masksText.size(), 1000u);
}

TEST_F(SortRulesViewTest, TesterShowsTheExplanation) {
  const SortSettings s = sampleRules();
  CSortTestDlg model(s.rules);
  SortTestView view(model);
  EXPECT_EQ(control<QLineEdit>(view, 13020)->text().toStdString(), "/DummyDirectory/dummyfile.txt");
  control<QLineEdit>(view, 13020)->setText("/in/invoices/march.pdf");
  control<QPushButton>(view, ui::kOkId)->click();
  const std::string shown = control<QPlainTextEdit>(view, 13021)->toPlainText().toStdString();
  // The view must show exactly what explainRules returns for the same rules and path.
  EXPECT_EQ(shown, explainRules(s.rules, "/in/invoices/march.pdf"));
  EXPECT_NE(shown.find("\tChecking mask *.pdf: This mask matched the file"), std::string::npos);
  EXPECT_TRUE(control<QPlainTextEdit>(view, 13021)->isReadOnly());
}

TEST_F(SortRulesViewTest, SizeIsKeptForTheNextOpening) {
  // A store of this test's own: the views of other tests keep theirs too.
  QSettings::setPath(QSettings::IniFormat, QSettings::UserScope,
                     QString::fromStdString(dir_.file("config")));
  CSortRulesDlg model(section(), sampleRules(), port_, {});
  QSize kept;
  {
    // The first view is resized and destroyed at the end of the block; the second view must open
    // at that size.
    SortRulesView view(model, port_);
    view.show();
    // Both dimensions change, so keeping only one of them would fail the check.
    view.resize(view.width() + 137, view.height() + 61);
    // processEvents lets the resize take effect before the size is read.
    QApplication::processEvents();
    kept = view.size();
  }
  SortRulesView again(model, port_);
  EXPECT_EQ(again.size(), kept);
  // The store lands under the folder set with setPath, in the INI format chosen there.
  EXPECT_TRUE(fs::exists(dir_.file("config/zentorra/dialogs.ini")));
}

// configure on a loaded plug-in with a real task: only Next changes what the
// task does.
class SortConfigureTest : public ::testing::Test {
 protected:
  // Loads the plug-in through the harness. watch and out are folders in its installation, and
  // watch is created so file events can name it.
  void SetUp() override {
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    out_ = h_.installation().file("out");
    fs::create_directories(watch_);
  }
  void TearDown() override { ui::setMessageBoxHandlerForTesting({}); }
  // Host config with the monitored folder and one rule copying "*.txt" to out/text. It uses LF
  // line ends and has no delafter or disabled keys.
  std::string hostSections() const {
    return "[Zentorra]\ndirectoryToMonitor=" + watch_ + "\n[" + kSection +
           "_rule_0]\nmasks=*.txt\ntarget=" + out_ + "/text/{filename}\nfinal=1\nreversed=0\n";
  }
  // configure with the rule list driven by `drive`.
  int configure(std::function<void(QWidget&)> drive) {
    // Runs once configure has opened the modal rule list; configure blocks until that dialog
    // closes.
    QTimer::singleShot(0, [drive] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      EXPECT_EQ(dialog->objectName().toStdString(), "IDD_13000");
      drive(*dialog);
    });
    // Returns configure's result: the tests expect -1 after Cancel and 0 after Next.
    return h_.exports().configure(h_.instance(), h_.configPath().c_str(), kSection);
  }
  // Selects row 0 and clicks 13005, the Remove button in the tests above; its question goes to the
  // message-box handler.
  static void removeFirstRule(QWidget& dialog) {
    control<QTableWidget>(dialog, 13001)->selectRow(0);
    control<QPushButton>(dialog, 13005)->click();
  }

  test::PluginHarness h_{test::pluginPath("ztopAutoSort"), kSection};
  std::string watch_;
  std::string out_;
};

TEST_F(SortConfigureTest, CancelAfterRemoveLeavesTheTaskAsItWas) {
  ASSERT_EQ(h_.load({}, hostSections()), 0);
  const std::string before = test::readFile(h_.configPath());
  int asked = 0;
  // Answers yes and counts the questions; only the removal prompt may appear.
  ui::setMessageBoxHandlerForTesting(
      [&](const std::string&, const std::string&, ui::MessageIcon, ui::MessageButtons) {
        ++asked;
        return ui::MessageResult::Yes;
      });
  EXPECT_EQ(configure([](QWidget& d) {
              removeFirstRule(d);
              EXPECT_EQ(control<QTableWidget>(d, 13001)->rowCount(), 0);
              control<QPushButton>(d, ui::kCancelId)->click();
            }),
            -1);
  EXPECT_EQ(asked, 1);
  // Cancel leaves the file byte for byte as it was, though the only rule was removed in the
  // dialog.
  EXPECT_EQ(test::readFile(h_.configPath()), before);
  // The instance still sorts by the rule the cancelled dialog removed.
  const std::string file = watch_ + "/a.txt";
  test::writeFile(file, "a");
  EXPECT_EQ(h_.event(kEventFileNew, watch_, file), 0);
  EXPECT_TRUE(fs::exists(out_ + "/text/a.txt")) << h_.eventNotes();
}

TEST_F(SortConfigureTest, NextWritesTheRulesAndTheInstanceUsesThem) {
  ASSERT_EQ(h_.load({}, hostSections()), 0);
  EXPECT_EQ(configure([](QWidget& d) {
              // Checks 13014 and presses Next: the rule is written back with every key, and
              // deleteafterrunning=1.
              control<QCheckBox>(d, 13014)->setChecked(true);
              control<QPushButton>(d, ui::kOkId)->click();
            }),
            0);
  const std::string after = test::readFile(h_.configPath());
  EXPECT_NE(after.find("[ztopAutoSort_rule_0]\nmasks=*.txt\ntarget=" + out_ +
                       "/text/{filename}\nfinal=1\ndelafter=0\nreversed=0\ndisabled=0\n"),
            std::string::npos)
      << after;
  // evenifnotmatched stays 0 because only the first box was checked.
  EXPECT_NE(after.find("deleteafterrunning=1\nevenifnotmatched=0\n"), std::string::npos) << after;
  // The instance runs with what was written: the source goes once copied.
  const std::string file = watch_ + "/a.txt";
  test::writeFile(file, "a");
  EXPECT_EQ(h_.event(kEventFileNew, watch_, file), 0);
  EXPECT_TRUE(fs::exists(out_ + "/text/a.txt")) << h_.eventNotes();
  // The instance now runs with the written settings: a.txt is copied and then the source is
  // removed.
  EXPECT_FALSE(fs::exists(file)) << h_.eventNotes();
}

// <build tree>/dialog-renders/SortRules.png, SortRuleEditor.png and
// SortTestRules.png for review.
TEST(DialogRender, SortRules) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::ScriptedDialogPort port;
  // The config path does not exist; nothing is written because accept is never called.
  CSortRulesDlg model(SettingsSection("/nonexistent.config", kSection), sampleRules(), port, {});
  model.selected = 1;
  SortRulesView view(model, port);
  view.showRules();
  EXPECT_FALSE(test::renderForReview(view, "SortRules").empty());
}

TEST(DialogRender, SortRuleEditor) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::ScriptedDialogPort port;
  SortRule r = rule({"*.pdf", "*.PDF"}, "/srv/archive/documents/{year}/{filename}");
  r.deleteAfter = true;
  CSortRuleEditDlg model(r, port);
  SortRuleEditView view(model, port);
  EXPECT_FALSE(test::renderForReview(view, "SortRuleEditor").empty());
}

TEST(DialogRender, SortTestRules) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const SortSettings s = sampleRules();
  CSortTestDlg model(s.rules);
  model.fileName = "/srv/incoming/invoices/2026-03.pdf";
  SortTestView view(model);
  // The tester is run before rendering so the image shows an explanation.
  control<QPushButton>(view, ui::kOkId)->click();
  EXPECT_FALSE(test::renderForReview(view, "SortTestRules").empty());
}

}  // namespace
}  // namespace zt
