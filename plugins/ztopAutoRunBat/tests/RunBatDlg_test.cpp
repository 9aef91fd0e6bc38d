// Dialog 2000 on a real task file and templates folder, answered by a
// scripted port and a recording desktop; the view offscreen on the shipped
// templates.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <deque>
#include <filesystem>

#include "platform/os/files/Profile.h"
#include "platform/os/processes/Environment.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/htmltext/HtmlTextCtrl.h"
#include "plugins/ztopAutoRunBat/RunBatDlg.h"
#include "plugins/ztopAutoRunBat/RunBatView.h"
#include "tests/support/TestSupport.h"
#include "tests/support/seams/Caches.h"
#include "ztLib/Directories.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

// The variables' values live in a section named after the task's section plus "-values".
constexpr char kSection[] = "mainplugin";
constexpr char kValues[] = "mainplugin-values";

// chooseFile hands out queued answers in order, and an empty queue or an empty answer counts as
// cancel. openFile answers with `opens`, and every call is logged for the checks.
class RecordingDesktop : public BatchDialogDesktop {
 public:
  bool chooseFile(const std::string& title, const std::string& initial, const std::string& pattern,
                  std::string& chosen) override {
    log.push_back("choose " + title + "|" + initial + "|" + pattern);
    if (files.empty()) return false;
    chosen = files.front();
    files.pop_front();
    return !chosen.empty();
  }
  bool openFile(const std::string& path) override {
    log.push_back("open " + path);
    return opens;
  }
  std::deque<std::string> files;
  std::vector<std::string> log;
  bool opens = true;
};

// One variable of each type. The defaults name %ZT_RBDLG_HOME% so the tests can tell stored text,
// which stays unexpanded, from shown text, which is expanded.
constexpr char kTemplate[] =
    ": <<'$$$'\n"
    ";NAME=Sort the new files\n"
    "$SET TARGET=dir;%ZT_RBDLG_HOME%/target;Where the files go\n"
    "$SET REPLACE=bool;Y;Replace files of the same name\n"
    "$SET METHOD=choice;cp:Copy|mv:Move|ln:Link;How the file gets there\n"
    "$SET LOGFILE=file;/tmp/sort.log;The log\n"
    "$SET PATTERNS=exfilet;*.txt;A file with patterns\n"
    "$SET GREETING=text;hello %ZT_RBDLG_HOME%;Said first\n"
    "$$$\n"
    "echo\n";

class RunBatDlgTest : public ::testing::Test {
 protected:
  // The environment variable points at a folder that exists. plugin-child names the template
  // "sort", which the model loads from the templates folder.
  void SetUp() override {
    clearCachesForTesting();
    home_ = dir_.file("home");
    fs::create_directories(home_ + "/target");
    os::setEnvironmentVariable("ZT_RBDLG_HOME", home_);
    test::writeFile(templates_ + "/sort.template", kTemplate);
    test::writeFile(task_, std::string("[") + kSection + "]\r\nplugin-child=sort\r\n");
  }
  void TearDown() override { clearCachesForTesting(); }

  // The model loads "<prefix><plugin-child>.template", so the prefix must end in a slash;
  // RunOptions shows the path built that way in its error message.
  std::unique_ptr<CRunBatDlg> open() {
    return std::make_unique<CRunBatDlg>(DialogSettings(task_, kSection), port_, desktop_,
                                        templates_ + "/");
  }
  std::string stored(const char* name) {
    return os::getProfileString(task_, kValues, name, "<none>");
  }
  std::string option(const char* name) {
    return os::getProfileString(task_, kSection, name, "<none>");
  }

  test::TempDir dir_;
  std::string home_;
  std::string templates_ = dir_.file("templates");
  std::string task_ = dir_.file("task.config");
  test::ScriptedDialogPort port_;
  RecordingDesktop desktop_;
};

