/*
 * Drives the real folder dialog behind browseForFolder in a temporary installation holding folders
 * a/b and c. Before each call, a callback is handed to whenModal; it receives the dialog widget.
 * The callback reads what is shown through look, moves the tree's current folder through
 * selectFolder, and closes the dialog with its buttons. The test then checks browseForFolder's
 * return value and output text. Widgets are found by object name, so those names must match the
 * dialog's.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QFileSystemModel>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <filesystem>
#include <functional>
#include <string>

#include "platform/ui/FolderBrowser.h"
#include "platform/ui/Ui.h"
#include "platform/ui/tests/WhenModal.h"
#include "tests/support/TempInstallation.h"
#include "tests/support/TestSupport.h"

namespace zt::ui {
namespace {

using zt::test::whenModal;

// What the open dialog shows.
struct Shown {
  std::string title;
  std::string status;
  bool statusVisible = false;
  bool okEnabled = false;
  std::string current;  // the tree's current folder, "" for none
  std::string treeRoot;
};

// Reads the tree's model as a QFileSystemModel to turn its current and root indexes into paths; an
// invalid current index leaves current empty.
Shown look(QWidget* dialog) {
  Shown s;
  auto* tree = dialog->findChild<QTreeView*>("folderTree");
  auto* folders = qobject_cast<QFileSystemModel*>(tree->model());
  s.title = dialog->findChild<QLabel*>("titleText")->text().toStdString();
  auto* status = dialog->findChild<QLabel*>("statusText");
  s.status = status->text().toStdString();
  s.statusVisible = !status->isHidden();
  s.okEnabled = dialog->findChild<QPushButton*>("okButton")->isEnabled();
  if (tree->currentIndex().isValid())
    s.current = folders->filePath(tree->currentIndex()).toStdString();
  s.treeRoot = folders->filePath(tree->rootIndex()).toStdString();
  return s;
}

void selectFolder(QWidget* dialog, const std::string& path) {
  auto* tree = dialog->findChild<QTreeView*>("folderTree");
  auto* folders = qobject_cast<QFileSystemModel*>(tree->model());
  // An empty path sets an invalid index, which clears the selection and, as the second test
  // expects, disables OK.
  tree->setCurrentIndex(path.empty() ? QModelIndex()
                                     : folders->index(QString::fromStdString(path)));
}

class FolderBrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(ensureApplication());
    std::filesystem::create_directories(installation_.root() / "a/b");
    std::filesystem::create_directories(installation_.root() / "c");
  }
  // Writes oldstyleopen into the installation's settings file, which stays for the calls that
  // follow.
  void setOldStyle(const char* value) {
    installation_.writeZentorraIni(std::string("[Zentorra]\noldstyleopen=") + value + "\n");
  }

  test::TempInstallation installation_;
  // Initialised after installation_, which is declared first, so the temporary root exists when
  // this is read.
  const std::string d_ = installation_.root().string();
};

TEST_F(FolderBrowserTest, OpensAtTheInitialFolderAndReturnsTheChoice) {
  Shown first, second;
  whenModal([&](QWidget* w) {
    first = look(w);
    // A picture of the dialog for review, beside the build's other output.
    const std::filesystem::path shots = test::buildDir() / "screenshots";
    std::filesystem::create_directories(shots);
    // The saved picture shows the dialog as first opened, before the selection changes.
    EXPECT_TRUE(w->grab().save(QString::fromStdString((shots / "FolderBrowser.png").string())));
    selectFolder(w, d_ + "/c");
    second = look(w);
    w->findChild<QPushButton*>("okButton")->click();
  });
  std::string out = "old";
  // 1 means OK was taken, and out then holds the chosen folder in place of its old text.
  EXPECT_EQ(browseForFolder(out, "Pick a folder", nullptr, d_, d_ + "/a/b"), 1);
  EXPECT_EQ(out, d_ + "/c");

  EXPECT_EQ(first.title, "Pick a folder");
  EXPECT_EQ(first.treeRoot, d_);
  EXPECT_EQ(first.current, d_ + "/a/b");
  EXPECT_EQ(first.status, d_ + "/a/b");
  EXPECT_TRUE(first.statusVisible);
  EXPECT_TRUE(first.okEnabled);
  EXPECT_EQ(second.status, d_ + "/c");
  EXPECT_TRUE(second.okEnabled);
}

TEST_F(FolderBrowserTest, NoSelectionDisablesOk) {
  Shown shown;
  whenModal([&](QWidget* w) {
    selectFolder(w, d_ + "/c");
    selectFolder(w, "");
    shown = look(w);
    w->findChild<QPushButton*>("okButton")->click();  // disabled: nothing happens
    w->findChild<QPushButton*>("cancelButton")->click();
  });
  std::string out = "old";
  // Cancel returns 0 and empties out, even though it held text before.
  EXPECT_EQ(browseForFolder(out, "t", nullptr, d_, ""), 0);
  EXPECT_EQ(out, "");
  EXPECT_EQ(shown.status, "");
  EXPECT_FALSE(shown.okEnabled);
}

TEST_F(FolderBrowserTest, StyleFollowsTheSetting) {
  static const struct {
    const char* value;  // null: no settings file
    bool statusLine;
  } kCases[] = {{nullptr, true}, {"0", true}, {"1", false}, {"2", true}};
  for (const auto& c : kCases) {
    if (c.value) setOldStyle(c.value);
    Shown shown;
    whenModal([&](QWidget* w) {
      shown = look(w);
      w->findChild<QPushButton*>("cancelButton")->click();
    });
    std::string out = d_;
    // With an empty root, out's old text is passed as the initial folder.
    EXPECT_EQ(browseForFolder(out, "t", nullptr, "", out), 0) << (c.value ? c.value : "none");
    EXPECT_EQ(out, "") << (c.value ? c.value : "none");
    EXPECT_EQ(shown.statusVisible, c.statusLine) << (c.value ? c.value : "none");
    // Without a root the whole file system is shown; the initial folder
    // (the output's old text) is selected.
    EXPECT_EQ(shown.treeRoot, "/") << (c.value ? c.value : "none");
    EXPECT_EQ(shown.current, d_) << (c.value ? c.value : "none");
  }
}

}  // namespace
}  // namespace zt::ui
