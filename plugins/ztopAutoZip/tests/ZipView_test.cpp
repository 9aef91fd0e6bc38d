// The zip plug-in's dialog views driven offscreen on a real task file,
// configure through the loaded plug-in, and the renders for review.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/os/files/Profile.h"
#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/frame/PluginContract.h"
#include "plugins/loader/PluginModule.h"
#include "plugins/ztopAutoZip/ZipView.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"
#include "ztLib/PasswordScrambler.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The section both dialogs read and write. The tests' files place the password and luggage keys in
// sections named after it with "_pwd" and "_luggage" added.
constexpr char kSection[] = "ztopAutoZip";

using test::control;
using test::enabled;
// Looks the check box up by its dialog id, the same way every other control is found in these
// tests.
bool checked(const QWidget& view, int id) { return control<QCheckBox>(view, id)->isChecked(); }

// Each test gets a fresh temporary directory holding the task file and an existing "out"
// directory. port_ is a scripted port that records what the models would show.
class ZipViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without the offscreen platform there is no QApplication for the views, so the test stops
    // here.
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
    // Created so that a TARGETDIR of out_ counts as an existing directory. The first test relies
    // on this when it contrasts out_ with out_ + "/none".
    fs::create_directories(out_);
  }
  // Clears any counting handler a test installed, so its lambda, which refers to that test's
  // locals, is not called after the test ends.
  void TearDown() override { ui::setMessageBoxHandlerForTesting({}); }
  // Built anew on each call, so each model reads the file as it stands at that moment.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }

  // Declared before file_ and out_, because members initialise in declaration order and both of
  // those call dir_.file.
  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  std::string out_ = dir_.file("out");
  test::ScriptedDialogPort port_;
};

TEST_F(ZipViewTest, ControlsShowTheSectionAndTypingReachesTheModel) {
  const std::string extra = dir_.file("readme.txt");
  test::writeFile(extra, "r");
  // STOREDIR=2 selects combo index 2, removefiles=1 checks 4008, and appendzip=0 leaves 4015
  // unchecked. The preview shows {taskname} as "AutoZip" with ".zip" added.
  test::writeFile(file_, "[ztopAutoZip]\nTARGETDIR=" + out_ +
                             "/{taskname}\nappendzip=0\nSTOREDIR=2\nremovefiles=1\n"
                             "[ztopAutoZip_luggage]\n0=" +
                             extra + "\n");
  CZipSettingsDlg model(settings(), port_);
  ZipSettingsView view(model, port_);
  EXPECT_EQ(view.objectName().toStdString(), "IDD_4000");
  EXPECT_EQ(control<QLabel>(view, 4004)->text().toStdString(),
            "Compress file.txt to file " + out_ + "/AutoZip.zip");
  // 4005 is off while the target exists and turns on once the typed directory is missing.
  EXPECT_FALSE(enabled(view, 4005));
  EXPECT_TRUE(enabled(view, ui::kOkId));
  EXPECT_EQ(control<QComboBox>(view, 4009)->currentIndex(), 2);
  EXPECT_TRUE(checked(view, 4008));
  EXPECT_FALSE(checked(view, 4015));
  auto* luggage = control<QListWidget>(view, 4010);
  ASSERT_EQ(luggage->count(), 1);
  EXPECT_EQ(luggage->item(0)->text().toStdString(), extra);
  // The remove button waits for a selected row. Its click empties both the list and
  // model.settings.luggage.
  EXPECT_FALSE(enabled(view, 4012));
  luggage->setCurrentRow(0);
  EXPECT_TRUE(enabled(view, 4012));
  control<QPushButton>(view, 4012)->click();
  EXPECT_EQ(luggage->count(), 0);
  EXPECT_TRUE(model.settings.luggage.empty());

  // A target that does not exist replaces the preview with a message and disables OK.
  control<QLineEdit>(view, 4001)->setText(QString::fromStdString(out_ + "/none"));
  EXPECT_EQ(control<QLabel>(view, 4004)->text().toStdString(), "Directory does not exist");
  EXPECT_FALSE(enabled(view, ui::kOkId));
  EXPECT_TRUE(enabled(view, 4005));
  control<QLineEdit>(view, 4001)->setText(QString::fromStdString(out_));
  EXPECT_TRUE(enabled(view, ui::kOkId));
  // The check reaches model.settings.subdirectories at once, before any OK.
  control<QCheckBox>(view, 4005)->setChecked(true);
  EXPECT_TRUE(model.settings.subdirectories);
}

