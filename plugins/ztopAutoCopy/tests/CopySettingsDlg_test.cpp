// The copy plug-in's dialog models on a real task file, answered by a
// scripted port.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/os/files/Profile.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopAutoCopy/CopySettingsDlg.h"
#include "tests/support/TestSupport.h"
#include "ztSupport/ztSupport.h"

namespace zt {
namespace {

// Drives CCopySettingsDlg and CCopyAdvancedDlg without widgets. Each test builds a model over a
// temporary task file through DialogSettings, sets its settings fields directly, then calls
// validate, updateExample, deleteSourceChanged or accept. It then checks the enabled flags, the
// status and example text, the messages sent to the scripted port, and the keys written to the
// section and to comm data. Values written to the file before a model is built show up in its
// settings, so each case writes first and then builds a new model.
constexpr char kSection[] = "ztopAutoCopy";

// The buffer starts zeroed, so if getCommData writes nothing the result is an empty string.
std::string commData(const char* name) {
  char buf[4096] = {};
  getCommData(name, buf, sizeof buf);
  return buf;
}

class CopySettingsDlgTest : public ::testing::Test {
 protected:
  // A plain file "file" and a directory "folder" let the Validation cases tell a non-directory and
  // a real directory from a missing path.
  void SetUp() override {
    test::writeFile(dir_.file("file"), "x");
    std::filesystem::create_directories(dir_.file("folder"));
  }
  // Each call makes a fresh DialogSettings over the same file and section, so models built inside
  // a loop all read what is on disk at that moment.
  DialogSettings settings() const { return DialogSettings(file_, kSection); }
  std::string value(const char* key) const {
    return os::getProfileString(file_, kSection, key, "<none>");
  }

