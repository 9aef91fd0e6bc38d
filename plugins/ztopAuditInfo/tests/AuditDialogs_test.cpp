// Dialogs 10000 and 10001 as models, answered by a scripted port.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/files/Profile.h"
#include "platform/ui/Ui.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"
#include "plugins/ztopAuditInfo/AuditDlg.h"
#include "plugins/ztopAuditInfo/AuditOutput.h"
#include "plugins/ztopAuditInfo/AuditViews.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

// Each test has a temporary folder, the path of a task file inside it, and a scripted port that
// records messages, folder answers and help pages.
class AuditDlgTest : public ::testing::Test {
 protected:
  // The dialog reads and writes the "mainplugin" section of the task file.
  SettingsSection section() const { return SettingsSection(file_, "mainplugin"); }
  // A dialog that OK accepts: reports into an existing folder, no mail.
  CAuditDlg filled(std::vector<std::string> systems = {}) {
    // Written before construction, so the dialog loads an output folder that exists.
    os::writeProfileString(file_, "mainplugin", "outputdir", dir_.path().string());
    return CAuditDlg(section(), port_, std::move(systems));
  }
  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(AuditDlgTest, StatusLineAndOk) {
  static const struct {
    const char* what;
    const char* outputDir;  // "*": the test's folder
    bool sendEmail;
    const char* emailTo;
    const char* subject;
    int howOften;
    bool enableAudit;
    bool enableCsv;
    const char* csvName;
    const char* status;
    bool ok;
  } kCases[] = {
      {"no folder", "", false, "", "", -1, true, false, "",
       "No valid directory entered for audit files", false},
      {"missing folder", "/no/such/folder", true, "a@b.c", "s", 0, true, false, "",
       "No valid directory entered for audit files", false},
      {"reports only", "*", false, "", "", -1, true, false, "", "", true},
      {"mail without address", "*", true, "", "s", 0, true, false, "", "Enter email address",
       false},
      {"invalid address", "*", true, "ann", "s", 0, true, false, "", "Not a valid email address",
       false},
      {"address", "*", true, "ann@example.org", "s", 0, true, false, "", "", true},
      {"list taken as it is", "*", true, "ann;bob", "s", 0, true, false, "", "", true},
      {"no subject", "*", true, "ann@example.org", "", 1, true, false, "", "Enter message subject",
       false},
      {"no schedule", "*", true, "ann@example.org", "", -1, true, false, "",
       "Select when to send messages", false},
      {"csv without name", "*", false, "", "", -1, true, true, "  ",
       "Please enter a name for the CSV file", false},
      {"neither output", "*", false, "", "", -1, false, false, "",
       "You must select Write Audit Reports and/or Create CSV option", false},
      {"csv only", "*", false, "", "", -1, false, true, "a.csv", "", true},
  };
  for (const auto& c : kCases) {
    // A fresh dialog for each case; update() recomputes the status line and OK from the fields.
    CAuditDlg dlg(section(), port_, {});
    // "*" selects the temporary folder, which exists.
    dlg.settings.outputDir = std::string(c.outputDir) == "*" ? dir_.path().string() : c.outputDir;
    dlg.settings.sendEmail = c.sendEmail;
    dlg.settings.emailTo = c.emailTo;
    dlg.settings.subject = c.subject;
    dlg.howOften = c.howOften;
    dlg.settings.enableAudit = c.enableAudit;
    dlg.settings.enableCsv = c.enableCsv;
    dlg.settings.csvBaseName = c.csvName;
    dlg.update();
    // The status shows the first check that fails. In "no schedule" both the subject and the
    // schedule are missing, and the schedule is reported, so the schedule is checked first.
    EXPECT_EQ(dlg.status(), c.status) << c.what;
    EXPECT_EQ(dlg.okEnabled(), c.ok) << c.what;
  }
}

TEST_F(AuditDlgTest, CsvNameIsNormalised) {
  static const struct {
    const char* typed;
    const char* name;
  } kCases[] = {{"", "FileEvents.csv"},
                {"   ", "FileEvents.csv"},
                {"audit", "audit.csv"},
                {"  audit", "audit.csv"},
                {"audit.txt", "audit.txt"}};
  for (const auto& c : kCases) {
    CAuditDlg dlg = filled();
    dlg.settings.csvBaseName = c.typed;
    // Blank becomes the default name, leading spaces are trimmed, ".csv" is added when there is no
    // extension, and any other extension is kept.
    dlg.normaliseCsvName();
    EXPECT_EQ(dlg.settings.csvBaseName, c.name) << c.typed;
  }
}

TEST_F(AuditDlgTest, MappingFilesAndStoredChoices) {
  // Only files ending in .mapping, in any letter case, count. They are listed without the
  // extension and sorted; notes.txt is ignored.
  for (const char* name : {"Linux.mapping", "WinXP.MAPPING", "Win2003.mapping", "notes.txt"}) {
    test::writeFile(dir_.file(name), "");
  }
  CAuditDlg dlg = filled();
  dlg.systems = CAuditDlg::mappingNames(dir_.path().string());
  // Win2003 sorts before WinXP because '2' comes before 'X'.
  EXPECT_EQ(dlg.systems, (std::vector<std::string>{"Linux", "Win2003", "WinXP"}));
  // The match ignores case; "Win" picks Win2003, the first sorted name starting with it, and an
  // unknown name selects nothing.
  dlg.chooseSystem("winxp");
  EXPECT_EQ(dlg.systemName(), "WinXP");
  dlg.chooseSystem("Win");
  EXPECT_EQ(dlg.systemName(), "Win2003");
  dlg.chooseSystem("Solaris");
  EXPECT_EQ(dlg.systemName(), "");
  // Maps minutes to a schedule index: 180 gives 2, 60 gives 1 and 1440 gives 4, while the unlisted
  // 90 gives -1.
  EXPECT_EQ(CAuditDlg::howOftenIndex(180), 2);
  EXPECT_EQ(CAuditDlg::howOftenIndex(90), -1);
}

TEST_F(AuditDlgTest, OkNotesTheMailServiceOnlyWhenMailing) {
  CAuditDlg dlg = filled();
  // Without mail, accept shows nothing; with mail, it shows one note naming the mail service.
  EXPECT_TRUE(dlg.accept());
  EXPECT_TRUE(port_.shown.empty());
  dlg.settings.sendEmail = true;
  EXPECT_TRUE(dlg.accept());
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_NE(port_.shown[0].text.find("ztPostMan"), std::string::npos);
}

TEST(AuditCsvDlgTest, ListsFromTheColumns) {
  AuditCsvOptions options;
  // Lower-case names are recognised and upper-cased, unknown names dropped, and the duplicate
  // ZT_DATE kept once.
  options.columns = {"zt_file", "ZT_DATE", "ZT_NOSUCH", "ZT_DATE"};
  options.separator = 7;
  options.appendToName = 4;
  CAuditCsvDlg dlg(options);
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_FILE", "ZT_DATE"}));
  // 28 fields minus the 2 selected leaves 26 available, starting with ZT_USER.
  ASSERT_EQ(dlg.available.size(), 26u);
  EXPECT_EQ(dlg.available.front(), "ZT_USER");
  EXPECT_EQ(dlg.selectedIndex, 0);
  EXPECT_EQ(dlg.availableIndex, 0);
  // The dialog shows 0 for a separator of 7 and an append mode of 4.
  EXPECT_EQ(dlg.separator, 0);
  EXPECT_EQ(dlg.appendToName, 0);
  EXPECT_EQ(auditCsvFields().size(), 28u);
}

TEST(AuditCsvDlgTest, MovesAndTheirEnabling) {
  AuditCsvOptions options;
  options.columns = {"ZT_DATE", "ZT_TIME"};
  CAuditCsvDlg dlg(options);
  // Index 1 is ZT_PROGRAM because ZT_DATE and ZT_TIME are not listed as available.
  dlg.selectAvailable(1);  // ZT_PROGRAM
  EXPECT_NE(dlg.description.find("program name"), std::string::npos);
  // add appends the field to the end of the selection and selects it, so Down is disabled and Up
  // is enabled.
  dlg.add();
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_DATE", "ZT_TIME", "ZT_PROGRAM"}));
  EXPECT_EQ(dlg.selectedIndex, 2);
  EXPECT_FALSE(dlg.downEnabled());
  EXPECT_TRUE(dlg.upEnabled());
  dlg.up();
  dlg.up();
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_PROGRAM", "ZT_DATE", "ZT_TIME"}));
  EXPECT_FALSE(dlg.upEnabled());
  dlg.down();
  EXPECT_EQ(dlg.selected[1], "ZT_PROGRAM");
  dlg.remove();
  // Removing a field returns it to the end of the available list.
  EXPECT_EQ(dlg.available.back(), "ZT_PROGRAM");
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_DATE", "ZT_TIME"}));
  // addAll empties the available list; with a list empty, its move buttons are disabled.
  dlg.addAll();
  EXPECT_TRUE(dlg.available.empty());
  EXPECT_FALSE(dlg.addEnabled());
  EXPECT_FALSE(dlg.addAllEnabled());
  EXPECT_EQ(dlg.selected.size(), 28u);
  dlg.removeAll();
  EXPECT_TRUE(dlg.selected.empty());
  EXPECT_FALSE(dlg.removeEnabled());
  EXPECT_FALSE(dlg.removeAllEnabled());
  EXPECT_FALSE(dlg.upEnabled());
  EXPECT_FALSE(dlg.downEnabled());
  dlg.writeHeader = false;
  dlg.separator = 2;
  // result() builds options from the current lists and flags.
  const AuditCsvOptions out = dlg.result();
  EXPECT_TRUE(out.columns.empty());
  EXPECT_EQ(out.separator, 2);
  EXPECT_FALSE(out.writeHeader);
}

TEST_F(AuditDlgTest, StoreKeepsTheMailTrioWhenMailIsOff) {
  static const char* const kStored[][2] = {{"emailto", "old@example.org"},
                                           {"subject", "Old"},
                                           {"howoften", "1440"},
                                           {"opersys", "WinXP"},
                                           {"cleanOldAudit", "1"}};
  for (const auto& kv : kStored) os::writeProfileString(file_, "mainplugin", kv[0], kv[1]);
  // The stored interval of 1440 minutes shows as schedule index 4.
  CAuditDlg dlg = filled({"Linux", "WinXP"});
  EXPECT_EQ(dlg.systemName(), "WinXP");
  EXPECT_EQ(dlg.howOften, 4);
  EXPECT_TRUE(dlg.settings.cleanOldAudit);
  dlg.settings.emailTo = "new@example.org";
  dlg.howOften = 1;
  dlg.settings.enableAudit = false;  // cleaning shown ticked, stored off
  // -1 means no system chosen, and the stored opersys is kept.
  dlg.system = -1;
  dlg.settings.remoteDir = "/srv/data/";
  ASSERT_TRUE(dlg.accept());
  AuditSettings s = readAuditSettings(file_, "mainplugin");
  // With mail off, the stored address and interval stay as they were, ignoring the edits.
  EXPECT_EQ(s.emailTo, "old@example.org");
  EXPECT_EQ(s.howOften, 1440);
  // Cleaning is stored off because audit reports are disabled.
  EXPECT_FALSE(s.cleanOldAudit);
  EXPECT_EQ(s.operatingSystem, "WinXP");
  EXPECT_EQ(s.remoteDir, "/srv/data/");
  dlg.settings.sendEmail = true;
  ASSERT_TRUE(dlg.accept());
  s = readAuditSettings(file_, "mainplugin");
  EXPECT_EQ(s.emailTo, "new@example.org");
  // Once mail is on, index 1 is stored as 60 minutes.
  EXPECT_EQ(s.howOften, 60);
}

// A task file that cannot be written keeps the dialog open with the
// system's error text.
TEST_F(AuditDlgTest, OkShowsAFailedWriteAndStaysOpen) {
  // A directory at the task file's path makes writing the file fail.
  std::filesystem::create_directory(file_);
  CAuditDlg dlg(section(), port_, {});
  dlg.settings.outputDir = dir_.path().string();
  EXPECT_FALSE(dlg.accept());
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(port_.shown[0].icon, ui::MessageIcon::Error);
}

// A stored task confirmed with OK is written back byte for byte, the keys
// the dialog does not show included.
TEST_F(AuditDlgTest, OkWritesAStoredTaskBackAsItWas) {
  // CRLF line ends, key order and keys the dialog never shows (auditlogdir, outputForEveryone)
  // must all come back exactly as written.
  const std::string task =
      "[mainplugin]\r\nhowoften=180\r\nemailto=audit@example.org;ops@example.org\r\n"
      "outputdir=" +
      dir_.path().string() +
      "\r\nsendemail=1\r\nsubject=Who did it\r\nopersys=WinXP\r\nremotedir=/srv/data/\r\n"
      "enableAudit=1\r\ncleanOldAudit=1\r\nenableCSV=1\r\ncsvAppendToName=2\r\n"
      "csvSeparator=0\r\ncsvWriteHeader=0\r\ncsvBaseName=events.csv\r\n"
      "auditlogdir=/srv/audit\r\noutputForEveryone=0\r\n"
      "[mainplugin_csv]\r\nf0=ZT_USER\r\nf1=ZT_FILE\r\n";
  test::writeFile(file_, task);
  CAuditDlg dlg(section(), port_, {"Linux", "WinXP"});
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(AuditDlgTest, WrittenSettingsReadBack) {
  const std::string& file = file_;
  // A stale column key that must be gone after writing with CSV off.
  os::writeProfileString(file, "mainplugin_csv", "f5", "ZT_STALE");
  AuditSettings s;
  s.outputDir = "/out";
  // Stored trimmed and with a trailing slash added.
  s.remoteDir = "  /srv/data  ";
  s.enableAudit = false;
  s.cleanOldAudit = true;
  s.csvColumns = {"ZT_USER", "ZT_FILE"};
  s.csvBaseName = "a.csv";
  ASSERT_TRUE(writeAuditSettings(file, "mainplugin", s));
  // Without CSV its section and keys are not written.
  EXPECT_TRUE(os::getProfileKeys(file, "mainplugin_csv").empty());
  EXPECT_EQ(os::getProfileString(file, "mainplugin", "csvBaseName", "<none>"), "<none>");
  EXPECT_EQ(os::getProfileString(file, "mainplugin", "cleanOldAudit", ""), "0");
  EXPECT_EQ(os::getProfileString(file, "mainplugin", "remotedir", ""), "/srv/data/");
  s.enableCsv = true;
  ASSERT_TRUE(writeAuditSettings(file, "mainplugin", s));
  const AuditSettings back = readAuditSettings(file, "mainplugin");
  EXPECT_EQ(back.csvColumns, s.csvColumns);
  EXPECT_EQ(back.csvBaseName, "a.csv");
  EXPECT_TRUE(back.enableCsv);
  EXPECT_FALSE(back.enableAudit);
  EXPECT_EQ(back.outputDir, "/out");
}

TEST_F(AuditDlgTest, ViewsFollowTheirModelsAndRender) {
  // Needs a Qt application; the offscreen platform allows running without a display.
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  AuditSettings s;
  s.outputDir = dir_.path().string();
  s.remoteDir = "/srv/shares/data/";
  s.sendEmail = true;
  s.emailTo = "audit@example.org;ops@example.org";
  s.howOften = 180;
  ASSERT_TRUE(writeAuditSettings(section(), s));
  CAuditDlg model(section(), port_, {"Linux", "WinXP"});
  bool assistantAsked = false;
  AuditView view(
      model, port_,
      [&](const std::string& system) {
        assistantAsked = system == "Linux";
        return AssistantSources();
      },
      "/mnt/data/");
  EXPECT_TRUE(view.okButton()->isEnabled());
  // The CSV name edit 10011 stays disabled until checkbox 10024 is ticked, which also fills in the
  // default name.
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 10011)->isEnabled());
  ui::findControl<QCheckBox>(view, 10024)->click();
  EXPECT_EQ(ui::findControl<QLineEdit>(view, 10011)->text().toStdString(), "FileEvents.csv");
  EXPECT_TRUE(ui::findControl<QLineEdit>(view, 10011)->isEnabled());
  EXPECT_FALSE(test::renderForReview(view, "ztopAuditInfo_10000").empty());
  // Typing into 10002 updates the model: OK disables and label 10008 shows the status.
  ui::findControl<QLineEdit>(view, 10002)->setText("/no/such/folder");
  EXPECT_FALSE(view.okButton()->isEnabled());
  EXPECT_EQ(ui::findControl<QLabel>(view, 10008)->text().toStdString(),
            "No valid directory entered for audit files");
  // Clicking 10004 turns mail off, which disables 10005.
  ui::findControl<QCheckBox>(view, 10004)->click();
  EXPECT_FALSE(ui::findControl<QLineEdit>(view, 10005)->isEnabled());
  view.helpButton()->click();
  EXPECT_EQ(port_.helpPages, std::vector<std::string>{"ztopAuditInfo.html"});
  (void)assistantAsked;

