// The delete plug-in through its real exports on a temporary installation
// with a real history database; its dialog offscreen.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <QCheckBox>
#include <QPushButton>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "platform/os/files/Profile.h"
#include "platform/os/system/LastError.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoDelete/DeleteSettingsView.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/FaultInjection.h"
#include "ztLib/Text.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using test::writeFile;

constexpr char kSection[] = "ztopAutoDelete";

class DeletePluginTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(h_.ready());
    watch_ = h_.installation().file("watch");
    fs::create_directories(watch_);
  }
  void TearDown() override { os::clearFaults(); }

  test::PluginHarness h_{test::pluginPath("ztopAutoDelete"), kSection};
  std::string watch_;
};

TEST_F(DeletePluginTest, DeletesFilesAndTheirEmptyFolders) {
  static const struct {
    const char* removeFolders;
    const char* file;       // below watch_; "" makes no file
    const char* neighbour;  // another file in its folder, "" for none
    const char* monitored;  // watch_ with this appended
    bool folderGone;
    const char* note;  // level 2, after "File deleted" or the like
  } kCases[] = {
      {"1", "s/a.txt", "", "", true, "Removed empty directory."},
      {"1", "s/a.txt", "s/b.txt", "", false, "Directory not empty - not removed"},
      {"0", "s/a.txt", "", "", false, "File deleted"},
      {"1", "a.txt", "", "/", false, "File deleted"},  // the watched folder stays
      {"1", "a.txt", "", "", false, "File deleted"},
      {"1", "s/gone.txt", "", "", true, "Removed empty directory."},
  };
  for (const auto& c : kCases) {
    ASSERT_EQ(h_.load({{"removeFolders", c.removeFolders}}), 0);
    const std::string path = watch_ + "/" + c.file;
    fs::create_directories(fs::path(path).parent_path());
    if (std::string(c.file) != "s/gone.txt") writeFile(path, "x");
    if (*c.neighbour) writeFile(watch_ + "/" + c.neighbour, "y");
    EXPECT_EQ(h_.event(kEventFileNew, watch_ + c.monitored, path), 0);
    EXPECT_FALSE(fs::exists(path)) << c.file;
    EXPECT_EQ(fs::exists(fs::path(path).parent_path()), !c.folderGone) << c.file;
    EXPECT_TRUE(fs::exists(watch_));
    EXPECT_EQ(h_.countNotes(2, c.note), 1) << c.file << "\n" << h_.eventNotes();
    fs::remove_all(watch_ + "/s");
  }
}

TEST_F(DeletePluginTest, ReadOnlyFilesLinksAndFailures) {
  ASSERT_EQ(h_.load({{"removeFolders", "1"}}), 0);
  fs::create_directories(watch_ + "/s");
  const std::string readOnly = watch_ + "/s/ro.txt";
  writeFile(readOnly, "x");
  fs::permissions(readOnly, fs::perms::owner_read);
  writeFile(watch_ + "/s/keep", "k");
  EXPECT_EQ(h_.event(kEventFileNew, watch_, readOnly), 0);
  EXPECT_FALSE(fs::exists(readOnly));
  EXPECT_EQ(h_.countNotes(2, "File deleted"), 1) << h_.eventNotes();

  // The link goes; what it names keeps its content and its mode.
  const std::string outside = h_.installation().file("outside.txt");
  writeFile(outside, "o");
  fs::permissions(outside, fs::perms::owner_read);
  fs::create_symlink(outside, watch_ + "/s/link");
  EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/link"), 0);
  EXPECT_FALSE(fs::is_symlink(watch_ + "/s/link"));
  EXPECT_EQ(test::readFile(outside), "o");
  EXPECT_EQ(fs::status(outside).permissions() & fs::perms::owner_write, fs::perms::none);

  // Access denied is information, other failures a warning; the folder is
  // not touched after either.
  static const struct {
    uint32_t code;
    int level;
  } kFailures[] = {{os::kErrorAccessDenied, 2}, {os::kErrorSharingViolation, 1}};
  for (const auto& f : kFailures) {
    fs::remove(watch_ + "/s/keep");
    writeFile(watch_ + "/s/locked", "l");
    os::injectFault(os::FaultSite::Remove, f.code, 1);
    EXPECT_EQ(h_.event(kEventFileNew, watch_, watch_ + "/s/locked"), 0);
    EXPECT_TRUE(fs::exists(watch_ + "/s/locked"));
    EXPECT_EQ(h_.countNotes(f.level, formatText("Error Code: %u%%", f.code)), 1) << h_.eventNotes();
    EXPECT_EQ(h_.countNotes(2, "%directory%"), 0) << h_.eventNotes();
  }
}