// Building the model writes every variable to the values section, with defaults stored unexpanded
// and a held value kept. Each later change is written at once. Only next() writes the run options.
TEST_F(RunBatDlgTest, OpeningWritesEveryValueAndChangesWriteAtOnce) {
  os::writeProfileString(task_, kValues, "LOGFILE", "/var/log/mine.log");
  {
    auto dlg = open();
    EXPECT_TRUE(port_.shown.empty());
    EXPECT_EQ(dlg->caption(), "Sort the new files - Automatically Run .BAT file");
    ASSERT_EQ(dlg->variables().size(), 6u);
    // Defaults are stored as declared; the stored value stays.
    EXPECT_EQ(stored("TARGET"), "%ZT_RBDLG_HOME%/target");
    EXPECT_EQ(stored("REPLACE"), "Y");
    EXPECT_EQ(stored("METHOD"), "cp");
    EXPECT_EQ(stored("LOGFILE"), "/var/log/mine.log");
    EXPECT_EQ(stored("PATTERNS"), "*.txt");
    EXPECT_EQ(dlg->rowTexts(2),
              (std::vector<std::string>{"METHOD", "Choice", "cp", "How the file gets there"}));

    // chooseEntry stores the chosen entry's key, not its text, and the row's value column follows
    // it.
    dlg->select(2);
    dlg->chooseEntry(1);
    EXPECT_EQ(stored("METHOD"), "mv");
    EXPECT_EQ(dlg->rowTexts(2)[2], "mv");
    dlg->select(1);
    dlg->setChecked(false);
    EXPECT_EQ(stored("REPLACE"), "N");
    dlg->select(5);
    dlg->setEditText("hi there");
    EXPECT_EQ(stored("GREETING"), "hi there");
  }
  // Cancel: the options stay unwritten, the values as changed.
  EXPECT_EQ(option("captureoutput"), "<none>");
  EXPECT_EQ(stored("METHOD"), "mv");
  auto again = open();
  EXPECT_EQ(again->variables()[1].value, "N");
}

// Directory and file types show the edit box and Browse, "exfilet" adds the Edit button, booleans
// show only the check box, choices only the combo, and text only the edit box. An empty stored
// value is shown as the expanded default.
TEST_F(RunBatDlgTest, EachTypeShowsItsEditors) {
  os::writeProfileString(task_, kValues, "TARGET", "");
  os::writeProfileString(task_, kValues, "GREETING", "");
  os::writeProfileString(task_, kValues, "METHOD", "ln");
  auto dlg = open();
  static const struct {
    int row;
    const char* shown;  // check, edit, combo, browse, edit button
    const char* editText;
    int comboIndex;
  } kCases[] = {
      {0, "EB", "@home/target", -1},  {1, "C", "", -1},        {2, "O", "", 2},
      {3, "EB", "/tmp/sort.log", -1}, {4, "EBT", "*.txt", -1}, {5, "E", "hello @home", -1},
  };
  for (const auto& c : kCases) {
    dlg->select(c.row);
    const CRunBatDlg::Editors& e = dlg->editors();
    std::string shown;
    if (e.showCheck) shown += "C";
    if (e.showEdit) shown += "E";
    if (e.showCombo) shown += "O";
    if (e.showBrowse) shown += "B";
    if (e.showEditButton) shown += "T";
    EXPECT_EQ(shown, c.shown) << c.row;
    std::string text = c.editText;
    // "@home" at either end stands for the home folder, whose path is known only at run time.
    if (text.starts_with("@home")) text.replace(0, 5, home_);
    if (text.ends_with("@home")) text.replace(text.size() - 5, 5, home_);
    EXPECT_EQ(e.editText, text) << c.row;
    EXPECT_EQ(e.comboIndex, c.comboIndex) << c.row;
    EXPECT_EQ(e.name, dlg->variables()[c.row].name);
  }
  dlg->select(2);
  EXPECT_EQ(dlg->editors().comboTexts, (std::vector<std::string>{"Copy", "Move", "Link"}));
  // Showing the expanded default is no assignment.
  EXPECT_EQ(stored("TARGET"), "");

  // Of these four stored values only "N" clears the check box; an empty value shows the declared
  // default "Y".
  static const struct {
    const char* stored;
    bool checked;
  } kBooleans[] = {{"Y", true}, {"N", false}, {"yes", true}, {"", true}};
  for (const auto& c : kBooleans) {
    os::writeProfileString(task_, kValues, "REPLACE", c.stored);
    auto d = open();
    d->select(1);
    EXPECT_EQ(d->editors().checked, c.checked) << c.stored;
  }
  // An empty stored choice shows the default "cp", which is index 0. A key not among the entries
  // selects nothing, which is -1.
  os::writeProfileString(task_, kValues, "METHOD", "");
  auto empty = open();
  empty->select(2);
  EXPECT_EQ(empty->editors().comboIndex, 0);
  os::writeProfileString(task_, kValues, "METHOD", "zz");
  auto unknown = open();
  unknown->select(2);
  EXPECT_EQ(unknown->editors().comboIndex, -1);
}