  AuditCsvOptions options;
  options.columns = {"ZT_DATE", "ZT_TIME", "ZT_REASON", "ZT_USER", "ZT_FILE"};
  CAuditCsvDlg csv(options);
  AuditCsvView csvView(csv, port_);
  // 10011 lists the available fields and 10012 the selected ones.
  auto* available = ui::findControl<QListWidget>(csvView, 10011);
  auto* selected = ui::findControl<QListWidget>(csvView, 10012);
  EXPECT_EQ(selected->count(), 5);
  // Row 0 is ZT_PROGRAM because the five selected fields are not listed as available.
  available->setCurrentRow(0);  // ZT_PROGRAM
  // 10013 adds the field as the last, current item, so 10018 is disabled, and 10017 then moves it
  // one place up, to index 4.
  ui::findControl<QPushButton>(csvView, 10013)->click();
  EXPECT_EQ(selected->count(), 6);
  EXPECT_EQ(selected->currentItem()->text().toStdString(), "ZT_PROGRAM");
  EXPECT_FALSE(ui::findControl<QPushButton>(csvView, 10018)->isEnabled());
  ui::findControl<QPushButton>(csvView, 10017)->click();
  EXPECT_EQ(csv.selected[4], "ZT_PROGRAM");
  EXPECT_NE(ui::findControl<QLabel>(csvView, 10008)->text().toStdString().find("program name"),
            std::string::npos);
  EXPECT_FALSE(test::renderForReview(csvView, "ztopAuditInfo_10001").empty());