TEST_F(ZipViewTest, PasswordButtonOpensThePasswordDialog) {
  static const struct {
    bool append;
    bool randomEnabled;
  } kCases[] = {{false, true}, {true, false}};
  for (const auto& c : kCases) {
    test::writeFile(file_, "[ztopAutoZip]\nTARGETDIR=" + out_ +
                               "\n[ztopAutoZip_pwd]\npwdprotect=1\nuseRandomPwd=1\n");
    CZipSettingsDlg model(settings(), port_);
    ZipSettingsView view(model, port_);
    control<QCheckBox>(view, 4015)->setChecked(c.append);
    std::string seen;
    // Starts opposite to the expected values, so the assertions fail if the timer never inspects
    // the dialog.
    bool randomEnabled = !c.randomEnabled;
    bool randomChecked = !c.randomEnabled;
    // The click below opens the password dialog modally and does not return until it closes. This
    // zero timer fires inside that dialog's event loop, records what it shows, and then cancels
    // it.
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      // An assertion inside the lambda only leaves the lambda, and the expectations below then
      // fail.
      ASSERT_TRUE(dialog);
      seen = dialog->objectName().toStdString();
      randomEnabled = enabled(*dialog, 4022);
      randomChecked = checked(*dialog, 4022);
      control<QPushButton>(*dialog, ui::kCancelId)->click();
    });
    control<QPushButton>(view, 4027)->click();
    EXPECT_EQ(seen, "IDD_4002") << c.append;
    EXPECT_EQ(randomEnabled, c.randomEnabled) << c.append;
    EXPECT_EQ(randomChecked, c.randomEnabled) << c.append;
  }
}

TEST_F(ZipViewTest, PasswordEditsShowNothingAndNoWordRevealsThem) {
  // Whatever the file holds under password, neither edit may display it in readable form.
  test::writeFile(file_, "[ztopAutoZip_pwd]\npwdprotect=1\nuseThisPwd=1\npassword=" +
                             std::string("hunter2") + "\n");
  int boxes = 0;
  // Counts message boxes and answers Ok, so a box would be noticed without blocking the test.
  ui::setMessageBoxHandlerForTesting(
      [&](const std::string&, const std::string&, ui::MessageIcon, ui::MessageButtons) {
        ++boxes;
        return ui::MessageResult::Ok;
      });
  CZipPasswordDlg model(SettingsSection(file_, kSection), port_, true);
  ZipPasswordView view(model, port_);
  EXPECT_EQ(view.objectName().toStdString(), "IDD_4002");
  for (int id : {4017, 4019}) {
    EXPECT_EQ(control<QLineEdit>(view, id)->echoMode(), QLineEdit::Password) << id;
    EXPECT_EQ(control<QLineEdit>(view, id)->displayText().toStdString().find("hunter2"),
              std::string::npos)
        << id;
  }
  // Choosing a random password unchecks 4021 and disables the typed-password edit 4017.
  control<QCheckBox>(view, 4022)->setChecked(true);
  EXPECT_FALSE(checked(view, 4021));
  EXPECT_FALSE(enabled(view, 4017));
  // Typing a word into 4023 only sets model.passwordFile. It raises no box and shows nothing
  // through the port.
  control<QLineEdit>(view, 4023)->setText("show");
  EXPECT_EQ(boxes, 0);
  EXPECT_TRUE(port_.shown.empty());
  EXPECT_EQ(model.passwordFile, "show");
  // With 4016 unchecked, every password control is disabled.
  control<QCheckBox>(view, 4016)->setChecked(false);
  for (int id : {4018, 4021, 4022, 4017, 4019, 4025, 4026, 4023}) {
    EXPECT_FALSE(enabled(view, id)) << id;
  }
}