// Tests run as root; a link given to another account stands for what a user
// with write access to the watched folder plants between the event and its
// handling (a folder renamed away and a link put in its place).
TEST_F(DeletePluginTest, NothingIsDeletedThroughAFolderLinkOfAnotherOwner) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(h_.load({{"removeFolders", "1"}}), 0);
  const std::string outside = h_.installation().file("outside");
  writeFile(outside + "/victim", "root's");
  const std::string link = watch_ + "/s";
  test::plantLinkOfAnotherOwner(outside, link);
  fs::permissions(outside + "/victim", fs::perms::owner_read);

  EXPECT_EQ(h_.event(kEventFileNew, watch_, link + "/victim"), 0);
  EXPECT_EQ(test::readFile(outside + "/victim"), "root's");
  EXPECT_EQ(fs::status(outside + "/victim").permissions(), fs::perms::owner_read);
  EXPECT_EQ(h_.countNotes(1, "Error Code: 681%"), 1) << h_.eventNotes();
  EXPECT_EQ(h_.countNotes(2, "File deleted"), 0) << h_.eventNotes();

  // Nor a new folder's empty namesake there.
  fs::create_directories(outside + "/empty");
  EXPECT_EQ(h_.event(kEventDirNew, watch_, link + "/empty"), 0);
  EXPECT_TRUE(fs::is_directory(outside + "/empty"));
  EXPECT_EQ(h_.countNotes(1, "Could not remove directory. Error Code: 681%"), 1) << h_.eventNotes();

  // The link's own name still goes, as any other link does.
  EXPECT_EQ(h_.event(kEventFileNew, watch_, link), 0);
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::exists(outside + "/victim"));
}

// The folder swapped for such a link over and over while new folders are
// handled: the empty folder of that name where the link leads must stay.
// The real one is never empty, so that only the link's can go.
TEST_F(DeletePluginTest, NoEmptyFolderGoesThroughAFolderSwappedForALink) {
  ZT_SKIP_UNLESS_ROOT("to give links another owner");
  ASSERT_EQ(h_.load({{"removeFolders", "0"}}), 0);
  const std::string outside = h_.installation().file("outside");
  fs::create_directories(outside + "/empty");
  writeFile(watch_ + "/s/empty/keep", "k");
  const std::string folder = watch_ + "/s";
  {
    const test::LinkSwapper swapper(folder, outside);
    for (int i = 0; i < 2000 && fs::is_directory(outside + "/empty"); ++i) {
      h_.event(kEventDirNew, watch_, folder + "/empty");
    }
  }
  EXPECT_TRUE(fs::is_directory(outside + "/empty"));
}

TEST_F(DeletePluginTest, NewFoldersGoWhenEmpty) {
  ASSERT_EQ(h_.load({{"removeFolders", "0"}}), 0);
  fs::create_directories(watch_ + "/empty");
  writeFile(watch_ + "/full/f", "x");
  EXPECT_EQ(h_.event(kEventDirNew, watch_, watch_ + "/empty"), 0);
  EXPECT_FALSE(fs::exists(watch_ + "/empty"));
  EXPECT_EQ(h_.countNotes(2, "Removed empty directory."), 1) << h_.eventNotes();
  EXPECT_EQ(h_.event(kEventDirNew, watch_, watch_ + "/full"), 0);
  EXPECT_TRUE(fs::exists(watch_ + "/full/f"));
  EXPECT_EQ(h_.countNotes(2, "Directory is not empty - not removed"), 1) << h_.eventNotes();
}

TEST_F(DeletePluginTest, ValidateConfigNotesTheDirnewOption) {
  ASSERT_EQ(h_.load({}), 0);
  static const struct {
    ConfigPage page;
    int entering;
    int result;
  } kCases[] = {{kConfigPageEvents, 1, 1},
                {kConfigPageEvents, 0, 0},
                {kConfigPageDirectory, 1, 0},
                {static_cast<ConfigPage>(5), 1, 0}};
  for (const auto& c : kCases) {
    char out[kValidateConfigBufferSize] = "untouched";
    EXPECT_EQ(h_.exports().validateConfig(h_.instance(), c.page, h_.task(), c.entering, out),
              c.result);
    EXPECT_STREQ(out, c.result ? "If you enable the DIRNEW option, the AutoDelete plugin will "
                                 "remove directories (only when they are empty)"
                               : "untouched");
  }
}

TEST(DeleteSettingsView, NextWritesTheFlag) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  test::writeFile(file, "[ztopAutoDelete]\nremoveFolders=1\n");
  test::ScriptedDialogPort port;
  CDeleteSettingsDlg model(DialogSettings(file, kSection), port);
  DeleteSettingsView view(model, port);
  auto* box = ui::findControl<QCheckBox>(view, 9001);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box->isChecked());
  EXPECT_FALSE(test::renderForReview(view, "DeleteSettings").empty());
  box->click();
  view.okButton()->click();
  EXPECT_EQ(os::getProfileString(file, kSection, "removeFolders", ""), "0");
}

}  // namespace
}  // namespace zt