// next() checks the variables in order and stops at the first bad one. It shows that one message,
// returns false and writes no option, so "dontwait" stays missing. When next() succeeds, nothing
// is shown and the options are written.
TEST_F(RunBatDlgTest, NextChecksTheValuesInOrder) {
  const std::string patterns = dir_.file("patterns.txt");
  test::writeFile(patterns, "x\n");
  static const struct {
    const char* name;
    const char* value;
    const char* message;
  } kCases[] = {
      {"PATTERNS", "", "The variable PATTERNS has no value set"},
      {"PATTERNS", "*.txt", "The variable PATTERNS has an invalid value"},
      {"TARGET", "@dir/missing", "The variable TARGET has an invalid value"},
      {"TARGET", "", "The variable TARGET has no value set"},
      {"LOGFILE", "", "The variable LOGFILE has no value set"},
      // A file is no folder, but a folder it names exists.
      {"TARGET", "@patterns", ""},
      {"PATTERNS", "@dir", ""},
      // The default as stored, expanded only for the check.
      {"TARGET", "%ZT_RBDLG_HOME%/target", ""},
      {"TARGET", "%ZT_RBDLG_UNSET%/target", "The variable TARGET has an invalid value"},
  };
  for (const auto& c : kCases) {
    // The task file is rewritten for each case so that PATTERNS names an existing file and only
    // the case's own variable can fail.
    test::writeFile(task_, std::string("[") + kSection + "]\r\nplugin-child=sort\r\n[" + kValues +
                               "]\r\nPATTERNS=" + patterns + "\r\n");
    std::string value = c.value;
    if (value.starts_with("@dir")) value.replace(0, 4, dir_.path().string());
    if (value == "@patterns") value = patterns;
    os::writeProfileString(task_, kValues, c.name, value);
    port_.shown.clear();
    auto dlg = open();
    const bool closes = std::string(c.message).empty();
    EXPECT_EQ(dlg->next(), closes) << c.name << "=" << c.value;
    EXPECT_EQ(port_.texts(),
              closes ? std::vector<std::string>{} : std::vector<std::string>{c.message})
        << c.name << "=" << c.value;
    EXPECT_EQ(option("dontwait"), closes ? "0" : "<none>") << c.name << "=" << c.value;
  }
}