  test::TempDir dir_;
  std::string file_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
};

TEST_F(CopySettingsDlgTest, DefaultsAndRemoveOptions) {
  os::writeProfileString(file_, kSection, "deletefile", "0");
  os::writeProfileString(file_, kSection, "deletedir", "1");
  os::writeProfileString(file_, kSection, "domove", "1");
  // deletedir and domove are stored as 1, but with deletefile 0 the model reports both false;
  // existing 2 and createDirectories true are defaults, since the file has neither key.
  CCopySettingsDlg dlg(settings(), port_);
  EXPECT_EQ(dlg.settings.existing, 2);
  EXPECT_TRUE(dlg.settings.createDirectories);
  EXPECT_TRUE(dlg.settings.keepExtension);  // differs from the run-time default
  // Read only with "Remove the file" set.
  EXPECT_FALSE(dlg.settings.deleteDirectory);
  EXPECT_FALSE(dlg.settings.move);
  EXPECT_FALSE(dlg.deleteOptionsEnabled());
  EXPECT_FALSE(dlg.nextEnabled());

  // Turning deleteSource on keeps a move already set; turning it off through deleteSourceChanged
  // clears both move and deleteDirectory.
  dlg.settings.deleteSource = true;
  dlg.settings.move = true;
  dlg.deleteSourceChanged();
  EXPECT_TRUE(dlg.settings.move);
  dlg.settings.deleteSource = false;
  dlg.deleteSourceChanged();
  EXPECT_FALSE(dlg.settings.move);
  EXPECT_FALSE(dlg.settings.deleteDirectory);
}

TEST_F(CopySettingsDlgTest, Validation) {
  static const struct {
    bool dynamic;
    std::string text;  // target or template
    bool next;
    const char* status;  // null: dynamic mode leaves the status line alone
  } kCases[] = {
      {false, "folder", true, ""},
      {false, "file", false, "Not a directory!"},
      {false, "missing", false, "Directory does not exist"},
      {false, "missing/deeper", false, "Please enter a target directory"},
      {false, "", false, "Please enter a target directory"},
      {true, "/T/x", true, nullptr},
      {true, "/T", false, nullptr},
      {true, "T/x/y", false, nullptr},
      {true, "C:\\T\\x", false, nullptr},
  };
  // Static texts are joined to the temp directory unless empty; among the dynamic templates only
  // "/T/x" enables Next, while a single part, a relative path and a drive-letter path do not.
  for (const auto& c : kCases) {
    CCopySettingsDlg dlg(settings(), port_);
    dlg.settings.dynamicNaming = c.dynamic;
    if (c.dynamic) {
      dlg.settings.dynamicTemplate = c.text;
    } else {
      dlg.settings.targetDirectory = c.text.empty() ? "" : dir_.file(c.text);
    }
    dlg.validate();
    EXPECT_EQ(dlg.nextEnabled(), c.next) << c.text;
    if (c.status) {
      EXPECT_EQ(dlg.statusText(), c.status) << c.text;
    }
    EXPECT_EQ(dlg.templateEnabled(), c.dynamic) << c.text;
    EXPECT_EQ(dlg.targetEnabled(), !c.dynamic) << c.text;
  }
}

// The example line fills placeholders with fixed sample values (AutoCopy, 721, 12413) and appends
// file.txt when dynamicIsDirectory is set; a trailing slash in the template does not produce a
// doubled one.
TEST_F(CopySettingsDlgTest, Example) {
  static const struct {
    std::string templ;
    bool isDir;
    const char* example;
  } kCases[] = {
      {"/T/{taskname}", false, "Copy file.txt to file /T/AutoCopy"},
      {"/T/{runnumber}", true, "Copy file.txt to file /T/721/file.txt"},
      {"/T/{eventnumber}/", true, "Copy file.txt to file /T/12413/file.txt"},
  };
  for (const auto& c : kCases) {
    CCopySettingsDlg dlg(settings(), port_);
    dlg.settings.dynamicNaming = true;
    dlg.settings.dynamicTemplate = c.templ;
    dlg.settings.dynamicIsDirectory = c.isDir;
    dlg.updateExample();
    EXPECT_EQ(dlg.exampleText(), c.example) << c.templ;
    EXPECT_TRUE(dlg.nextEnabled()) << c.templ;
  }
}

TEST_F(CopySettingsDlgTest, NextRefusesAndStays) {
  static const struct {
    bool dynamic;
    std::string text;
    const char* message;
  } kCases[] = {
      {false, "missing", "Please enter a valid target directory"},
      {true, "/x", "Please enter a valid target directory"},
      {true, "/T/x/ ", "Please do not end the dynamic name with a slash (/)"},
  };
  // A refused accept returns false, sends exactly one message and writes no key; a fresh port per
  // case keeps each case's messages apart, and "/T/x/ " shows that the slash check looks past
  // trailing spaces.
  for (const auto& c : kCases) {
    test::ScriptedDialogPort port;
    CCopySettingsDlg dlg(settings(), port);
    dlg.settings.dynamicNaming = c.dynamic;
    (c.dynamic ? dlg.settings.dynamicTemplate : dlg.settings.targetDirectory) =
        c.dynamic ? c.text : dir_.file(c.text);
    EXPECT_FALSE(dlg.accept()) << c.text;
    EXPECT_EQ(port.texts(), std::vector<std::string>{c.message}) << c.text;
    EXPECT_EQ(value("targetdirectory"), "<none>") << c.text;
  }
}

TEST_F(CopySettingsDlgTest, NextMakesARelativeTargetAbsoluteFirst) {
  const auto saved = std::filesystem::current_path();
  std::filesystem::current_path(dir_.path());
  CCopySettingsDlg dlg(settings(), port_);
  dlg.settings.targetDirectory = "folder";
  // The first accept only makes "folder" absolute under the current directory and refuses with one
  // message, so the user sees the changed path; the second accept succeeds and writes it.
  EXPECT_FALSE(dlg.accept());
  EXPECT_EQ(dlg.settings.targetDirectory, dir_.file("folder"));
  EXPECT_EQ(port_.texts().size(), 1u);
  EXPECT_TRUE(dlg.accept());
  // The working directory is process-wide, so it is restored before any later test runs.
  std::filesystem::current_path(saved);
  EXPECT_EQ(value("targetdirectory"), dir_.file("folder"));
}

TEST_F(CopySettingsDlgTest, NextWritesTheSectionAndCommData) {
  static const struct {
    bool dynamic;
    bool createdir;
    const char* sub;  // DO_NOT_MONITOR_SUB, "<unset>" in dynamic mode
  } kCases[] = {{false, true, "1"}, {false, false, "0"}, {true, true, "<unset>"}};
  for (const auto& c : kCases) {
    // Both values are reset every round so a value left by an earlier static case cannot pass the
    // dynamic case.
    setCommData("DO_NOT_MONITOR", "<unset>");
    setCommData("DO_NOT_MONITOR_SUB", "<unset>");
    CCopySettingsDlg dlg(settings(), port_);
    dlg.settings.dynamicNaming = c.dynamic;
    dlg.settings.dynamicTemplate = "/T/{taskname}  ";
    dlg.settings.targetDirectory = dir_.file("folder");
    dlg.settings.createDirectories = c.createdir;
    dlg.settings.existing = 4;
    dlg.settings.deleteSource = true;
    dlg.settings.move = true;
    ASSERT_TRUE(dlg.accept()) << c.dynamic;
    // In static mode accept sets DO_NOT_MONITOR to the target, DO_NOT_MONITOR_SUB to createdir as
    // 1 or 0, and a message; in dynamic mode the two stay at "<unset>".
    EXPECT_EQ(commData("DO_NOT_MONITOR"), c.dynamic ? "<unset>" : dir_.file("folder"));
    EXPECT_EQ(commData("DO_NOT_MONITOR_SUB"), c.sub);
    if (!c.dynamic) {
      EXPECT_EQ(commData("DO_NOT_MONITOR_MSG"),
                "You can not monitor the directory that is the target of \"Automatically Copy "
                "Files\"");
    }
    EXPECT_EQ(value("usedynamicname"), c.dynamic ? "1" : "0");
    // The file trims what it reads.
    EXPECT_EQ(value("dynamictemplate"), "/T/{taskname}");
    EXPECT_EQ(value("createdir"), c.createdir ? "1" : "0");
    EXPECT_EQ(value("existing"), "4");
    EXPECT_EQ(value("deletefile"), "1");
    EXPECT_EQ(value("domove"), "1");
    // deletedir, keepextension and dynamicisdir are never set in this test, so these are the
    // model's defaults written out.
    EXPECT_EQ(value("deletedir"), "0");
    EXPECT_EQ(value("keepextension"), "1");
    EXPECT_EQ(value("dynamicisdir"), "0");
  }
}

// A stored task confirmed with Next is written back byte for byte, the
// Advanced dialog's keys included.
TEST_F(CopySettingsDlgTest, NextWritesAStoredTaskBackAsItWas) {
  // CRLF endings and the stored key order must survive the rewrite for the exact comparison below
  // to hold.
  const std::string task = "[ztopAutoCopy]\r\ntargetdirectory=" + dir_.file("folder") +
                           "\r\nexisting=3\r\ncreatedir=0\r\ndeletefile=1\r\ndeletedir=1\r\n"
                           "keepextension=0\r\ndomove=1\r\nusedynamicname=0\r\ndynamicisdir=1\r\n"
                           "dynamictemplate=/T/{filename}\r\nslowcopy=1\r\nparanoia=1\r\n";
  test::writeFile(file_, task);
  CCopySettingsDlg dlg(settings(), port_);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(test::readFile(file_), task);
}

TEST_F(CopySettingsDlgTest, AdvancedWritesAtOnce) {
  // The second argument says whether the task moves; when true, paranoia is disabled. accept
  // writes slowcopy and paranoia at once, paranoia as 0 when unchecked, and a new model then reads
  // slowcopy back.
  CCopyAdvancedDlg moving(settings(), true);
  EXPECT_FALSE(moving.paranoiaEnabled());
  CCopyAdvancedDlg dlg(settings(), false);
  EXPECT_TRUE(dlg.paranoiaEnabled());
  EXPECT_FALSE(dlg.slowCopy);
  dlg.slowCopy = true;
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(value("slowcopy"), "1");
  EXPECT_EQ(value("paranoia"), "0");
  EXPECT_TRUE(CCopyAdvancedDlg(settings(), false).slowCopy);
}

}  // namespace
}  // namespace zt
