// The path-prefix assistant over recorded audit logs and mount-table
// fixtures, the watched-folder checks of the task wizard, and the audit
// rules it advises.
#include <fcntl.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>

#include "platform/os/system/Clock.h"
#include "platform/securitylog/tests/AuditLogWriter.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAuditInfo/AuditAssistant.h"
#include "plugins/ztopAuditInfo/AuditAssistantDlg.h"
#include "plugins/ztopAuditInfo/AuditDialogs.h"
#include "plugins/ztopAuditInfo/AuditInstance.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/MessageBoxes.h"
#include "tests/support/seams/TestClock.h"
#include "ztLib/TaskConfig.h"

namespace zt {
namespace {

namespace fs = std::filesystem;
using testing::AuditSyscall;

// Installed as the clock in SetUp, so the test file name and every logged timestamp are the same
// on each run.
constexpr int64_t kNow = 1772701623;  // 2026-03-05 09:07:03 UTC, day 64

// Each test gets a temporary folder holding a log folder, a watched folder, and a folder that the
// parsed mount table lists as the mount point of a cifs share. The sources also use the shipped
// Linux mapping.
class AssistantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Freezes time for assistantTestFileName and the record times; TearDown puts the real clock
    // back.
    os::setClockForTesting([] { return os::Timestamp{kNow, 0}; });
    fs::create_directories(logs_);
    fs::create_directories(watch_);
    fs::create_directories(mount_ + "/sub");
    sources_.logFolder = logs_;
    // ZT_SOURCE_DIR must be set to the source tree that holds the shipped mapping file.
    sources_.mapping = readEventLogMapping(std::string(std::getenv("ZT_SOURCE_DIR")) +
                                           "/dist/plugins/ztopAuditInfo/Linux.mapping");
    // Root is on ext4, and mount_ is a cifs mount of //FS1/Data, so paths below mount_ belong to
    // that share.
    sources_.mounts = os::parseMountInfo(
        "27 1 8:1 / / rw - ext4 /dev/sda1 rw\n"
        "60 27 0:52 / " +
        mount_ + " rw - cifs //FS1/Data rw,vers=3.1.1\n");
    // Waits are added up rather than slept, so a test can check how long the assistant asked to
    // pause.
    sources_.wait = [this](int ms) { waited_ += ms; };
  }
  void TearDown() override { os::resetClockForTesting(); }

  // The daemon's log with an open of each path, oldest first.
  void logOpens(const std::vector<std::string>& paths) {
    std::vector<AuditSyscall> calls;
    uint64_t serial = 1;
    for (const std::string& p : paths) {
      // Serials count up from 1 and the time is kNow-100+serial, so each later path is newer: the
      // third path gets serial 3 at kNow-97.
      calls.push_back(testing::openCall(p, O_WRONLY | O_CREAT, true, serial, kNow - 100 + serial));
      ++serial;
    }
    // This is the file the assistant reads through sources_.logFolder.
    testing::appendAuditLog(logs_ + "/audit.log", calls);
  }

  // Runs the assistant's test on folder with "old/" as the prefix already entered. Returns the
  // report and, when asked, the prefix it suggests.
  std::string run(const std::string& folder, std::string* result = nullptr) {
    CAuditAssistantDlg dlg(folder, "old/", sources_, port_);
    // Test must be offered for a non-empty folder, including folders that turn out not to exist.
    EXPECT_TRUE(dlg.testEnabled());
    dlg.test();
    if (result) *result = dlg.result;
    return dlg.report;
  }

  test::TempDir dir_;
  // Members are initialised in declaration order, so dir_ already exists when these paths are
  // built from it.
  std::string logs_ = dir_.file("logs");
  std::string watch_ = dir_.file("watch");
  std::string mount_ = dir_.file("mnt");
  // Day of year 64 followed by 09:07:03 as HHMMSS gives the suffix 64090703.
  std::string testFile_ = assistantTestFileName(os::Timestamp{kNow, 0});
  AssistantSources sources_;
  test::ScriptedDialogPort port_;
  int waited_ = 0;
};

TEST_F(AssistantTest, TestFileName) { EXPECT_EQ(testFile_, "ZENTORRA.TEST_64090703"); }