// The stored options map onto the list this way: howmanyrun -1, 2, 3, 5, 10 and 25 are indexes 0,
// 1, 2, 4, 5 and 6. Capture and not waiting exclude each other. The wait options are enabled only
// while not waiting.
TEST_F(RunBatDlgTest, RunOptions) {
  test::writeFile(task_, std::string("[") + kSection +
                             "]\r\nplugin-child=none\r\ndontwait=0\r\ncaptureoutput=1\r\n"
                             "howmanyrun=5\r\ndontgiveup=1\r\nshowbatwin=1\r\n");
  auto dlg = open();
  // Nothing to check without a template.
  EXPECT_EQ(port_.texts(),
            std::vector<std::string>{templates_ + "/none.template\nCould not open file"});
  // A template that cannot be opened still gives a model: a message naming the path, an error
  // caption, no variables, and next() can still succeed.
  EXPECT_EQ(dlg->caption(), "OPEN ERROR! - Automatically Run .BAT file");
  EXPECT_TRUE(dlg->variables().empty());
  EXPECT_EQ(dlg->howManyIndex, 4);
  EXPECT_TRUE(dlg->captureEnabled());
  // Capture is on, so the not-waiting box is disabled.
  EXPECT_FALSE(dlg->dontWaitEnabled());
  EXPECT_FALSE(dlg->waitOptionsEnabled());
  dlg->dontWait = true;
  dlg->dontWaitClicked();
  EXPECT_FALSE(dlg->captureOutput);
  EXPECT_FALSE(dlg->captureEnabled());
  EXPECT_TRUE(dlg->waitOptionsEnabled());
  dlg->dontWait = false;
  dlg->dontWaitClicked();
  dlg->captureOutput = true;
  dlg->captureClicked();
  EXPECT_FALSE(dlg->dontWait);
  // Not waiting: the limit and its options are written off whatever they show.
  dlg->howManyIndex = 6;
  dlg->dontGiveUp = dlg->showBatWin = dlg->escapeSpecial = true;
  ASSERT_TRUE(dlg->next());
  // next() rewrites the keys in place in their stored order and appends the missing escapespecial
  // key at the end.
  EXPECT_EQ(test::readFile(task_), std::string("[") + kSection +
                                       "]\r\nplugin-child=none\r\ndontwait=0\r\ncaptureoutput=1\r\n"
                                       "howmanyrun=-1\r\ndontgiveup=0\r\nshowbatwin=0\r\n"
                                       "escapespecial=1\r\n");
  dlg->captureOutput = false;
  dlg->dontWait = true;
  ASSERT_TRUE(dlg->next());
  // Index 6 is stored as 25.
  EXPECT_EQ(option("howmanyrun"), "25");
  EXPECT_EQ(option("dontgiveup"), "1");
  EXPECT_EQ(option("showbatwin"), "1");
  EXPECT_EQ(option("captureoutput"), "0");

  static const struct {
    const char* howMany;
    int index;
  } kHowMany[] = {{"-1", 0}, {"2", 1}, {"10", 5}, {"7", 0}, {"x", 0}};
  for (const auto& c : kHowMany) {
    os::writeProfileString(task_, kSection, "howmanyrun", c.howMany);
    // A stored count that is not in the list, like 7 or "x", falls back to index 0.
    EXPECT_EQ(open()->howManyIndex, c.index) << c.howMany;
  }
  // Both boxes stored on would leave both disabled: not waiting wins.
  os::writeProfileString(task_, kSection, "captureoutput", "1");
  os::writeProfileString(task_, kSection, "dontwait", "1");
  auto both = open();
  EXPECT_FALSE(both->captureOutput);
  EXPECT_TRUE(both->dontWaitEnabled());
}

// Without a ;NAME line the display name is the file's stem, and for this child the caption is that
// name alone. The help page is the child's name with underscores for blanks plus ".html" in the
// templates folder. A "_<lang>" page is preferred over it, and the plugin's own page is the
// fallback.
TEST_F(RunBatDlgTest, CaptionsAndHelpPages) {
  test::writeFile(templates_ + "/use existing bat file.template", "$SET A=text;a;b\n");
  os::writeProfileString(task_, kSection, "plugin-child", "use existing bat file");
  auto existing = open();
  EXPECT_EQ(existing->caption(), "use existing bat file");
  EXPECT_EQ(existing->helpPage(), getPluginsDirectory() + "ztopAutoRunBat.html");
  test::writeFile(templates_ + "/use_existing_bat_file.html", "<html></html>");
  EXPECT_EQ(existing->helpPage(), templates_ + "/use_existing_bat_file.html");
  test::writeFile(templates_ + "/use_existing_bat_file_" + getLanguage() + ".html", "<html/>");
  EXPECT_EQ(existing->helpPage(), templates_ + "/use_existing_bat_file_" + getLanguage() + ".html");
  desktop_.opens = false;
  // When the page does not open, the message's caption is the page's path.
  existing->help();
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_EQ(port_.shown[0].text, "Could not start Help...\nDid you install it?");
  EXPECT_EQ(port_.shown[0].caption, existing->helpPage());
}

// Browse with no row selected beeps and fails. A directory opens the port's folder browser,
// starting at the unexpanded stored value. File types use the desktop's chooser with the
// description as title, the value as starting point, and the pattern: the declared values for
// "exfilet", "*" for "file". A cancelled choice leaves the value as it was.
TEST_F(RunBatDlgTest, BrowseAndEdit) {
  auto dlg = open();
  EXPECT_FALSE(dlg->browse());
  EXPECT_EQ(port_.beeps, 1);
  dlg->select(0);
  port_.folders = {home_};
  ASSERT_TRUE(dlg->browse());
  EXPECT_EQ(port_.browseTitles, std::vector<std::string>{"Select a directory"});
  EXPECT_EQ(port_.browseStarts, std::vector<std::string>{"%ZT_RBDLG_HOME%/target"});
  EXPECT_EQ(stored("TARGET"), home_);
  EXPECT_EQ(dlg->editors().editText, home_);
  dlg->select(4);
  desktop_.files = {"/etc/hosts"};
  ASSERT_TRUE(dlg->browse());
  dlg->select(3);
  desktop_.files = {""};
  EXPECT_FALSE(dlg->browse());
  EXPECT_EQ(desktop_.log, (std::vector<std::string>{"choose A file with patterns|*.txt|*.txt",
                                                    "choose The log|/tmp/sort.log|*"}));
  EXPECT_EQ(stored("PATTERNS"), "/etc/hosts");
  dlg->select(4);
  // The Edit button opens the file the row's stored value names.
  dlg->editFile();
  EXPECT_EQ(desktop_.log.back(), "open /etc/hosts");
}