// Dialog 4002 opened from dialog 4000 on a stored password, typed into as
// a person does: the fields say that a password is stored, what is typed
// replaces it, and only the main dialog's OK writes it.
TEST_F(ZipViewTest, StoredPasswordsAreMarkedReplacedByTypingAndWrittenByTheMainOk) {
  static const struct {
    // Cases: left untouched or retyped, the stored password survives; a new one is stored only
    // when the main dialog's OK follows.
    const char* typed;  // into both fields; nullptr: untouched
    bool mainOk;
    const char* stored;
  } kCases[] = {{nullptr, true, "s3cret"},
                {"s3cret", true, "s3cret"},
                {"n3w pw", true, "n3w pw"},
                {"n3w pw", false, "s3cret"}};
  for (const auto& c : kCases) {
    const std::string what =
        std::string(c.typed ? c.typed : "untouched") + (c.mainOk ? "" : " cancel");
    // The password is stored scrambled with getScramblingKey, as the read-back at the end expects.
    test::writeFile(file_, "[ztopAutoZip]\nTARGETDIR=" + out_ +
                               "\nappendzip=0\n[ztopAutoZip_pwd]\npwdprotect=1\nuseThisPwd=1\n"
                               "password=" +
                               scramblePassword("s3cret", getScramblingKey()) + "\n");
    // Kept so the test can check that the password dialog's OK writes nothing to the file.
    const std::string before = test::readFile(file_);
    // Reset per case so shown holds only this case's messages.
    port_ = test::ScriptedDialogPort();
    CZipSettingsDlg model(settings(), port_);
    ZipSettingsView view(model, port_);
    int marked = 0;
    QTimer::singleShot(0, [&] {
      // Cast so the dialog's okButton can be used; the main view has the same accessor.
      auto* dialog = dynamic_cast<ui::DialogView*>(QApplication::activeModalWidget());
      ASSERT_NE(dialog, nullptr);
      for (int id : {4017, 4019}) {
        auto* edit = control<QLineEdit>(*dialog, id);
        // An empty edit with a placeholder marks a stored password without revealing it, so both
        // edits should count.
        if (edit->text().isEmpty() && !edit->placeholderText().isEmpty()) ++marked;
        // Sends key presses rather than calling setText, so the view's typing handlers run.
        if (c.typed) test::typeKeys(edit, c.typed);
      }
      dialog->okButton()->click();
      EXPECT_EQ(dialog->result(), QDialog::Accepted) << what;
    });
    control<QPushButton>(view, 4027)->click();
    EXPECT_EQ(marked, 2) << what;
    // gtest builds the streamed text only when the expectation fails, which is when shown is not
    // empty.
    EXPECT_TRUE(port_.shown.empty()) << what << ": " << port_.texts().front();
    EXPECT_EQ(test::readFile(file_), before) << what;
    if (c.mainOk) {
      // Only this OK writes the section, the new password included.
      view.okButton()->click();
      EXPECT_EQ(view.result(), QDialog::Accepted) << what;
    } else {
      control<QPushButton>(view, ui::kCancelId)->click();
      EXPECT_EQ(test::readFile(file_), before) << what;
    }
    // Reads the section directly and unscrambles it, so the check does not depend on how the
    // dialog itself reads it.
    const std::string stored = os::getProfileString(file_, "ztopAutoZip_pwd", "password", "");
    EXPECT_EQ(unscramblePassword(stored, getScramblingKey()), c.stored) << what;
  }
}

