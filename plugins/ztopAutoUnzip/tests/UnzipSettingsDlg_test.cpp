// The unzip plug-in's dialog driven offscreen on a real task file.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <string>

#include "platform/ui/DialogView.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoUnzip/UnzipSettingsDlg.h"
#include "plugins/ztopAutoUnzip/UnzipSettingsView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

constexpr char kSection[] = "ztopAutoUnzip";

class UnzipSettingsDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The view needs a QApplication, and the offscreen platform lets one run without a display.
    ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  }
  // Each call opens the section afresh on the test's task file.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  template <class T>
  static T* control(const QWidget& view, int id) {
    T* c = ui::findControl<T>(view, id);
    EXPECT_TRUE(c) << id;
    return c;
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(UnzipSettingsDlgTest, ControlsTagButtonAndExample) {
  // The file sets three keys; recreatezippaths and dynamicnaming are absent, so they take the key
  // table's defaults.
  test::writeFile(file_, "[ztopAutoUnzip]\nunzipdir=/out\ndeletezip=7\nusesamesubfolder=0\n");
  CUnzipSettingsDlg model(settings(), port_);
  UnzipSettingsView view(model, port_);
  // The view's object name carries the dialog id 11000.
  EXPECT_EQ(view.objectName().toStdString(), "IDD_11000");
  EXPECT_EQ(control<QLineEdit>(view, 11001)->text().toStdString(), "/out");
  EXPECT_TRUE(control<QCheckBox>(view, 11005)->isChecked()) << "any number but 0 is on";
  EXPECT_FALSE(control<QCheckBox>(view, 11003)->isChecked());
  EXPECT_TRUE(control<QCheckBox>(view, 11004)->isChecked()) << "the default";
  EXPECT_FALSE(control<QPushButton>(view, 11007)->isEnabled());
  // Dynamic naming is off, so the example line is empty.
  EXPECT_EQ(control<QLabel>(view, 11008)->text().toStdString(), "");

  // Setting the text and then checking the box each run the change callback; the example appears
  // only once dynamic naming is on.
  control<QLineEdit>(view, 11001)->setText("/out/{taskname}/{runnumber}");
  control<QCheckBox>(view, 11006)->setChecked(true);
  EXPECT_TRUE(control<QPushButton>(view, 11007)->isEnabled());
  // {taskname} becomes AutoUnzip, the task name the model passes for its sample.
  EXPECT_EQ(control<QLabel>(view, 11008)->text().toStdString(),
            "Unzip /MonitoredDir/Sub/NewFile.zip to /out/AutoUnzip/721");

  // The scripted port answers the tag button with {year}, which is inserted at cursor position 4,
  // right after /out.
  port_.tags.push_back("{year}");
  control<QLineEdit>(view, 11001)->setCursorPosition(4);
  control<QPushButton>(view, 11007)->click();
  EXPECT_EQ(control<QLineEdit>(view, 11001)->text().toStdString(),
            "/out{year}/{taskname}/{runnumber}");

  // The scripted port answers the browse with /chosen, which replaces the whole folder text.
  port_.folders.push_back("/chosen");
  control<QPushButton>(view, 11002)->click();
  EXPECT_EQ(control<QLineEdit>(view, 11001)->text().toStdString(), "/chosen");
  EXPECT_EQ(port_.browseTitles, std::vector<std::string>{"Directory to Unzip to"});
}

TEST_F(UnzipSettingsDlgTest, NextWritesTheFiveKeysAndCancelNothing) {
  // recreatezippaths=5 must come back written as 1, and the other section must survive the write.
  const std::string before = "[other]\nkey=1\n[ztopAutoUnzip]\nrecreatezippaths=5\n";
  // Runs once with OK and once with Cancel, each from the same starting file.
  for (const bool ok : {true, false}) {
    test::writeFile(file_, before);
    CUnzipSettingsDlg model(settings(), port_);
    UnzipSettingsView view(model, port_);
    // The view is shown so that its closing can be checked through isVisible.
    view.show();
    control<QLineEdit>(view, 11001)->setText("/data/unzipped");
    control<QCheckBox>(view, 11005)->setChecked(true);
    control<QCheckBox>(view, 11003)->setChecked(false);
    control<QPushButton>(view, ok ? ui::kOkId : ui::kCancelId)->click();
    EXPECT_FALSE(view.isVisible()) << ok;
    if (!ok) {
      // Cancel leaves the file unchanged, byte for byte.
      EXPECT_EQ(test::readFile(file_), before);
      continue;
    }
    // Reads the file back through the same reader the model uses.
    const UnzipSettings read = readUnzipSettings(SettingsSection(file_, kSection));
    EXPECT_EQ(read.unzipDirectory, "/data/unzipped");
    EXPECT_TRUE(read.deleteZip);
    EXPECT_FALSE(read.useSameSubfolder);
    EXPECT_TRUE(read.recreateZipPaths);
    EXPECT_FALSE(read.dynamicNaming);
    const std::string text = test::readFile(file_);
    // The written file must hold each key as 1 or 0, the folder as entered, and the other
    // section's key.
    for (const char* line : {"deletezip=1", "recreatezippaths=1", "usesamesubfolder=0",
                             "unzipdir=/data/unzipped", "dynamicnaming=0", "key=1"}) {
      EXPECT_NE(text.find(line), std::string::npos) << line << "\n" << text;
    }
  }
}

}  // namespace
}  // namespace zt
