/*
 * Tests the folder-size configuration dialog, both its model CFolderSizeDlg on its own and that
 * model behind the Qt views FolderSizeView and EmailBodyView. Each test opens a model on one
 * section of a task file in a fresh temporary folder. A scripted port answers questions, supplies
 * folder and tag choices and records what was shown. Model tests set settings fields and call
 * update, okEnabled, accept or browseTarget; view tests find controls by numeric id, click or edit
 * them, then check the model and the stored file.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QTimer>
#include <string>

#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopFolderSize/FolderSizeDlg.h"
#include "plugins/ztopFolderSize/FolderSizeInstance.h"
#include "plugins/ztopFolderSize/FolderSizeView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// The section every test reads and writes, also handed to runFolderSizeDialog.
constexpr char kSection[] = "ztopFolderSize";

// Each test gets its own temporary folder, so task.config starts absent and model() yields the
// defaults unless a test writes the file first.
class FolderSizeDlgTest : public ::testing::Test {
 protected:
  SettingsSection section() const { return SettingsSection(file_, kSection); }
  // A model on the stored settings (the defaults when there are none).
  CFolderSizeDlg model() { return CFolderSizeDlg(section(), port_); }
  std::string stored(const std::string& key) const { return section().text(key, "<none>"); }

  // Declared before file_, which is initialised from it; reordering these members would read dir_
  // before it exists.
  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  // Scripted answers (answers, folders, tags) are consumed by the model; shown and browseStarts
  // record what it asked.
  test::ScriptedDialogPort port_;
};

// A condition without a target unticks and disables deletion; the example
// target comes in only when the move box is ticked on an empty target.
TEST_F(FolderSizeDlgTest, EnablingFollowsTheConditionAndTheBoxes) {
  CFolderSizeDlg dlg = model();
  dlg.settings.deleteFiles = true;
  // Conditions 0 to 2 have a target, so a ticked deletion box stays ticked and enabled.
  for (int condition : {0, 1, 2}) {
    dlg.settings.evtToReact = condition;
    dlg.update(true);
    EXPECT_TRUE(dlg.settings.deleteFiles) << condition;
    EXPECT_TRUE(dlg.deleteBoxEnabled()) << condition;
  }
  for (int condition : {3, 4, 5}) {
    // Resetting to condition 0 and re-ticking before each switch makes every one of 3, 4 and 5
    // start from deletion on.
    dlg.settings.evtToReact = 0;
    dlg.settings.deleteFiles = true;
    dlg.settings.evtToReact = condition;
    dlg.update(true);
    EXPECT_FALSE(dlg.settings.deleteFiles) << condition;
    EXPECT_FALSE(dlg.deleteBoxEnabled()) << condition;
    EXPECT_EQ(dlg.goalLine(), "Delete or move files not available");
  }
  dlg.settings.evtToReact = 0;
  dlg.settings.deleteFiles = true;
  dlg.settings.deleteFilesMoveInstead = true;
  // With update(false) an empty target is left alone; only update(true) fills in the example.
  dlg.update(false);
  EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, "");
  dlg.update(true);
  EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, "/SomeBackupDirectory/{originalfull}");
  // The preview runs a sample path through the target: {originalfull} becomes the whole original
  // path, /Monitor/subdir/sub/file.txt.
  EXPECT_EQ(dlg.previewLine(),
            "Move /Monitor/subdir/sub/file.txt to file "
            "/SomeBackupDirectory/Monitor/subdir/sub/file.txt");
  // Cleared by typing: stays empty, and OK is off.
  dlg.settings.deleteFilesMoveTarget = "";
  // An empty target typed by the user is not refilled, and a move without a target blocks OK.
  dlg.update(false);
  EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, "");
  EXPECT_FALSE(dlg.okEnabled());
  // Order 1, pattern by pattern, turns off the modified-date choice.
  dlg.settings.deleteFilesOrder = 1;
  EXPECT_FALSE(dlg.modifiedDateEnabled());
  // The goal line reads the typed value, so it follows dlg.value for condition 0.
  dlg.value = "250";
  EXPECT_EQ(dlg.goalLine(), "Delete or move files until there are at most 250 files");
}

TEST_F(FolderSizeDlgTest, OkNeedsAValueAnActionAndWhatItNeeds) {
  // OK needs a non-blank value and at least one of alert or removal; an alert needs an address
  // with a '.' somewhere after its '@' and a subject; removal needs non-blank patterns and, when
  // moving, a target.
  static const struct {
    const char* value;
    bool alert;
    const char* to;
    const char* subject;
    bool remove;
    const char* patterns;
    bool move;
    const char* target;
    bool ok;
  } kCases[] = {
      {"100", true, "a@b.c", "s", false, "", false, "", true},
      {"", true, "a@b.c", "s", false, "", false, "", false},
      {"  ", true, "a@b.c", "s", false, "", false, "", false},
      {"100", false, "", "", false, "", false, "", false},  // neither box
      {"100", true, "ab.c", "s", false, "", false, "", false},
      {"100", true, "a@bc", "s", false, "", false, "", false},
      {"100", true, ".a@bc", "s", false, "", false, "", false},  // the '.' must follow the first
      {"100", true, "a@b.c", "", false, "", false, "", false},
      {"100", false, "", "", true, "*.log", false, "", true},
      {"100", false, "", "", true, "  ", false, "", false},
      {"100", false, "", "", true, "*.log", true, "", false},
      {"100", false, "", "", true, "*.log", true, "/keep/{filename}", true},
  };
  // A fresh model per row keeps rows from sharing state.
  for (const auto& c : kCases) {
    CFolderSizeDlg dlg = model();
    dlg.settings.evtToReact = 0;
    dlg.value = c.value;
    dlg.settings.emailAlert = c.alert;
    dlg.settings.emailAlertTo = c.to;
    dlg.settings.emailAlertSubject = c.subject;
    dlg.settings.deleteFiles = c.remove;
    dlg.settings.deleteFilesPatterns = c.patterns;
    dlg.settings.deleteFilesMoveInstead = c.move;
    dlg.settings.deleteFilesMoveTarget = c.target;
    EXPECT_EQ(dlg.okEnabled(), c.ok)
        << c.value << "|" << c.to << "|" << c.patterns << "|" << c.target;
  }
}

// A target without {filename} or {filetitle} is asked about; No keeps the
// dialog open and writes nothing. OK writes every control.
TEST_F(FolderSizeDlgTest, OkAsksAboutATargetWithoutANameAndWritesTheSection) {
  CFolderSizeDlg dlg = model();
  dlg.settings.evtToReact = 1;
  dlg.value = "2048";
  dlg.settings.emailAlert = false;
  dlg.settings.deleteFiles = true;
  dlg.settings.deleteFilesPatterns = "*.tmp;*.old";
  dlg.settings.deleteFilesOrder = 1;
  dlg.settings.deleteFilesMoveInstead = true;
  dlg.settings.deleteFilesMoveTarget = "/keep/all.txt";
  // The one scripted answer is No to the question about a target without a name tag.
  port_.answers = {false};
  // Refused: nothing is written and exactly one question was shown.
  EXPECT_FALSE(dlg.accept());
  EXPECT_EQ(stored("evtToReact"), "<none>");
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_TRUE(port_.shown[0].question);
  // The tags match without regard to case, so no second question appears.
  dlg.settings.deleteFilesMoveTarget = "/keep/{FileTitle}.txt";  // the tags without case
  EXPECT_TRUE(dlg.accept());
  EXPECT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(stored("evtToReact"), "1");
  EXPECT_EQ(stored("valueForXXX"), "2048");
  // Patterns are stored with "@$@" between them, while the model keeps its ";" form.
  EXPECT_EQ(stored("deleteFilesPatterns"), "*.tmp@$@*.old");
  EXPECT_EQ(stored("deleteFilesOrder"), "1");
  EXPECT_EQ(stored("deleteFilesMoveTarget"), "/keep/{FileTitle}.txt");
  EXPECT_EQ(dlg.settings.deleteFilesPatterns, "*.tmp;*.old");
}

// A stored task opened and confirmed through the view is written back byte
// for byte: every key, its format and its order stay.
TEST_F(FolderSizeDlgTest, OkWritesAStoredTaskBackAsItWas) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // CRLF lines and non-default values in a fixed key order; the file read back must equal this
  // string exactly.
  const std::string task =
      "[ztopFolderSize]\r\nevtToReact=1\r\nvalueForXXX=750\r\nemailAlert=1\r\n"
      "emailAlertTO=ops@example.com\r\nsendEmailAlertFrom=fs@example.com\r\n"
      "emailAlertSubject=Full\r\nemailAlertBody=Hi@$@%BODY%@$@\r\nemailAlertHowOften=45\r\n"
      "deleteFiles=1\r\ndeleteFilesOrder=1\r\ndeleteFilesKillExtra=0\r\n"
      "deleteFilesRemoveEmptyDirs=1\r\ndeleteFilesTestMode=0\r\n"
      "deleteFilesBasedOnModifiedDate=1\r\ndeleteFilesPatterns=*.tmp@$@*.old\r\n"
      "deleteFilesMoveInstead=1\r\ndeleteFilesMoveTarget=/keep/{filename}\r\n";
  test::writeFile(file_, task);
  CFolderSizeDlg dlg = model();
  FolderSizeView view(dlg, port_);
  ASSERT_TRUE(view.okButton()->isEnabled());
  view.okButton()->click();
  EXPECT_EQ(view.result(), QDialog::Accepted);
  EXPECT_EQ(test::readFile(file_), task);
  // The target holds {filename}, so OK asks nothing.
  EXPECT_EQ(port_.shown.size(), 0u);
}

TEST_F(FolderSizeDlgTest, BrowseKeepsTheTagsOfTheTarget) {
  // The chosen folder replaces the part of the target before its first tag, the browser opens on
  // that part, and a trailing slash is dropped before {filename}.
  static const struct {
    const char* before;
    const char* chosen;
    const char* start;  // where the browser opens
    const char* after;
  } kCases[] = {
      {"", "/keep", "", "/keep/{filename}"},
      {"", "/keep/", "", "/keep/{filename}"},
      {"/old/{year}/{filename}", "/new", "/old", "/new/{year}/{filename}"},
      {"/old{filename}", "/new", "/old", "/new{filename}"},
      {"/old/", "/new", "/old", "/new"},  // no tags: the folder as chosen
  };
  for (const auto& c : kCases) {
    CFolderSizeDlg dlg = model();
    dlg.settings.deleteFilesMoveTarget = c.before;
    port_.folders = {c.chosen};
    port_.browseStarts.clear();
    EXPECT_TRUE(dlg.browseTarget()) << c.before;
    EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, c.after) << c.before;
    ASSERT_EQ(port_.browseStarts.size(), 1u);
    EXPECT_EQ(port_.browseStarts[0], c.start) << c.before;
  }
  CFolderSizeDlg dlg = model();
  dlg.settings.deleteFilesMoveTarget = "/x/{filename}";
  // An empty choice stands for a cancelled browse: browseTarget fails and the target is kept.
  port_.folders = {""};
  EXPECT_FALSE(dlg.browseTarget());
  EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, "/x/{filename}");
}

// Cancel of configure's dialog leaves the running instance's settings (and
// the file) as they were, however the controls were changed.
TEST_F(FolderSizeDlgTest, CancelLeavesTheInstanceAsItWas) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::writeFile(file_, "[ztopFolderSize]\r\nevtToReact=2\r\ndeleteFiles=1\r\n");
  FolderSizeInstance instance("about");
  // The instance starts from the file: condition 2, with the value at its default of 100.
  instance.applySettings(readFolderSizeSettings(section()));
  const std::string before = test::readFile(file_);
  // Cancel runs first, then OK, against the same instance.
  for (bool ok : {false, true}) {
    // runFolderSizeDialog blocks in a modal loop, so the edits are queued to run once that loop is
    // up; 1000 is the condition list and 1004 the value field.
    QTimer::singleShot(0, [ok] {
      auto* dialog = dynamic_cast<ui::DialogView*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      ui::findControl<QComboBox>(*dialog, 1000)->setCurrentIndex(0);
      ui::findControl<QLineEdit>(*dialog, 1004)->setText("5");
      if (ok) {
        dialog->okButton()->click();
      } else {
        dialog->reject();
      }
    });
    const int result = runFolderSizeDialog(instance, file_, kSection);
    // runFolderSizeDialog returns 0 on OK and -1 on cancel.
    EXPECT_EQ(result, ok ? 0 : -1);
    EXPECT_EQ(instance.settings().evtToReact, ok ? 0 : 2) << ok;
    EXPECT_EQ(instance.settings().valueForXXX, ok ? 5 : 100) << ok;
    if (!ok) {
      EXPECT_EQ(test::readFile(file_), before);
    }
  }
  // Only the OK pass wrote the file.
  EXPECT_EQ(stored("evtToReact"), "0");
}

TEST_F(FolderSizeDlgTest, ViewsShowTheModelAndEnableTheirControls) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // The file stores order 1 and no patterns, so the default patterns and radio 1009 appear.
  test::writeFile(file_,
                  "[ztopFolderSize]\r\nevtToReact=0\r\nvalueForXXX=500\r\ndeleteFiles=1\r\n"
                  "emailAlertTO=ops@example.com\r\ndeleteFilesOrder=1\r\n"
                  "emailAlertBody=Hello@$@%BODY%@$@\r\n");
  CFolderSizeDlg dlg = model();
  FolderSizeView view(dlg, port_);
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 1004)->text(), "500");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 1006)->text(), "*.bak;*.log");
  EXPECT_TRUE(ui::findControl<QRadioButton>(view, 1009)->isChecked());
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 1023)->isEnabled());  // only oldest first
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 1016)->isEnabled());
  EXPECT_EQ(ui::findControl<QLabel>(view, 1012)->text(),
            "Delete or move files until there are at most 500 files");
  // Radio 1008 picks oldest first, which enables the modified-date box 1023.
  ui::findControl<QRadioButton>(view, 1008)->click();
  EXPECT_TRUE(dlg.oldestFirst());
  EXPECT_TRUE(ui::findControl<QCheckBox>(view, 1023)->isEnabled());
  // Ticking move (1015) on an empty target fills in the example.
  ui::findControl<QCheckBox>(view, 1015)->click();
  auto* target = ui::findControl<QLineEdit>(view, 1016);
  EXPECT_TRUE(target->isEnabled());
  EXPECT_EQ(target->text(), "/SomeBackupDirectory/{originalfull}");
  // The tag menu's choice replaces the selection.
  target->setText("/keep/");
  target->setCursorPosition(6);
  port_.tags = {"{filename}"};
  ui::findControl<QPushButton>(view, 1018)->click();
  EXPECT_EQ(dlg.settings.deleteFilesMoveTarget, "/keep/{filename}");
  // Label 1019 previews the move with {filename} taken from the sample path.
  EXPECT_EQ(ui::findControl<QLabel>(view, 1019)->text(),
            "Move /Monitor/subdir/sub/file.txt to file /keep/file.txt");
  // A condition without a target: deletion off and disabled.
  ui::findControl<QComboBox>(view, 1000)->setCurrentIndex(3);
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 1005)->isChecked());
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 1005)->isEnabled());
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 1006)->isEnabled());
  // Back on condition 0 the box is enabled again but stays unticked until clicked.
  ui::findControl<QComboBox>(view, 1000)->setCurrentIndex(0);
  ui::findControl<QCheckBox>(view, 1005)->click();
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 1006)->isEnabled());
  EXPECT_FALSE(test::renderForReview(view, "FolderSize").empty());

  // The stored body keeps lines apart with "@$@"; the editor shows them as newlines, caps the text
  // at 4096 characters, and OK writes the lines back joined by CRLF.
  CEmailBodyDlg body(dlg.settings.emailAlertBody);
  EmailBodyView bodyView(body, port_);
  EXPECT_EQ(bodyView.edit()->toPlainText(), "Hello\n%BODY%\n");
  bodyView.edit()->setPlainText(QString(5000, 'x'));
  EXPECT_EQ(bodyView.edit()->toPlainText().size(), 4096);
  bodyView.edit()->setPlainText("one\ntwo");
  bodyView.okButton()->click();
  EXPECT_EQ(body.text, "one\r\ntwo");
  EXPECT_FALSE(test::renderForReview(bodyView, "FolderSizeBody").empty());
}

}  // namespace
}  // namespace zt
