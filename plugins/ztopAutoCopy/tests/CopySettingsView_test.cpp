// The copy plug-in's dialog views driven offscreen on a real task file, and
// configure through the loaded plug-in without a display.

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/loader/PluginModule.h"
#include "plugins/ztopAutoCopy/CopySettingsView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// Builds CopySettingsView and CopyAdvancedView over the real models and a temporary task file on
// Qt's offscreen platform, finds controls by numeric id, drives them as a user would, and checks
// control state and the exact file contents. Modal dialogs are answered by a zero-delay QTimer,
// which fires inside the event loop the modal dialog runs and clicks its buttons. The
// CopyConfigure tests load the built plug-in through PluginModule and call its configure export,
// once with the display variables removed and once offscreen. The DialogRender tests write images
// of both views.
constexpr char kSection[] = "ztopAutoCopy";

class CopySettingsViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
    // The target exists so a case can name it as a valid static target.
    fs::create_directories(target_);
  }
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  template <class T>
  static T* control(const QWidget& view, int id) {
    // When the id is absent a failure naming it is recorded before null is returned.
    T* c = ui::findControl<T>(view, id);
    EXPECT_TRUE(c) << id;
    return c;
  }
  static bool checked(const QWidget& view, int id) {
    return control<QCheckBox>(view, id)->isChecked();
  }
  static bool enabled(const QWidget& view, int id) {
    return control<QWidget>(view, id)->isEnabled();
  }
  static std::string text(const QWidget& view, int id) {
    // A line edit's text is used when the id names one; otherwise the id must be a label, as the
    // status 1005 and example 1012 are.
    if (auto* edit = ui::findControl<QLineEdit>(view, id)) return edit->text().toStdString();
    return control<QLabel>(view, id)->text().toStdString();
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  std::string target_ = dir_.file("target");
  test::ScriptedDialogPort port_;
};

TEST_F(CopySettingsViewTest, ControlsLoadFromTheSection) {
  static const struct {
    const char* body;
    bool dynamic;
    int existing;
    bool deleteSource, deleteDir, move, keepExtension, nextEnabled;
  } kCases[] = {
      // Defaults; "Remove the file" off clears its two options.
      {"deletedir=1\ndomove=1\n", false, 2, false, false, false, true, false},
      {"targetdirectory=@\nexisting=4\ndeletefile=1\ndeletedir=1\ndomove=1\nkeepextension=0\n",
       false, 4, true, true, true, false, true},
      {"usedynamicname=1\ndynamictemplate=/a/{filename}\nexisting=0\n", true, 0, false, false,
       false, true, true},
  };
  // "@" in a body is replaced by the existing target directory before writing, so the second case
  // has a valid static target and Next is enabled; the first case shows the defaults, with
  // existing 2, keepExtension on and Next off for lack of a target.
  for (const auto& c : kCases) {
    std::string body = c.body;
    if (const size_t at = body.find('@'); at != std::string::npos) body.replace(at, 1, target_);
    test::writeFile(file_, "[ztopAutoCopy]\n" + body);
    CCopySettingsDlg model(settings(), port_);
    CopySettingsView view(model, port_);
    EXPECT_EQ(view.objectName().toStdString(), "IDD_1000") << c.body;
    // Checkbox 1008 switches modes: it enables the template controls 1009 to 1011 and disables the
    // target controls 1001, 1002 and 1004.
    EXPECT_EQ(checked(view, 1008), c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1009), c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1010), c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1011), c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1001), !c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1002), !c.dynamic) << c.body;
    EXPECT_EQ(enabled(view, 1004), !c.dynamic) << c.body;
    EXPECT_EQ(control<QComboBox>(view, 1003)->currentIndex(), c.existing) << c.body;
    EXPECT_EQ(control<QComboBox>(view, 1003)->count(), 5) << c.body;
    EXPECT_EQ(checked(view, 1006), c.deleteSource) << c.body;
    EXPECT_EQ(checked(view, 1013), c.deleteDir) << c.body;
    EXPECT_EQ(checked(view, 1014), c.move) << c.body;
    // The delete-directory box 1013 is enabled only while "Remove the file" 1006 is checked.
    EXPECT_EQ(enabled(view, 1013), c.deleteSource) << c.body;
    EXPECT_EQ(checked(view, 1007), c.keepExtension) << c.body;
    EXPECT_EQ(enabled(view, ui::kOkId), c.nextEnabled) << c.body;
  }
}