TEST_F(AssistantTest, LocalFolderNeedsNoPrefix) {
  // The test file sits between two other opens. Scanning from the newest record sees later.txt,
  // stops at the test file, and never reaches other.txt.
  logOpens({watch_ + "/other.txt", watch_ + "/" + testFile_, watch_ + "/later.txt"});
  std::string result;
  const std::string report = run(watch_, &result);
  EXPECT_EQ(result, "");
  EXPECT_NE(report.find("Create test file " + watch_ + "/" + testFile_ + "\r\nDelete test file "),
            std::string::npos)
      << report;
  EXPECT_NE(report.find("Scanning security log on the local computer.\r\n"), std::string::npos);
  EXPECT_NE(report.find("Found File " + watch_ + "/later.txt\r\n"), std::string::npos);
  EXPECT_NE(report.find("You should leave Path Prefix empty.\r\n"), std::string::npos) << report;
  EXPECT_EQ(report.find("other.txt"), std::string::npos) << "read backwards";
  // 2000 ms, counted by the wait hook.
  EXPECT_EQ(waited_, 2000);
  // The test file is removed once the run ends.
  EXPECT_FALSE(fs::exists(watch_ + "/" + testFile_));
}

TEST_F(AssistantTest, ShareGivesTheServersOwnPath) {
  // The server names the file by its own folder, in another case.
  logOpens({"/srv/Shares/Data/sub/" + testFile_});
  std::string result;
  // The share is reached through mount_, which the fixture's mount table gives for //FS1/Data, so
  // the test file can be created there.
  const std::string report = run("//FS1/Data/sub", &result);
  // The prefix is the logged server path minus the file name, trailing slash kept.
  EXPECT_EQ(result, "/srv/Shares/Data/sub/");
  EXPECT_NE(report.find("Create test file //FS1/Data/sub/" + testFile_), std::string::npos);
  EXPECT_NE(report.find("Scanning security log on computer FS1\r\n"), std::string::npos) << report;
  EXPECT_NE(report.find("Path Prefix to use: /srv/Shares/Data/sub/\r\n"), std::string::npos);
  // The test file was made through the mount.
  EXPECT_NE(report.find("Delete test file"), std::string::npos) << report;

  // The share's folder chosen by its mount point is named as a share.
  port_.folders.push_back(mount_ + "/sub");
  CAuditAssistantDlg dlg("", "", sources_, port_);
  // With no folder entered, Test is disabled.
  EXPECT_FALSE(dlg.testEnabled());
  ASSERT_TRUE(dlg.browse());
  // browse() turns a path below a cifs mount point back into its share name and adds a trailing
  // slash.
  EXPECT_EQ(dlg.monitoredDir, "//FS1/Data/sub/");
  EXPECT_EQ(port_.browseTitles.back(), "Directory to monitor");
}

TEST_F(AssistantTest, FailuresAreReported) {
  static const struct {
    const char* folder;  // "*": below the test folder
    const char* line;
  } kCases[] = {
      {"*/missing", "Could not create test file\r\n"},
      {"//NAS/Other/", "Could not create test file\r\n"},
      {"//FS1", "Could not create test file\r\n"},
  };
  logOpens({watch_ + "/x"});
  for (const auto& c : kCases) {
    const std::string folder =
        c.folder[0] == '*' ? dir_.path().string() + (c.folder + 1) : std::string(c.folder);
    EXPECT_NE(run(folder).find(c.line), std::string::npos) << c.folder;
  }
  // A log folder that does not exist produces its own message rather than "not found".
  sources_.logFolder = dir_.file("nolog");
  EXPECT_NE(run(watch_).find("Could not open security log\r\n"), std::string::npos);
}

// The test file's name is known in advance: what stands there (a link to
// another file, one that leads nowhere yet) is never written through or
// removed, and the test stops there.
TEST_F(AssistantTest, ATakenTestFileNameIsNeitherWrittenThroughNorRemoved) {
  logOpens({watch_ + "/x"});
  const std::string name = watch_ + "/" + testFile_;
  const std::string other = dir_.file("other.txt");
  test::writeFile(other, "kept");
  // One link points at an existing file whose content must survive; the other points at a path
  // that must not be created.
  for (const std::string& to : {other, dir_.file("made.txt")}) {
    // Clears the previous pass's link before the next one is made.
    fs::remove(name);
    fs::create_symlink(to, name);
    EXPECT_NE(run(watch_).find("Could not create test file\r\n"), std::string::npos) << to;
    EXPECT_TRUE(fs::is_symlink(name)) << to;
  }
  EXPECT_EQ(test::readFile(other), "kept");
  EXPECT_FALSE(fs::exists(dir_.file("made.txt")));
}