// The shipped templates in the view: the editors of each type, the options'
// rules, the description and Next.
// Output of the shipped templates goes below the task's own folder, never
// into a folder every account may write into and plant links in.
TEST_F(RunBatDlgTest, TheShippedTemplatesWriteBelowTheTasksOwnFolder) {
  const std::string shipped = (test::stageDir() / "plugins/ztopAutoRunBat/templates/").string();
  const std::string taskFolder = dir_.file("task");
  static const struct {
    const char* child;
    const char* name;
    const char* value;  // below the task's folder
    bool folder;
  } kCases[] = {{"compress", "TARGETDIR", "/compressed", true},
                {"copyto", "TARGETDIR", "/copies", true},
                {"logevents", "LOGFILE", "/events.log", false}};
  // Each case starts with neither the task file nor its folder; the folder is the task file's path
  // without ".config". Building the model stores defaults below that folder and creates a
  // directory default as a folder, but not a file default. After next(), every absolute value must
  // start with the folder.
  for (const auto& c : kCases) {
    fs::remove_all(taskFolder);
    fs::remove(task_);
    os::writeProfileString(task_, kSection, "plugin-child", c.child);
    port_.shown.clear();
    CRunBatDlg model(DialogSettings(task_, kSection), port_, desktop_, shipped);
    EXPECT_EQ(stored(c.name), taskFolder + c.value) << c.child;
    EXPECT_EQ(fs::is_directory(taskFolder + c.value), c.folder) << c.child;
    EXPECT_TRUE(model.next()) << c.child << ": " << (port_.shown.empty() ? "" : port_.texts()[0]);
    for (const auto& [key, value] : os::getProfileSection(task_, kValues)) {
      if (value.rfind('/', 0) == 0) {
        EXPECT_EQ(value.rfind(taskFolder, 0), 0u) << c.child << " " << key << "=" << value;
      }
    }
  }
  // A value the task holds stays, and no default folder is made for it.
  fs::remove_all(taskFolder);
  os::writeProfileString(task_, kSection, "plugin-child", "copyto");
  os::writeProfileString(task_, kValues, "TARGETDIR", home_);
  CRunBatDlg kept(DialogSettings(task_, kSection), port_, desktop_, shipped);
  EXPECT_EQ(stored("TARGETDIR"), home_);
  EXPECT_FALSE(fs::exists(taskFolder + "/copies"));
}