TEST_F(CopySettingsViewTest, TypingUpdatesStatusAndExample) {
  test::writeFile(file_, "[ztopAutoCopy]\n");
  CCopySettingsDlg model(settings(), port_);
  CopySettingsView view(model, port_);
  // Each setText updates the status line and the example at once, without a separate validate
  // call: an empty target, then a missing one, then an existing one give the three status texts.
  EXPECT_EQ(text(view, 1005), "Please enter a target directory");
  control<QLineEdit>(view, 1001)->setText(QString::fromStdString(target_ + "/none"));
  EXPECT_EQ(text(view, 1005), "Directory does not exist");
  control<QLineEdit>(view, 1001)->setText(QString::fromStdString(target_));
  EXPECT_EQ(text(view, 1005), "");
  EXPECT_TRUE(enabled(view, ui::kOkId));

  // Switching to dynamic naming disables Next until a template is typed, and checking 1011 appends
  // /file.txt to the example.
  control<QCheckBox>(view, 1008)->setChecked(true);
  EXPECT_FALSE(enabled(view, ui::kOkId));
  control<QLineEdit>(view, 1009)->setText("/out/{taskname}");
  EXPECT_EQ(text(view, 1012), "Copy file.txt to file /out/AutoCopy");
  control<QCheckBox>(view, 1011)->setChecked(true);
  EXPECT_EQ(text(view, 1012), "Copy file.txt to file /out/AutoCopy/file.txt");
  EXPECT_TRUE(enabled(view, ui::kOkId));

  // Unchecking "Remove the file" clears and disables its options.
  control<QCheckBox>(view, 1006)->setChecked(true);
  control<QCheckBox>(view, 1014)->setChecked(true);
  control<QCheckBox>(view, 1006)->setChecked(false);
  EXPECT_FALSE(checked(view, 1014));
  EXPECT_FALSE(enabled(view, 1014));
}

TEST_F(CopySettingsViewTest, NextWritesTheSectionAndCancelWritesNothing) {
  const std::string before = "[other]\nkey=1\n[ztopAutoCopy]\nslowcopy=1\n";
  for (const bool ok : {true, false}) {
    test::writeFile(file_, before);
    CCopySettingsDlg model(settings(), port_);
    CopySettingsView view(model, port_);
    // Showing the view first makes the hidden check after the click meaningful.
    view.show();
    control<QLineEdit>(view, 1001)->setText(QString::fromStdString(target_));
    control<QComboBox>(view, 1003)->setCurrentIndex(1);
    control<QCheckBox>(view, 1006)->setChecked(true);
    control<QCheckBox>(view, 1014)->setChecked(true);
    control<QCheckBox>(view, 1007)->setChecked(false);
    control<QPushButton>(view, ok ? ui::kOkId : ui::kCancelId)->click();
    EXPECT_FALSE(view.isVisible()) << ok;
    EXPECT_EQ(view.result(), ok ? QDialog::Accepted : QDialog::Rejected) << ok;
    const std::string after = test::readFile(file_);
    if (!ok) {
      EXPECT_EQ(after, before);
      continue;
    }
    // Next appends the section's keys after the stored slowcopy, keeps [other] and LF endings
    // untouched, and writes defaults such as createdir=1 and an empty template; no message goes
    // through port_.
    EXPECT_EQ(after, "[other]\nkey=1\n[ztopAutoCopy]\nslowcopy=1\ntargetdirectory=" + target_ +
                         "\nexisting=1\ncreatedir=1\ndeletefile=1\ndeletedir=0\nkeepextension=0\n"
                         "domove=1\nusedynamicname=0\ndynamicisdir=0\ndynamictemplate=\n");
    EXPECT_TRUE(port_.shown.empty());
  }
}

TEST_F(CopySettingsViewTest, AdvancedButtonOpensTheAdvancedDialog) {
  static const struct {
    bool move;
    bool ok;
    const char* written;  // the section after the Advanced dialog closed
  } kCases[] = {
      {false, true, "slowcopy=1\nparanoia=1\n"},
      {true, true, "slowcopy=1\nparanoia=0\n"},  // paranoia cannot be checked while moving
      {false, false, ""},
  };
  for (const auto& c : kCases) {
    test::writeFile(file_, "[ztopAutoCopy]\n");
    CCopySettingsDlg model(settings(), port_);
    CopySettingsView view(model, port_);
    // Move 1014 is enabled only with 1006 checked, so 1006 is checked first.
    control<QCheckBox>(view, 1006)->setChecked(true);
    control<QCheckBox>(view, 1014)->setChecked(c.move);
    std::string seen;
    bool paranoiaEnabled = false;
    // Queued with zero delay so it runs inside the modal loop that clicking 1015 enters; a failing
    // ASSERT here only leaves the lambda.
    QTimer::singleShot(0, [&] {
      QWidget* advanced = QApplication::activeModalWidget();
      ASSERT_TRUE(advanced);
      seen = advanced->objectName().toStdString();
      paranoiaEnabled = enabled(*advanced, 1017);
      control<QCheckBox>(*advanced, 1016)->setChecked(true);
      // Clicked rather than set, so while moving the disabled paranoia box stays unchecked and
      // paranoia is written as 0.
      control<QCheckBox>(*advanced, 1017)->click();
      control<QPushButton>(*advanced, c.ok ? ui::kOkId : ui::kCancelId)->click();
    });
    control<QPushButton>(view, 1015)->click();
    EXPECT_EQ(seen, "IDD_1004") << c.written;
    EXPECT_EQ(paranoiaEnabled, !c.move) << c.written;
    // Written at once, whatever the main dialog does later.
    EXPECT_EQ(test::readFile(file_), std::string("[ztopAutoCopy]\n") + c.written) << c.written;
  }
}