TEST_F(AssistantTest, NotFoundNamesTheRuleToAdd) {
  // Only a.txt is logged, so the test file is never found and the assistant falls back to advising
  // on rules.
  logOpens({watch_ + "/a.txt"});
  std::string report = run(watch_);
  EXPECT_NE(report.find("2 records read\r\nCould not find file in the security log\r\n"),
            std::string::npos)
      << report;
  // While rulesRead is unset, the assistant says the rules are unknown and still proposes a watch
  // rule for the folder.
  EXPECT_NE(report.find("The audit rules of this computer could not be read.\r\n"),
            std::string::npos);
  EXPECT_NE(report.find("-w " + watch_ + " -p wa -k zentorra\r\n"), std::string::npos) << report;
  // The rules are read, but none of them names the folder or any of its parents.
  sources_.rulesRead = true;
  sources_.rulesText = "-D\n-w /etc/passwd -p wa -k identity\n";
  report = run(watch_);
  EXPECT_NE(report.find("No audit rule of this computer covers the folder."), std::string::npos);
  // A dir= rule on the temporary folder, a parent of watch_, covers it, so no new rule is
  // proposed.
  sources_.rulesText = "-a always,exit -F dir=" + dir_.path().string() + " -F perm=wa -k z\n";
  report = run(watch_);
  EXPECT_EQ(report.find("-p wa -k zentorra"), std::string::npos) << report;
}

TEST_F(AssistantTest, ReadsAtMostTenThousandRecords) {
  // The test file is the oldest entry, followed by 5001 newer opens, so a backward scan hits the
  // record limit before reaching it.
  std::vector<std::string> paths = {watch_ + "/" + testFile_};
  for (int i = 0; i < 5001; ++i) paths.push_back(watch_ + "/f" + std::to_string(i));
  logOpens(paths);
  const std::string report = run(watch_);
  // On failure, only the tail of the long report is printed.
  EXPECT_NE(report.find("10001 records read\r\nCould not find file"), std::string::npos)
      << report.substr(report.size() - 400);
}

TEST_F(AssistantTest, RecordOfSixteenKilobytesOrMoreIsRead) {
  logOpens({watch_ + "/" + testFile_});
  // A newer record with an executable path of over 17000 characters must not stop the scan before
  // it reaches the older test-file open.
  AuditSyscall big = testing::openCall(watch_ + "/big", O_RDONLY, false, 90, kNow - 1);
  big.exe = "/opt/" + std::string(17000, 'x');
  testing::appendAuditLog(logs_ + "/audit.log", {big});
  // Starts non-empty, so the empty result proves the run overwrote it.
  std::string result = "x";
  const std::string report = run(watch_, &result);
  EXPECT_NE(report.find("You should leave Path Prefix empty."), std::string::npos)
      << report.substr(0, 2000);
  EXPECT_EQ(result, "");
}

TEST(AuditRulesTest, WatchedPathsAndCover) {
  // Four lines: a comment line that is ignored, a -w rule with a trailing slash, a syscall rule
  // naming its folder with dir=, and a -w rule on a single file.
  const std::vector<std::string> watched = auditRuleWatchedPaths(
      "# comment -w /nothing\n-w /srv/data/ -p wa -k zentorra\n"
      "-a always,exit -F arch=b64 -S openat -F dir=/home/ann -F perm=r\n-w /etc/shadow\n");
  // Trailing slashes are stripped, and the comment's -w yields nothing.
  EXPECT_EQ(watched, (std::vector<std::string>{"/srv/data", "/home/ann", "/etc/shadow"}));
  static const struct {
    const char* folder;
    bool covered;
  } kCases[] = {{"/srv/data", true},   {"/srv/data/in/", true}, {"/srv/database", false},
                {"/home/ann/x", true}, {"/home", false},        {"/", false}};
  for (const auto& c : kCases) {
    EXPECT_EQ(auditRulesCover(watched, c.folder), c.covered) << c.folder;
  }
  // The proposed rule drops the trailing slash and watches writes and attribute changes under a
  // fixed key.
  EXPECT_EQ(auditRuleFor("/srv/in/"), "-w /srv/in -p wa -k zentorra");
}