  AssistantSources sources;
  CAuditAssistantDlg assistant("//FS1/Data/", "", sources, port_);
  // The report is filled in directly, with no test run, to give the view something to show.
  assistant.report =
      "Create test file //FS1/Data/ZENTORRA.TEST_64090703\r\n"
      "Delete test file //FS1/Data/ZENTORRA.TEST_64090703\r\n"
      "Scanning security log on computer FS1\r\nmonitoredPathRoot=//FS1/Data/\r\n"
      "monitoredPathPath=\r\nfileToFind=ZENTORRA.TEST_64090703\r\n"
      "Found File /srv/shares/data/ZENTORRA.TEST_64090703\r\n"
      "Found ZENTORRA.TEST file in the security log: /srv/shares/data/ZENTORRA.TEST_64090703\r\n"
      "Path Prefix to use: /srv/shares/data/\r\n";
  AuditAssistantView assistantView(assistant, port_);
  // 10029 is enabled while edit 10026 holds a folder, disabled once it is emptied, and then
  // refilled.
  EXPECT_TRUE(ui::findControl<QPushButton>(assistantView, 10029)->isEnabled());
  ui::findControl<QLineEdit>(assistantView, 10026)->setText("");
  EXPECT_FALSE(ui::findControl<QPushButton>(assistantView, 10029)->isEnabled());
  ui::findControl<QLineEdit>(assistantView, 10026)->setText("//FS1/Data/");
  EXPECT_FALSE(test::renderForReview(assistantView, "ztopAuditInfo_10002").empty());
}

}  // namespace
}  // namespace zt
