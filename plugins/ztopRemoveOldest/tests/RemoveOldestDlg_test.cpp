// The remove-oldest dialog's model on a real task file with a scripted port,
// and its view offscreen.

#include <gtest/gtest.h>

#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <filesystem>
#include <string>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopRemoveOldest/RemoveOldestDlg.h"
#include "plugins/ztopRemoveOldest/RemoveOldestView.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Must match the section header in the files the tests write.
constexpr char kSection[] = "ztopRemoveOldest";

class RemoveOldestDlgTest : public ::testing::Test {
 protected:
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  std::string value(const char* key) const {
    return os::getProfileString(file_, kSection, key, "<none>");
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(RemoveOldestDlgTest, OkChecksAndWrites) {
  const std::string archive = dir_.file("archive");
  std::filesystem::create_directories(archive);
  // "@" stands for the archive folder. Row one has blanks, empty pieces and dots, and stores
  // "txt,log,ZIP": the dialog does not lowercase, and the target is stored as "" because moving is
  // off. Row two trims " 30000 " and accepts the upper bound. Rows three to five cover 0, 30001
  // and trailing text; row six covers a missing folder.
  static const struct {
    const char* count;
    const char* exts;
    bool move;
    const char* target;  // "@" for the archive folder
    bool closes;
    const char* message;  // shown when it stays open
    const char* storedExts;
    const char* storedTarget;
  } kCases[] = {
      {"5", " ;.txt; ;..log;ZIP; ", false, "@", true, "", "txt,log,ZIP", ""},
      {" 30000 ", "", true, "@", true, "", "", "@"},
      {"0", "", false, "", false, "Please enter an integer between 1 and 30000.", "", ""},
      {"30001", "", false, "", false, "Please enter an integer between 1 and 30000.", "", ""},
      {"1x", "", false, "", false, "Please enter an integer between 1 and 30000.", "", ""},
      {"1", "", true, "/no/such/dir", false, "Invalid Directory", "", ""},
  };
  for (const auto& c : kCases) {
    // The file is removed before each case, so a refused case can be shown to have written
    // nothing.
    std::filesystem::remove(file_);
    port_.shown.clear();
    CRemoveOldestDlg dlg(settings(), port_);
    dlg.count = c.count;
    dlg.extensions = c.exts;
    dlg.moveFiles = c.move;
    dlg.moveTarget = std::string(c.target) == "@" ? archive : c.target;
    EXPECT_EQ(dlg.accept(), c.closes) << c.count;
    if (!c.closes) {
      ASSERT_EQ(port_.texts().size(), 1u) << c.count;
      EXPECT_EQ(port_.texts()[0], c.message);
      // A refused OK writes no key.
      EXPECT_EQ(value("numFilesToKeep"), "<none>");
      continue;
    }
    EXPECT_EQ(value("exts"), c.storedExts);
    EXPECT_EQ(value("moveTarget"), std::string(c.storedTarget) == "@" ? archive : "");
    EXPECT_EQ(value("moveFiles"), c.move ? "1" : "0");
  }
}

TEST_F(RemoveOldestDlgTest, ViewShowsTheSettingsAndEnablesTheMoveFolder) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // moveFiles=0 means moveTarget is not read, so the target field starts empty.
  test::writeFile(file_,
                  "[ztopRemoveOldest]\nnumFilesToKeep=7\nexts=txt,log\nmoveFiles=0\n"
                  "moveTarget=/ignored\n");
  CRemoveOldestDlg model(settings(), port_);
  RemoveOldestView view(model, port_);
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 5010)->text(), "7");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 5011)->text(), "txt;log");
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 5013)->text(), "");  // read only when moving
  auto* browse = ui::findControl<QPushButton>(view, 5014);
  EXPECT_FALSE(browse->isEnabled());
  // The click turns moving on and runs refresh, which enables Browse and the target field.
  ui::findControl<QCheckBox>(view, 5012)->click();
  EXPECT_TRUE(browse->isEnabled());
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 5013)->isEnabled());
  // The scripted port answers the next folder request with this path.
  port_.folders = {dir_.path().string()};
  browse->click();
  EXPECT_EQ(port_.browseTitles, std::vector<std::string>{"Directory to move old files to"});
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 5013)->text().toStdString(), dir_.path().string());
  // OK writes the section; "txt;log" in the field is stored back as "txt,log".
  view.okButton()->click();
  EXPECT_EQ(value("moveTarget"), dir_.path().string());
  EXPECT_EQ(value("exts"), "txt,log");
  EXPECT_FALSE(test::renderForReview(view, "RemoveOldest").empty());
}

}  // namespace
}  // namespace zt