TEST(ZipConfigure, NextWritesAndTellsTheHostCancelWritesNothing) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string plugin = test::pluginPath("ztopAutoZip");
  PluginModule module;
  // Loads the built plug-in the way the host does, so configure is reached through its exported
  // table.
  ASSERT_TRUE(module.load(plugin)) << module.errorText();
  PluginInstance instance = module.newInstance(kLoadModeDesign);
  ASSERT_TRUE(instance);
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const std::string before = "[ztopAutoZip]\nTARGETDIR=" + dir.path().string() + "\nSUBDIRS=1\n";
  // Cancel runs first, then OK, and each starts from the same file contents.
  for (const int button : {ui::kCancelId, ui::kOkId}) {
    test::writeFile(file, before);
    // Cleared first, so told only reflects what this configure call did.
    delCommData(kDoNotMonitorSubKey);
    std::string seen;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      seen = dialog->objectName().toStdString();
      // Unchecking 4015 leaves a change for OK to write, which appears as appendzip=0.
      control<QCheckBox>(*dialog, 4015)->setChecked(false);
      control<QPushButton>(*dialog, button)->click();
    });
    // Blocks inside the modal dialog until the timer presses the chosen button.
    const int result = module.exports().configure(instance, file.c_str(), kSection);
    EXPECT_EQ(seen, "IDD_4000") << button;
    char sub[16] = {};
    // A zero return means the key was set. For SUBDIRS=1 the value expected is "1".
    const bool told = getCommData(kDoNotMonitorSubKey, sub, sizeof sub) == 0;
    if (button == ui::kOkId) {
      EXPECT_EQ(result, 0);
      EXPECT_NE(test::readFile(file).find("\nappendzip=0\n"), std::string::npos);
      EXPECT_TRUE(told);
      EXPECT_STREQ(sub, "1");
    } else {
      // Cancel returns -1, leaves the file byte for byte as before, and sets no key.
      EXPECT_EQ(result, -1);
      EXPECT_EQ(test::readFile(file), before);
      EXPECT_FALSE(told);
    }
  }
  // Frees the instance made above.
  module.exports().beforeUnload(instance);
}

// <build tree>/dialog-renders/ZipSettings.png and ZipPassword.png for review.
TEST(DialogRender, ZipSettings) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const std::string zips = dir.file("zips");
  fs::create_directories(zips);
  const std::string readme = dir.file("README.txt");
  const std::string licence = dir.file("LICENCE.txt");
  test::writeFile(readme, "r");
  test::writeFile(licence, "l");
  // Tags in the target, two luggage files and a temporary directory fill the render's controls.
  test::writeFile(file, "[ztopAutoZip]\nTARGETDIR=" + zips +
                            "/{year}-{month}/{filetitle}\nSTOREDIR=1\nremovefiles=1\n"
                            "appendzip=0\nTEMPDIR=/var/tmp\n[ztopAutoZip_luggage]\n0=" +
                            readme + "\n1=" + licence + "\n");
  test::ScriptedDialogPort port;
  CZipSettingsDlg model(DialogSettings(file, kSection), port);
  ZipSettingsView view(model, port);
  // renderForReview returns a non-empty result for the written image.
  EXPECT_FALSE(test::renderForReview(view, "ZipSettings").empty());
}

TEST(DialogRender, ZipPassword) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  test::writeFile(file,
                  "[ztopAutoZip_pwd]\npwdprotect=1\npwdmethod=2\nuseThisPwd=1\npassword=secret\n"
                  "append3=1\n");
  test::ScriptedDialogPort port;
  // The stored method and the append flag set how the render looks.
  CZipPasswordDlg model(SettingsSection(file, kSection), port, true);
  ZipPasswordView view(model, port);
  EXPECT_FALSE(test::renderForReview(view, "ZipPassword").empty());
}

}  // namespace
}  // namespace zt