TEST(CopyConfigure, WithoutADisplayNothingIsWritten) {
  // The check needs a process that never opened a QApplication; with the display variables unset,
  // configure must return -1 and leave the file byte for byte.
  if (QCoreApplication::instance()) GTEST_SKIP() << "a display was opened earlier in this process";
  for (const char* name : {"QT_QPA_PLATFORM", "DISPLAY", "WAYLAND_DISPLAY"}) unsetenv(name);
  const std::string plugin = test::pluginPath("ztopAutoCopy");
  PluginModule module;
  ASSERT_TRUE(module.load(plugin)) << module.errorText();
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const std::string before = "[ztopAutoCopy]\nexisting=3\n";
  test::writeFile(file, before);
  PluginInstance instance = module.newInstance(kLoadModeRun);
  ASSERT_TRUE(instance);
  EXPECT_EQ(module.exports().configure(instance, file.c_str(), kSection), -1);
  EXPECT_EQ(test::readFile(file), before);
  module.exports().beforeUnload(instance);
}

TEST(CopyConfigure, OffscreenDialogWritesOnNextOnly) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string plugin = test::pluginPath("ztopAutoCopy");
  PluginModule module;
  ASSERT_TRUE(module.load(plugin)) << module.errorText();
  PluginInstance instance = module.newInstance(kLoadModeRun);
  ASSERT_TRUE(instance);
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  const std::string before = "[ztopAutoCopy]\ntargetdirectory=" + dir.path().string() + "\n";
  // Cancel runs first, and each round rewrites the file, so the OK round starts from the same
  // content.
  for (const int button : {ui::kCancelId, ui::kOkId}) {
    test::writeFile(file, before);
    std::string seen;
    QTimer::singleShot(0, [&] {
      QWidget* dialog = QApplication::activeModalWidget();
      ASSERT_TRUE(dialog);
      seen = dialog->objectName().toStdString();
      ui::findControl<QPushButton>(*dialog, button)->click();
    });
    const int result = module.exports().configure(instance, file.c_str(), kSection);
    EXPECT_EQ(seen, "IDD_1000") << button;
    EXPECT_EQ(result, button == ui::kOkId ? 0 : -1) << button;
    const std::string after = test::readFile(file);
    if (button == ui::kOkId) {
      // The stored section has no existing key, so the 2 written on OK is the default.
      EXPECT_NE(after.find("\nexisting=2\n"), std::string::npos) << after;
    } else {
      EXPECT_EQ(after, before);
    }
  }
  module.exports().beforeUnload(instance);
}

// Write <build tree>/dialog-renders/CopySettings.png and CopyAdvanced.png for
// review (ctest -R DialogRender).
TEST(DialogRender, CopySettings) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  // deletefile=1 makes the picture show the remove options enabled.
  test::writeFile(file, "[ztopAutoCopy]\ntargetdirectory=/srv/archive\ndeletefile=1\n");
  test::ScriptedDialogPort port;
  CCopySettingsDlg model(DialogSettings(file, kSection), port);
  CopySettingsView view(model, port);
  EXPECT_FALSE(test::renderForReview(view, "CopySettings").empty());
}

TEST(DialogRender, CopyAdvanced) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  test::writeFile(file, "[ztopAutoCopy]\nslowcopy=1\n");
  // false as the moving flag keeps paranoia enabled in the picture.
  CCopyAdvancedDlg model(DialogSettings(file, kSection), false);
  CopyAdvancedView view(model);
  EXPECT_FALSE(test::renderForReview(view, "CopyAdvanced").empty());
}

}  // namespace
}  // namespace zt
