// Dialog 5000 on a real task file, answered by a scripted port; the view
// offscreen.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <filesystem>

#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoThumb/ThumbDlg.h"
#include "plugins/ztopAutoThumb/ThumbView.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// Section name used by every read and write of the task file, so the tests and the dialog meet the
// same keys.
constexpr char kSection[] = "ztopAutoThumb";

std::string commData(const char* name) {
  if (!hasCommData(name)) return "<none>";
  char buf[4096] = {};
  getCommData(name, buf, sizeof buf);
  return buf;
}

class ThumbDlgTest : public ::testing::Test {
 protected:
  // Makes the thumbs folder that serves as an existing target, and clears the three host keys so
  // that anything read back was set by this test's own accept().
  void SetUp() override {
    std::filesystem::create_directories(dir_.file("thumbs"));
    for (const char* key : {"DO_NOT_MONITOR", "DO_NOT_MONITOR_SUB", "DO_NOT_MONITOR_MSG"}) {
      delCommData(key);
    }
  }
  // Each dialog reads the same file and section, so a key written by the test is seen by the next
  // dialog built.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }

  test::TempDir dir_;
  // Declared after dir_: members are initialised in declaration order, so dir_ exists before file_
  // asks it for a path.
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(ThumbDlgTest, StartsFromTheStoredKeysWithTheDialogsOwnCpuDefault) {
  // The task file does not exist yet, so every value is a default, and with no target folder OK
  // starts disabled.
  CThumbDlg fresh(settings(), port_);
  EXPECT_EQ(fresh.settings.useAllCpu, 10);
  EXPECT_EQ(fresh.outFormatIndex(), 0);
  EXPECT_EQ(fresh.settings.degrees, 270);
  EXPECT_EQ(fresh.settings.bbWidth, 200);
  EXPECT_FALSE(fresh.okEnabled());
  static const struct {
    const char* stored;
    int cpu;
  } kCpu[] = {{"0", 10}, {"1", 100}, {"40", 40}, {"5", 10}};
  for (const auto& c : kCpu) {
    os::writeProfileString(file_, kSection, "useallcpu", c.stored);
    EXPECT_EQ(CThumbDlg(settings(), port_).settings.useAllCpu, c.cpu) << c.stored;
  }
  static const struct {
    const char* stored;
    int index;
  } kFormats[] = {{"PNG", 2}, {"B", 3}, {"original", 4}, {"", 0}, {"TIFF", 0}};
  for (const auto& c : kFormats) {
    os::writeProfileString(file_, kSection, "outformat", c.stored);
    EXPECT_EQ(CThumbDlg(settings(), port_).outFormatIndex(), c.index) << c.stored;
  }
}

TEST_F(ThumbDlgTest, RulesAndTexts) {
  CThumbDlg dlg(settings(), port_);
  // Fixed resize and bounding box exclude each other: each click handler clears the other flag.
  dlg.settings.fixedResize = true;
  dlg.fixedResizeClicked();
  EXPECT_FALSE(dlg.settings.boundingBox);
  dlg.settings.boundingBox = true;
  dlg.boundingBoxClicked();
  EXPECT_FALSE(dlg.settings.fixedResize);
  EXPECT_TRUE(dlg.boxEnabled());
  // OK needs a target folder that exists, and accept() refuses a missing one too.
  dlg.settings.targetDir = dir_.file("missing");
  EXPECT_FALSE(dlg.okEnabled());
  EXPECT_FALSE(dlg.accept());
  dlg.settings.targetDir = dir_.file("thumbs");
  EXPECT_TRUE(dlg.okEnabled());

  // Values on each side of every band edge: below 20 very low, 20 to 39 low, 40 to 69 medium, 70
  // and up high.
  static const struct {
    int value;
    const char* text;
  } kQuality[] = {
      {19, "19% - Very low quality and very small size on disk"},
      {20, "20% - Low quality and small size on disk"},
      {39, "39% - Low quality and small size on disk"},
      {40, "40% - Medium quality and medium size on disk"},
      {69, "69% - Medium quality and medium size on disk"},
      {70, "70% - High quality and big size on disk"},
  };
  for (const auto& c : kQuality) EXPECT_EQ(dlg.qualityText(c.value), c.text);
  dlg.settings.qualityReduce = false;
  EXPECT_EQ(dlg.qualityText(50), "No quality reduction");
  // Up to 30 low, 31 to 69 medium, 70 and up high; cpuText is static and needs no dialog.
  static const struct {
    int value;
    const char* text;
  } kCpu[] = {
      {30, "Low CPU usage, thumbnails are created slow"},
      {31, "Medium CPU usage, you can do other things"},
      {69, "Medium CPU usage, you can do other things"},
      {70, "High CPU usage, not much other work can be done"},
  };
  for (const auto& c : kCpu) EXPECT_EQ(CThumbDlg::cpuText(c.value), c.text);
}

TEST_F(ThumbDlgTest, OkWritesTheKeysInOrderAndTellsTheHost) {
  CThumbDlg dlg(settings(), port_);
  dlg.settings.targetDir = dir_.file("thumbs");
  dlg.settings.subdirectories = false;
  dlg.settings.outFormat = CThumbDlg::outFormats()[4];
  dlg.settings.watermark = "(c) me";
  ASSERT_TRUE(dlg.accept());
  // Every key is written, in this fixed order and with CRLF line ends; keys the test left alone
  // carry their defaults, such as qualityperc=50 and useallcpu=10.
  EXPECT_EQ(test::readFile(file_),
            "[ztopAutoThumb]\r\noverwrite=1\r\nsubdirectories=0\r\nexifrotate=1\r\n"
            "qualityreduce=1\r\nboundingbox=1\r\nfixedresize=0\r\nrotatealways=0\r\ntargetdir=" +
                dir_.file("thumbs") +
                "\r\nwatermark=(c) me\r\nthumbprefix=\r\nthumbsuffix=\r\noutformat=original\r\n"
                "qualityperc=50\r\ndegrees=270\r\nbbwidth=200\r\nbbheight=200\r\nresizeperc=50\r\n"
                "useallcpu=10\r\n");
  // accept() hands the target folder to the host so that it is not watched; the sub flag is set
  // only while subdirectories is on.
  EXPECT_EQ(commData("DO_NOT_MONITOR"), dir_.file("thumbs"));
  EXPECT_EQ(commData("DO_NOT_MONITOR_SUB"), "<none>");
  EXPECT_EQ(commData("DO_NOT_MONITOR_MSG"),
            "You can not monitor the directory that is the target of \"Automatically Create "
            "Thumnails\"");
  dlg.settings.subdirectories = true;
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(commData("DO_NOT_MONITOR_SUB"), "1");
}

// A stored task opened and confirmed through the view is written back byte
// for byte.
TEST_F(ThumbDlgTest, OkWritesAStoredTaskBackAsItWas) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // Every key differs from its default, so a key that was dropped, renamed or reset would change
  // the bytes.
  const std::string task =
      "[ztopAutoThumb]\r\noverwrite=0\r\nsubdirectories=0\r\nexifrotate=0\r\n"
      "qualityreduce=0\r\nboundingbox=0\r\nfixedresize=1\r\nrotatealways=1\r\ntargetdir=" +
      dir_.file("thumbs") +
      "\r\nwatermark=(c) us\r\nthumbprefix=t_\r\nthumbsuffix=_s\r\noutformat=PNG\r\n"
      "qualityperc=80\r\ndegrees=90\r\nbbwidth=640\r\nbbheight=480\r\nresizeperc=25\r\n"
      "useallcpu=60\r\n";
  test::writeFile(file_, task);
  CThumbDlg model(settings(), port_);
  ThumbView view(model, port_);
  ASSERT_TRUE(view.okButton()->isEnabled());
  view.okButton()->click();
  EXPECT_EQ(view.result(), QDialog::Accepted);
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(ThumbDlgTest, ViewFollowsTheModel) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // LF line ends and only four keys; the rest take defaults, and no target folder is set, so OK
  // stays disabled until the browse below.
  test::writeFile(file_,
                  "[ztopAutoThumb]\nqualityperc=15\nrotatealways=0\nfixedresize=1\n"
                  "boundingbox=0\n");
  CThumbDlg model(settings(), port_);
  ThumbView view(model, port_);
  EXPECT_FALSE(view.okButton()->isEnabled());
  EXPECT_FALSE(ui::findControl<QSpinBox>(view, 5005)->isEnabled());
  EXPECT_TRUE(ui::findControl<QSpinBox>(view, 5008)->isEnabled());
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 5011)->isEnabled());
  EXPECT_EQ(ui::findControl<QLabel>(view, 5016)->text().toStdString(),
            "15% - Very low quality and very small size on disk");
  // Clicking 5004 turns rotatealways on: it enables 5005 and is saved as 1 at the end.
  ui::findControl<QCheckBox>(view, 5004)->click();
  EXPECT_TRUE(ui::findControl<QSpinBox>(view, 5005)->isEnabled());
  // Checking the box unchecks the fixed size.
  ui::findControl<QCheckBox>(view, 5010)->click();
  EXPECT_FALSE(ui::findControl<QCheckBox>(view, 5007)->isChecked());
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 5011)->isEnabled());
  ui::findControl<QSlider>(view, 5017)->setValue(80);
  EXPECT_EQ(ui::findControl<QLabel>(view, 5022)->text().toStdString(),
            "High CPU usage, not much other work can be done");
  // The scripted port answers the next folder browse, which button 5001 opens, with the existing
  // thumbs folder.
  port_.folders = {dir_.file("thumbs")};
  ui::findControl<QPushButton>(view, 5001)->click();
  EXPECT_EQ(port_.browseTitles, std::vector<std::string>{"Directory for thumbnails"});
  EXPECT_TRUE(view.okButton()->isEnabled());
  view.helpButton()->click();
  EXPECT_EQ(port_.helpPages, std::vector<std::string>{"ztopAutoThumb.html"});
  EXPECT_FALSE(test::renderForReview(view, "AutoThumb").empty());
  // OK writes the model back; the three keys read afterwards show that each change reached the
  // file.
  view.okButton()->click();
  EXPECT_EQ(os::getProfileString(file_, kSection, "useallcpu", ""), "80");
  EXPECT_EQ(os::getProfileString(file_, kSection, "rotatealways", ""), "1");
  EXPECT_EQ(os::getProfileString(file_, kSection, "fixedresize", ""), "0");
}

}  // namespace
}  // namespace zt