// The controls are found by their dialog IDs: 2000 list, 2006 check box, 2007 edit box, 2008
// combo, 2005 Browse, 2020 Edit, 2010 capture, 2014 not waiting, 2015 count, 2019 description. No
// value control shows until a row is selected.
TEST_F(RunBatDlgTest, ViewOnTheShippedTemplates) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  const std::string shipped = (test::stageDir() / "plugins/ztopAutoRunBat/templates/").string();
  os::writeProfileString(task_, kSection, "plugin-child", "compress");
  CRunBatDlg model(DialogSettings(task_, kSection), port_, desktop_, shipped);
  ASSERT_TRUE(port_.shown.empty()) << port_.texts().front();
  RunBatView view(model);
  EXPECT_EQ(view.windowTitle().toStdString(), model.caption());
  auto* list = ui::findControl<QTableWidget>(view, 2000);
  ASSERT_EQ(list->rowCount(), 3);
  auto visible = [&] {
    std::string out;
    for (int id : {2006, 2007, 2008, 2005, 2020}) {
      if (!ui::findControl<QWidget>(view, id)->isHidden()) out += std::to_string(id) + " ";
    }
    return out;
  };
  EXPECT_EQ(visible(), "");
  std::vector<std::string> shown;
  for (int row = 0; row < list->rowCount(); ++row) {
    list->selectRow(row);
    shown.push_back(list->item(row, 1)->text().toStdString() + ": " + visible());
  }
  EXPECT_EQ(shown,
            (std::vector<std::string>{"Choice: 2008 ", "Directory: 2007 2005 ", "Boolean: 2006 "}));
  list->selectRow(0);
  auto* choice = ui::findControl<QComboBox>(view, 2008);
  choice->setCurrentIndex(2);
  // setCurrentIndex does not emit activated, which the view reacts to, so the test emits it as a
  // user's pick would.
  emit choice->activated(2);
  EXPECT_EQ(list->item(0, 2)->text().toStdString(), "xz");
  EXPECT_EQ(stored("METHOD"), "xz");
  list->selectRow(1);
  auto* edit = ui::findControl<QLineEdit>(view, 2007);
  edit->setText(QString::fromStdString(home_));
  // setText does not emit textEdited either; once it is emitted, the value is stored at once.
  emit edit->textEdited(edit->text());
  EXPECT_EQ(stored("TARGETDIR"), home_);

  auto* capture = ui::findControl<QCheckBox>(view, 2010);
  auto* dontWait = ui::findControl<QCheckBox>(view, 2014);
  EXPECT_TRUE(capture->isChecked());
  EXPECT_FALSE(dontWait->isEnabled());
  EXPECT_FALSE(ui::findControl<QComboBox>(view, 2015)->isEnabled());
  // Capture starts checked, so it is cleared before not waiting can be checked. That then disables
  // capture and enables the count.
  capture->click();
  dontWait->click();
  EXPECT_FALSE(capture->isEnabled());
  EXPECT_TRUE(ui::findControl<QComboBox>(view, 2015)->isEnabled());
  ui::findControl<QComboBox>(view, 2015)->setCurrentIndex(2);

  // The description is laid out as HTML, and its painted layout must hold link areas and rules.
  auto* description = ui::findControl<CHtmlTextCtrl>(view, 2019);
  ASSERT_NE(description, nullptr);
  EXPECT_NE(description->text().find("<b>"), std::string::npos) << description->text();
  list->selectRow(2);
  EXPECT_FALSE(test::renderForReview(view, "AutoRunBat").empty());
  const html::DisplayList painted = description->currentLayout();
  EXPECT_FALSE(painted.linkRects.empty());
  EXPECT_FALSE(painted.rules.empty());

  // OK runs next(). Index 2 of the count is stored as 3, and capture as 0.
  view.okButton()->click();
  EXPECT_EQ(view.result(), QDialog::Accepted);
  EXPECT_EQ(option("dontwait"), "1");
  EXPECT_EQ(option("howmanyrun"), "3");
  EXPECT_EQ(option("captureoutput"), "0");

  // An existing file with the Edit button, which opens the file named.
  os::writeProfileString(task_, kSection, "plugin-child", "runscript");
  os::writeProfileString(task_, kValues, "SCRIPT", "/srv/scripts/convert.sh");
  CRunBatDlg script(DialogSettings(task_, kSection), port_, desktop_, shipped);
  RunBatView scriptView(script);
  auto* scriptList = ui::findControl<QTableWidget>(scriptView, 2000);
  scriptList->selectRow(0);
  auto visibleHere = [&] {
    std::string out;
    for (int id : {2006, 2007, 2008, 2005, 2020}) {
      if (!ui::findControl<QWidget>(scriptView, id)->isHidden()) out += std::to_string(id) + " ";
    }
    return out;
  };
  EXPECT_EQ(visibleHere(), "2007 2005 2020 ");
  ui::findControl<QPushButton>(scriptView, 2020)->click();
  EXPECT_EQ(desktop_.log.back(), "open /srv/scripts/convert.sh");
  scriptList->selectRow(1);
  EXPECT_EQ(visibleHere(), "2007 ");
  EXPECT_EQ(ui::findControl<QLineEdit>(scriptView, 2007)->text().toStdString(), "--");
  EXPECT_FALSE(test::renderForReview(scriptView, "AutoRunBat-runscript").empty());
}

}  // namespace
}  // namespace zt