TEST(AuditValidateTest, DirectoryPageNotesAndWarnings) {
  static const struct {
    int page;
    int entering;
    const char* remoteDir;
    const char* watched;
    int result;
    const char* starts;
  } kCases[] = {
      {0, 1, "", "/data", 1, "As you have configured the Audit plugin for a local directory"},
      {0, 1, "/srv/x/", "/data", 0, ""},
      {0, 0, "", "//FS1/Data/", 2, "The Audit plugin has no Path Prefix configured."},
      {0, 0, "/srv/x/", "//FS1/Data/", 0, ""},
      {0, 0, "", "/tmp", 0, ""},
      {4, 1, "", "/data", 0, ""},
      {4, 0, "", "//FS1/Data/", 0, ""},
  };
  for (const auto& c : kCases) {
    AuditInstance instance("about");
    instance.settings().remoteDir = c.remoteDir;
    CTaskConfig task;
    task.directoryToMonitor() = c.watched;
    // Pre-filled with 'x' so the test can see where validate stopped writing.
    char out[600];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(
        validateAuditConfig(instance, static_cast<ConfigPage>(c.page), &task, c.entering, out),
        c.result)
        << c.page << c.entering << c.remoteDir << c.watched;
    // rfind(x, 0) == 0 checks that out starts with x; an empty expected start always matches.
    EXPECT_EQ(std::string(out).rfind(c.starts, 0), 0u) << out;
    EXPECT_LT(std::strlen(out), kValidateConfigBufferSize);
    // An untouched byte at the buffer-size offset shows nothing was written past
    // kValidateConfigBufferSize. This relies on that size being below the array's 600 bytes.
    EXPECT_EQ(out[kValidateConfigBufferSize], 'x');
  }
}

TEST(AuditValidateTest, NetworkFolders) {
  // An nfs4 mount at /mnt/n on top of the local root.
  const std::vector<os::MountEntry> mounts = os::parseMountInfo(
      "1 0 8:1 / / rw - ext4 /dev/sda1 rw\n2 1 0:5 / /mnt/n rw - nfs4 nas:/e rw\n");
  // A //server/share path counts as network without any mount entry.
  EXPECT_TRUE(isNetworkFolder("//FS1/Data", mounts));
  EXPECT_TRUE(isNetworkFolder("/mnt/n/x", mounts));
  // /mnt/nx shares the text of /mnt/n but not a path component, so it is not below the nfs mount.
  EXPECT_FALSE(isNetworkFolder("/mnt/nx", mounts));
}

TEST(AuditValidateTest, PostConfigureAsksForThePrefixOfAShare) {
  test::TempDir dir;
  const std::string file = dir.file("task.config");
  std::vector<std::string> shown;
  // Records each message text and answers OK, so no box appears during the test.
  ui::setMessageBoxHandlerForTesting(
      [&](const std::string& text, const std::string&, ui::MessageIcon, ui::MessageButtons) {
        shown.push_back(text);
        return ui::MessageResult::Ok;
      });
  static const struct {
    const char* settings;
    size_t shown;
  } kCases[] = {
      {"[Zentorra]\ndirectoryToMonitor=//FS1/Data/\n[mainplugin]\n", 1},
      {"[Zentorra]\ndirectoryToMonitor=//FS1/Data/\n[mainplugin]\nremotedir=/srv/data/\n", 0},
      {"[Zentorra]\ndirectoryToMonitor=/tmp\n[mainplugin]\n", 0},
  };
  // A share without remotedir prompts once for the server's local folder; a share with remotedir,
  // or a local folder, prompts not at all.
  for (const auto& c : kCases) {
    shown.clear();
    test::writeFile(file, c.settings);
    AuditInstance instance("about");
    EXPECT_EQ(postConfigureAudit(instance, file, "mainplugin"), 0);
    ASSERT_EQ(shown.size(), c.shown) << c.settings;
    if (c.shown) {
      EXPECT_EQ(shown[0].rfind("Please enter the local directory on the server", 0), 0u);
    }
  }
  // Restores the default handler so later tests are unaffected.
  ui::setMessageBoxHandlerForTesting({});
}

}  // namespace
}  // namespace zt
