// Dialogs 10000 and 10001 as models, answered by a scripted port.
#include <gtest/gtest.h>

#include <filesystem>

#include "plugins/tests/DialogTestSupport.h"
#include "plugins/ztopAuditInfo/AuditCsvDlg.h"
#include "plugins/ztopAuditInfo/AuditDlg.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

class AuditDlgTest : public ::testing::Test {
 protected:
  // A dialog that OK accepts: reports into an existing folder, no mail.
  CAuditDlg filled() {
    CAuditDlg dlg(port_);
    dlg.outputDir = dir_.path().string();
    return dlg;
  }
  test::TempDir dir_;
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
    CAuditDlg dlg(port_);
    dlg.outputDir = std::string(c.outputDir) == "*" ? dir_.path().string() : c.outputDir;
    dlg.sendEmail = c.sendEmail;
    dlg.emailTo = c.emailTo;
    dlg.subject = c.subject;
    dlg.howOften = c.howOften;
    dlg.enableAudit = c.enableAudit;
    dlg.enableCsv = c.enableCsv;
    dlg.csvBaseName = c.csvName;
    dlg.update();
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
    dlg.csvBaseName = c.typed;
    dlg.normaliseCsvName();
    EXPECT_EQ(dlg.csvBaseName, c.name) << c.typed;
  }
}

TEST_F(AuditDlgTest, MappingFilesAndStoredChoices) {
  for (const char* name : {"Linux.mapping", "WinXP.MAPPING", "Win2003.mapping", "notes.txt"}) {
    test::writeFile(dir_.file(name), "");
  }
  CAuditDlg dlg = filled();
  dlg.systems = CAuditDlg::mappingNames(dir_.path().string());
  EXPECT_EQ(dlg.systems, (std::vector<std::string>{"Linux", "Win2003", "WinXP"}));
  dlg.chooseSystem("winxp");
  EXPECT_EQ(dlg.systemName(), "WinXP");
  dlg.chooseSystem("Win");
  EXPECT_EQ(dlg.systemName(), "Win2003");
  dlg.chooseSystem("Solaris");
  EXPECT_EQ(dlg.systemName(), "");
  EXPECT_EQ(CAuditDlg::howOftenIndex(180), 2);
  EXPECT_EQ(CAuditDlg::howOftenIndex(90), -1);
}

TEST_F(AuditDlgTest, OkNotesTheMailServiceOnlyWhenMailing) {
  CAuditDlg dlg = filled();
  EXPECT_TRUE(dlg.accept());
  EXPECT_TRUE(port_.shown.empty());
  dlg.sendEmail = true;
  EXPECT_TRUE(dlg.accept());
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_NE(port_.shown[0].text.find("ztPostMan"), std::string::npos);
}

TEST(AuditCsvDlgTest, ListsFromTheColumns) {
  AuditCsvOptions options;
  options.columns = {"zt_file", "ZT_DATE", "ZT_NOSUCH", "ZT_DATE"};
  options.separator = 7;
  options.appendToName = 4;
  CAuditCsvDlg dlg(options);
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_FILE", "ZT_DATE"}));
  ASSERT_EQ(dlg.available.size(), 26u);
  EXPECT_EQ(dlg.available.front(), "ZT_USER");
  EXPECT_EQ(dlg.selectedIndex, 0);
  EXPECT_EQ(dlg.availableIndex, 0);
  EXPECT_EQ(dlg.separator, 0);
  EXPECT_EQ(dlg.appendToName, 0);
  EXPECT_EQ(auditCsvFields().size(), 28u);
}

TEST(AuditCsvDlgTest, MovesAndTheirEnabling) {
  AuditCsvOptions options;
  options.columns = {"ZT_DATE", "ZT_TIME"};
  CAuditCsvDlg dlg(options);
  dlg.selectAvailable(1);  // ZT_PROGRAM
  EXPECT_NE(dlg.description.find("program name"), std::string::npos);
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
  EXPECT_EQ(dlg.available.back(), "ZT_PROGRAM");
  EXPECT_EQ(dlg.selected, (std::vector<std::string>{"ZT_DATE", "ZT_TIME"}));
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
  const AuditCsvOptions out = dlg.result();
  EXPECT_TRUE(out.columns.empty());
  EXPECT_EQ(out.separator, 2);
  EXPECT_FALSE(out.writeHeader);
}

}  // namespace
}  // namespace zt
