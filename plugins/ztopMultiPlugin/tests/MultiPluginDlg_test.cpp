#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTableWidget>
#include <QTimer>
#include <QTreeView>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/la/Localisation.h"
#include "platform/os/files/Profile.h"
#include "platform/os/processes/Module.h"
#include "platform/ui/DialogView.h"
#include "plugins/dialogframe/tests/DialogTestSupport.h"
#include "plugins/ztopMultiPlugin/MCComboBox.h"
#include "plugins/ztopMultiPlugin/MultiPluginDlg.h"
#include "plugins/ztopMultiPlugin/MultiPluginView.h"
#include "plugins/ztopMultiPlugin/PluginCatalog.h"
#include "tests/support/PluginHarness.h"
#include "tests/support/TestSupport.h"

namespace zt {
namespace {

namespace fs = std::filesystem;

constexpr char kSection[] = "mainplugin";

// The task under the dialog: two subtasks, "a" with a settings section and
// a continuation of it, and "ab", whose name starts like a's.
constexpr char kTask[] =
    "[Zentorra]\r\nplugin=ztopMultiPlugin\r\n"
    "[mainplugin]\r\nhowtorunsubs=2\r\nsubtasks=a#ab#\r\n"
    "[mainplugin#a]\r\ndesc=first\r\nmasks=*.txt\r\nreversed=0\r\nfc=0\r\nfn=1\r\n"
    "dllname=ztopFixture\r\nnumretry=1\r\n"
    "[mainplugin#a#settings]\r\ngreeting=hello\r\n"
    "[mainplugin#a#settings_pwd]\r\npassword=secret\r\n"
    "[mainplugin#ab]\r\ndesc=second\r\nmasks=*\r\nfn=1\r\nfc=1\r\ndllname=ztopFixture\r\n"
    "[mainplugin#ab#settings]\r\ngreeting=ab\r\n";

// Loads with the real loader; the plug-ins' own dialogs are stood in for
// by writing what the test says into the section they are given.
class FakeDialogProbe : public ModulePluginProbe {
 public:
  using ModulePluginProbe::ModulePluginProbe;
  bool configure(const std::string& pluginName, const std::string& configPath,
                 const std::string& section, std::string& error) override {
    configured.push_back(pluginName + " " + section);
    given = configPath;
    // What the file holds for the plug-in while its dialog runs.
    seen = os::getProfileString(configPath, section, "greeting", "<none>");
    taskSeen = test::readFile(file);
    if (!writes.empty()) os::writeProfileString(configPath, section, "greeting", writes);
    if (during) during();
    error = "cannot";
    return pluginName != "ztopBroken";
  }
  std::string file;
  std::string writes;
  std::string seen;
  std::string given;     // the file the dialog was given
  std::string taskSeen;  // the task file meanwhile
  std::function<void()> during;
  std::vector<std::string> configured;
};

class MultiPluginDlgTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(plugins_);
    for (auto [from, name] : {std::pair{"ztFixturePlugin", "ztopFixture"},
                              std::pair{"ztSubTaskFixture", "ztopSubTask"}}) {
      const std::string built = test::pluginPath(from);
      ASSERT_FALSE(built.empty()) << from;
      fs::copy_file(built, plugins_ / (std::string(name) + os::kModuleSuffix));
    }
    test::writeFile(plugins_ / (std::string("ztopBroken") + os::kModuleSuffix), "no module");
    test::writeFile(plugins_ / "ztopFixture.meta", "[descriptions]\nshort=Count the files\n");
    test::writeFile(task_, kTask);
    test::writeFile(cfg_ / "nightly.config",
                    "[Zentorra]\r\nplugin=ztopFixture\r\ndesc=Night copy%NL%%NL%to backup\r\n"
                    "[ZentorraEvents]\r\nevtFileNew=1\r\nevtFileChng=0\r\n"
                    "[mainplugin]\r\ngreeting=night\r\n[mainplugin_luggage]\r\nx=1\r\n");
    test::writeFile(cfg_ / "plain.config", "[Zentorra]\r\nplugin=ztopSubTask\r\n");
    test::writeFile(cfg_ / "broken.config", "[Zentorra]\r\nplugin=ztopBroken\r\n");
    test::writeFile(cfg_ / "outside.config", "[Zentorra]\r\nplugin=../../bin/ztopFixture\r\n");
    probe_.file = task_;
  }

  CMultiPluginDlg model() {
    CMultiPluginDlg dlg(task_, kSection, readSubTasks(task_, kSection), port_, probe_);
    CPluginCatalog catalog(plugins_.string() + "/", "ENU");
    dlg.fillBasedOn(cfg_.string() + "/", catalog);
    return dlg;
  }
  // The row of the "based on" list whose data ends with `end`.
  static int row(CMultiPluginDlg& dlg, const std::string& end) {
    const CMCTable& t = dlg.basedOnRows();
    for (size_t i = 0; i < t.rowCount(); ++i) {
      const std::string& data = t.GetRow(static_cast<int>(i))->data;
      if (data.size() >= end.size() && data.compare(data.size() - end.size(), end.size(), end) == 0)
        return static_cast<int>(i);
    }
    return -1;
  }
  std::vector<std::string> sections() const { return os::getProfileSectionNames(task_); }
  std::map<std::string, os::ProfileEntries> content() const {
    std::map<std::string, os::ProfileEntries> all;
    for (const std::string& name : sections()) all[name] = os::getProfileSection(task_, name);
    return all;
  }
  std::string key(const std::string& section, const std::string& k) const {
    return os::getProfileString(task_, section, k, "<none>");
  }

  test::TempDir dir_;
  fs::path plugins_ = dir_.path() / "plugins";
  fs::path cfg_ = dir_.path() / "cfg";
  std::string task_ = (cfg_ / "multi.config").string();
  test::ScriptedDialogPort port_;
  FakeDialogProbe probe_{plugins_.string() + "/"};
};

// Tasks whose plug-in runs as a subtask, then plug-ins that do; neither the
// runner's own task nor a plug-in without supportsMulti; what cannot be
// loaded is listed and cannot be chosen.
TEST_F(MultiPluginDlgTest, BasedOnListsTasksAndPluginsThatRunAsSubtasks) {
  CMultiPluginDlg dlg = model();
  const CMCTable& t = dlg.basedOnRows();
  std::vector<std::string> shown;
  for (size_t i = 0; i < t.rowCount(); ++i) {
    const CMCRow& r = *t.GetRow(static_cast<int>(i));
    shown.push_back(t.closedText(r).substr(0, t.closedText(r).find(" (")) +
                    (r.enabled ? "" : " [disabled]") +
                    (t.formatFor(r) && t.formatFor(r)->bold ? " [bold]" : ""));
  }
  // The runner's own task is offered only when its plug-in cannot be loaded,
  // as here, and then cannot be chosen.
  const std::string broken = plugins_.string() + "/ztopBroken" + os::kModuleSuffix;
  EXPECT_EQ(shown, (std::vector<std::string>{
                       "broken - [disabled]",
                       "multi - [disabled]",
                       "nightly - Night copy -  - to backup",
                       "outside - [disabled]",
                       "New - " + broken + " [disabled] [bold]",
                       "New - Count the files [bold]",
                   }))
      << ::testing::PrintToString(shown);
  EXPECT_NE(t.closedText(*t.GetRow(row(dlg, "outside.config"))).find("no plug-in file name"),
            std::string::npos);
  // A disabled row cannot be added from.
  dlg.name = "new";
  dlg.basedOn = row(dlg, "broken.config");
  EXPECT_FALSE(dlg.addEnabled());
  dlg.basedOn = row(dlg, std::string("ztopFixture") + os::kModuleSuffix);
  EXPECT_TRUE(dlg.addEnabled());
}

TEST_F(MultiPluginDlgTest, TheNameFilterDeletesAWrongCharacterAndDuplicatesCount) {
  CMultiPluginDlg dlg = model();
  dlg.name = "Zip+1";
  EXPECT_EQ(dlg.filterName(), 3);
  EXPECT_EQ(dlg.name, "Zip1");
  EXPECT_EQ(port_.beeps, 1);
  EXPECT_EQ(dlg.filterName(), -1);
  dlg.name = " a\xC3\xA4x";  // a multi-byte character goes whole
  EXPECT_EQ(dlg.filterName(), 2);
  EXPECT_EQ(dlg.name, " ax");
  dlg.basedOn = row(dlg, std::string("ztopFixture") + os::kModuleSuffix);
  dlg.selected = 0;
  static const struct {
    const char* name;
    bool free;
  } kCases[] = {{"zip", true}, {"A", false}, {" a ", false}, {"AB", false},
                {"a b", true}, {"", false},  {"   ", false}};
  for (const auto& c : kCases) {
    dlg.name = c.name;
    EXPECT_EQ(dlg.addEnabled(), c.free) << c.name;
    EXPECT_EQ(dlg.copyEnabled(), c.free) << c.name;
  }
}

TEST_F(MultiPluginDlgTest, ButtonsFollowTheSelection) {
  CMultiPluginDlg dlg = model();
  static const struct {
    int selected;
    bool up, down, rowActions;
  } kCases[] = {{-1, false, false, false}, {0, false, true, true}, {1, true, false, true}};
  for (const auto& c : kCases) {
    dlg.selected = c.selected;
    EXPECT_EQ(dlg.upEnabled(), c.up) << c.selected;
    EXPECT_EQ(dlg.downEnabled(), c.down) << c.selected;
    EXPECT_EQ(dlg.rowActionsEnabled(), c.rowActions) << c.selected;
    EXPECT_TRUE(dlg.okEnabled());
  }
  EXPECT_EQ(dlg.rowTexts(0), (std::vector<std::string>{"a", "*.txt", "", "X", "", "first"}));
  dlg.selected = 0;
  dlg.moveDown();
  EXPECT_EQ(dlg.selected, 1);
  EXPECT_EQ(dlg.subtasks()[1].name, "a");
  dlg.moveUp();
  EXPECT_EQ(dlg.subtasks()[0].name, "a");
}

// Items 0-2 as stored; any other stored mode runs as mode 1, shows as item
// 1 and is written back unchanged unless another item is chosen.
TEST_F(MultiPluginDlgTest, AnUnusualRunModeShowsAsStopOnFailureAndIsKept) {
  for (int stored : {0, 1, 2, 7, -3}) {
    SubTaskList list = readSubTasks(task_, kSection);
    list.runMode = stored;
    CMultiPluginDlg dlg(task_, kSection, list, port_, probe_);
    EXPECT_EQ(dlg.runModeItem(), stored >= 0 && stored <= 2 ? stored : 1) << stored;
    dlg.chooseRunMode(dlg.runModeItem());
    ASSERT_TRUE(dlg.accept());
    EXPECT_EQ(key(kSection, "howtorunsubs"), std::to_string(stored));
    EXPECT_EQ(readSubTasks(task_, kSection).runMode, stored);
  }
  CMultiPluginDlg dlg = model();
  dlg.chooseRunMode(0);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key(kSection, "howtorunsubs"), "0");
}

TEST_F(MultiPluginDlgTest, AddFromAPluginAndFromATask) {
  CMultiPluginDlg dlg = model();
  dlg.basedOn = row(dlg, std::string("ztopFixture") + os::kModuleSuffix);
  dlg.name = " Zip ";
  ASSERT_TRUE(dlg.add());
  EXPECT_EQ(dlg.name, "");
  EXPECT_EQ(dlg.selected, 2);
  const SubTaskSettings& fromPlugin = dlg.subtasks()[2];
  EXPECT_EQ(fromPlugin.name, "Zip");
  EXPECT_EQ(fromPlugin.pluginName, "ztopFixture");
  EXPECT_TRUE(fromPlugin.onFileNew && fromPlugin.onFileChanged);
  EXPECT_EQ(fromPlugin.masks, "*");
  EXPECT_EQ(fromPlugin.settingsSection, "mainplugin#Zip#settings");

  dlg.basedOn = row(dlg, "nightly.config");
  dlg.name = "night";
  ASSERT_TRUE(dlg.add());
  const SubTaskSettings& fromTask = dlg.subtasks()[3];
  EXPECT_EQ(fromTask.pluginName, "ztopFixture");
  EXPECT_TRUE(fromTask.onFileNew);
  EXPECT_FALSE(fromTask.onFileChanged);
  EXPECT_EQ(fromTask.description, "Night copy to backup");
  // Nothing reaches the file before OK.
  EXPECT_EQ(test::readFile(task_), kTask);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key(kSection, "subtasks"), "a#ab#Zip#night#");
  EXPECT_EQ(key("mainplugin#night#settings", "greeting"), "night");
  EXPECT_EQ(key("mainplugin#night#settings_luggage", "x"), "1");
  EXPECT_EQ(key("mainplugin#Zip", "dllname"), "ztopFixture");
  EXPECT_EQ(readSubTasks(task_, kSection).subtasks.size(), 4u);
}

// Sections that an earlier dialog left under a name (a cancelled Add of
// old) do not come back with a new subtask of that name.
TEST_F(MultiPluginDlgTest, ANewSubtaskStartsWithoutOldSectionsOfItsName) {
  os::writeProfileString(task_, "mainplugin#zip#settings_pwd", "password", "stale");
  os::writeProfileString(task_, "mainplugin#Zip#settings", "greeting", "stale");
  CMultiPluginDlg dlg = model();
  dlg.basedOn = row(dlg, std::string("ztopFixture") + os::kModuleSuffix);
  dlg.name = "zip";
  ASSERT_TRUE(dlg.add());
  probe_.writes = "";
  dlg.configurePlugin();
  EXPECT_EQ(probe_.seen, "<none>");
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key("mainplugin#zip#settings_pwd", "password"), "<none>");
  EXPECT_EQ(key("mainplugin#zip#settings", "greeting"), "<none>");
}

// A copy takes the sections of its original under its own name.
TEST_F(MultiPluginDlgTest, CopyTakesTheSettingsAndSections) {
  CMultiPluginDlg dlg = model();
  dlg.selected = 0;
  dlg.name = "b";
  ASSERT_TRUE(dlg.copy());
  const SubTaskSettings& copy = dlg.subtasks()[2];
  EXPECT_EQ(copy.name, "b");
  EXPECT_EQ(copy.description, "Copy of first");
  EXPECT_EQ(copy.masks, "*.txt");
  EXPECT_EQ(copy.retries, 1);
  EXPECT_EQ(copy.settingsSection, "mainplugin#b#settings");
  EXPECT_EQ(test::readFile(task_), kTask);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key("mainplugin#b#settings", "greeting"), "hello");
  EXPECT_EQ(key("mainplugin#b#settings_pwd", "password"), "secret");
  EXPECT_EQ(key("mainplugin#b", "dllname"), "ztopFixture");
  EXPECT_EQ(key("mainplugin#a#settings", "greeting"), "hello");
}

// Remove takes a's sections and none of ab's; only after OK. No keeps it.
TEST_F(MultiPluginDlgTest, RemoveDeletesTheSubtasksSectionsOnOk) {
  CMultiPluginDlg dlg = model();
  dlg.selected = 0;
  port_.answers = {false, true};
  EXPECT_FALSE(dlg.remove());
  EXPECT_EQ(dlg.subtasks().size(), 2u);
  ASSERT_TRUE(dlg.remove());
  EXPECT_EQ(dlg.selected, 0);
  ASSERT_EQ(dlg.subtasks().size(), 1u);
  EXPECT_EQ(dlg.subtasks()[0].name, "ab");
  EXPECT_EQ(test::readFile(task_), kTask);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(sections(), (std::vector<std::string>{"Zentorra", "mainplugin", "mainplugin#ab",
                                                  "mainplugin#ab#settings"}));
  EXPECT_EQ(key(kSection, "subtasks"), "ab#");
}

// Cancel after Remove, Add and Copy: the file is as it was, and the task
// still loads and runs its subtasks.
TEST_F(MultiPluginDlgTest, CancelAfterRemoveAddAndCopyLeavesTheTaskAsItWas) {
  const std::map<std::string, os::ProfileEntries> before = content();
  for (bool configure : {false, true}) {
    CMultiPluginDlg dlg = model();
    dlg.selected = 0;
    port_.answers = {true};
    ASSERT_TRUE(dlg.remove());
    dlg.selected = 0;
    dlg.name = "c";
    ASSERT_TRUE(dlg.copy());
    dlg.basedOn = row(dlg, "nightly.config");
    dlg.name = "a";  // the removed name again
    ASSERT_TRUE(dlg.add());
    if (configure) {
      // The plug-in's own dialog sees the new a's settings, not the old.
      probe_.writes = "changed";
      dlg.configurePlugin();
      EXPECT_EQ(probe_.seen, "night");
      // The sections are as they were, though perhaps in another order.
      EXPECT_EQ(content(), before);
    } else {
      EXPECT_EQ(test::readFile(task_), kTask);
    }
    // The model goes without accept(): Cancel.
  }

  test::PluginHarness harness(test::pluginPath("ztopMultiPlugin"));
  ASSERT_TRUE(harness.ready());
  fs::create_directories(harness.installation().inst() / "plugins");
  fs::copy_file(
      plugins_ / (std::string("ztopFixture") + os::kModuleSuffix),
      harness.installation().inst() / "plugins" / (std::string("ztopFixture") + os::kModuleSuffix));
  // The stored task, as the file still holds it, loads and runs both subtasks.
  std::string hostSections = kTask;
  const std::string own = "[mainplugin]\r\nhowtorunsubs=2\r\nsubtasks=a#ab#\r\n";
  hostSections.erase(hostSections.find(own), own.size());
  ASSERT_EQ(harness.load({{"howtorunsubs", "2"}, {"subtasks", "a#ab#"}}, hostSections), 0)
      << harness.runNotes();
  EXPECT_EQ(harness.event(kEventFileNew, "/in/", "/in/x.txt"), 0) << harness.eventNotes();
}

// The subtask plug-in's own dialog sees the settings as edited and its
// writes wait for OK like the rest.
TEST_F(MultiPluginDlgTest, ConfigurePluginWorksOnTheEditedSettings) {
  CMultiPluginDlg dlg = model();
  dlg.selected = 0;
  dlg.name = "c";
  ASSERT_TRUE(dlg.copy());
  probe_.writes = "from the dialog";
  dlg.configurePlugin();
  EXPECT_EQ(probe_.configured, (std::vector<std::string>{"ztopFixture mainplugin#c#settings"}));
  EXPECT_EQ(probe_.seen, "hello");
  EXPECT_EQ(test::readFile(task_), kTask);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key("mainplugin#c#settings", "greeting"), "from the dialog");
  EXPECT_EQ(key("mainplugin#c#settings_pwd", "password"), "secret");
  EXPECT_EQ(key("mainplugin#a#settings", "greeting"), "hello");
}

// Another task with a schedule of the old single-window form: listing it
// and making a subtask of it leave its file as it is.
TEST_F(MultiPluginDlgTest, ReadingOtherTasksNeverWritesThem) {
  const fs::path legacy = cfg_ / "legacy.config";
  const std::string text =
      "[Zentorra]\r\nplugin=ztopFixture\r\ndesc=Old schedule\r\n"
      "[ZentorraSchedule]\r\nmethod=1\r\nmethodWeekdayStartHour=8\r\nmethodWeekdayEndHour=17\r\n"
      "[mainplugin]\r\ngreeting=old\r\n";
  test::writeFile(legacy, text);
  {
    CMultiPluginDlg dlg = model();
    dlg.basedOn = row(dlg, "legacy.config");
    ASSERT_GE(dlg.basedOn, 0);
    EXPECT_EQ(dlg.basedOnRows().GetRow(dlg.basedOn)->cellIfAny(1)->displayText(), "Old schedule");
    dlg.name = "old";
    ASSERT_TRUE(dlg.add());
    EXPECT_EQ(dlg.subtasks().back().pluginName, "ztopFixture");
    // Cancel: the model goes without accept().
  }
  EXPECT_EQ(test::readFile(legacy), text);
  EXPECT_EQ(test::readFile(task_), kTask);
}

// The subtask plug-in's dialog is given a private copy of the task file: a
// run killed while that dialog is open leaves the task file as it was, and
// the next opening removes the copy.
TEST_F(MultiPluginDlgTest, AKillDuringASubtasksDialogLeavesTheTaskAsItWas) {
  const std::string scratch = (cfg_ / ".multi.config.subtask").string();
  {
    CMultiPluginDlg dlg = model();
    dlg.selected = 0;
    dlg.name = "c";
    ASSERT_TRUE(dlg.copy());
    probe_.writes = "pending";
    dlg.configurePlugin();
    EXPECT_NE(probe_.given, task_);
    EXPECT_EQ(fs::path(probe_.given).filename(), "multi.config");
    EXPECT_EQ(probe_.taskSeen, kTask);
    EXPECT_FALSE(fs::exists(scratch));
  }
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    CMultiPluginDlg dlg = model();
    dlg.selected = 0;
    dlg.name = "c";
    dlg.copy();
    probe_.writes = "pending";
    probe_.during = [] { raise(SIGKILL); };
    dlg.configurePlugin();
    _exit(0);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(test::readFile(task_), kTask);
  EXPECT_TRUE(fs::exists(scratch));
  EXPECT_EQ(fs::status(scratch).permissions() & fs::perms::all, fs::perms::owner_all);
  CMultiPluginDlg next = model();
  EXPECT_FALSE(fs::exists(scratch));
  EXPECT_EQ(test::readFile(task_), kTask);
}

// Configure Plugin loads the subtask's plug-in from the plug-ins folder and
// runs its own dialog on the subtask's settings section.
TEST_F(MultiPluginDlgTest, ConfigurePluginRunsThePluginsOwnDialog) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  ModulePluginProbe probe(plugins_.string() + "/");
  CMultiPluginDlg dlg(task_, kSection, readSubTasks(task_, kSection), port_, probe);
  dlg.selected = 0;
  QString shown;
  QTimer::singleShot(0, [&shown] {
    QWidget* dialog = QApplication::activeModalWidget();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->objectName(), "IDD_FIXTURE");
    auto* greeting = dialog->findChild<QLineEdit*>("IDC_GREETING");
    ASSERT_NE(greeting, nullptr);
    shown = greeting->text();
    greeting->setText("hi");
    dynamic_cast<QDialog*>(dialog)->accept();
  });
  dlg.configurePlugin();
  EXPECT_EQ(shown, "hello");
  EXPECT_TRUE(port_.shown.empty());
  EXPECT_EQ(test::readFile(task_), kTask);
  ASSERT_TRUE(dlg.accept());
  EXPECT_EQ(key("mainplugin#a#settings", "greeting"), "hi");

  // A plug-in name that leaves the plug-ins folder is not loaded.
  SubTaskList list = readSubTasks(task_, kSection);
  list.subtasks[0].pluginName = "../plugins/ztopFixture";
  CMultiPluginDlg outside(task_, kSection, list, port_, probe);
  outside.selected = 0;
  outside.configurePlugin();
  ASSERT_EQ(port_.shown.size(), 1u);
  EXPECT_NE(port_.shown[0].text.find("no plug-in file name"), std::string::npos);
}

TEST_F(MultiPluginDlgTest, SubTaskSettingsStoreOnOkOnly) {
  SubTaskSettings s = readSubTasks(task_, kSection).subtasks[0];
  CSubTaskSettingsDlg settings(s);
  EXPECT_EQ(settings.retries, "1");
  settings.retries = "12x";
  settings.masks = "*.doc";
  settings.reversed = true;
  settings.onFileChanged = true;
  settings.description = "new";
  settings.store(s);
  EXPECT_EQ(s.retries, 12);
  EXPECT_EQ(s.masks, "*.doc");
  EXPECT_TRUE(s.reversed && s.onFileChanged && s.onFileNew);
  settings.retries = "x";
  settings.store(s);
  EXPECT_EQ(s.retries, 0);
}

// The description takes at most 80 typed characters, the masks 200; longer
// stored ones are shown whole and stay whole when edited on the keyboard.
TEST_F(MultiPluginDlgTest, LongStoredSettingsStayWholeWhenEdited) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  SubTaskSettings s = readSubTasks(task_, kSection).subtasks[0];
  s.description = std::string(119, 'd') + "e";
  s.masks = std::string(250, 'm');
  CSubTaskSettingsDlg model(s);
  SubTaskSettingsView view(model, port_);
  auto* desc = ui::findControl<QLineEdit>(view, 1014);
  auto* masks = ui::findControl<QLineEdit>(view, 1024);
  EXPECT_EQ(desc->text().size(), 120);
  EXPECT_EQ(masks->text().size(), 250);
  for (QLineEdit* edit : {desc, masks}) {
    test::pressKey(edit, Qt::Key_End);
    test::pressKey(edit, Qt::Key_Backspace);
    test::typeKeys(edit, "!?");
  }
  view.okButton()->click();
  model.store(s);
  EXPECT_EQ(s.description, std::string(119, 'd') + "!");
  EXPECT_EQ(s.masks, std::string(249, 'm') + "!");

  SubTaskSettings fresh;
  CSubTaskSettingsDlg freshModel(fresh);
  SubTaskSettingsView freshView(freshModel, port_);
  test::typeKeys(ui::findControl<QLineEdit>(freshView, 1014), std::string(100, 'd'));
  EXPECT_EQ(freshModel.description.size(), 80u);
}

TEST_F(MultiPluginDlgTest, ViewsShowTheModelAndRender) {
  ASSERT_TRUE(ui::ensureApplication()) << "needs QT_QPA_PLATFORM=offscreen";
  // The real plug-ins of the build, with their descriptions, and a task as
  // one would build it.
  const std::string runner = test::pluginPath("ztopMultiPlugin");
  ASSERT_FALSE(runner.empty());
  const std::string stagePlugins = fs::path(runner).parent_path().string() + "/";
  ModulePluginProbe stageProbe(stagePlugins);
  test::writeFile(task_,
                  "[Zentorra]\r\nplugin=ztopMultiPlugin\r\n"
                  "[mainplugin]\r\nhowtorunsubs=1\r\nsubtasks=scans#invoices#notify#\r\n"
                  "[mainplugin#scans]\r\ndesc=Copy the scans to the archive\r\n"
                  "masks=*.pdf;*.tif\r\nfn=1\r\nfc=1\r\ndllname=ztopAutoCopy\r\n"
                  "[mainplugin#invoices]\r\ndesc=Zip the invoices of the day\r\n"
                  "masks=*/invoices/*\r\nfn=1\r\ndllname=ztopAutoZip\r\nnumretry=2\r\n"
                  "[mainplugin#notify]\r\ndesc=Mail the office about each new file\r\n"
                  "masks=*.tmp\r\nreversed=1\r\nfn=1\r\ndllname=ztopAutoEmail\r\n");
  test::writeFile(cfg_ / "nightly.config",
                  "[Zentorra]\r\nplugin=ztopAutoCopy\r\ndesc=Copies the night's scans to the "
                  "archive\r\n");
  test::writeFile(cfg_ / "invoices.config",
                  "[Zentorra]\r\nplugin=ztopAutoZip\r\ndesc=Zips the invoices of the day\r\n");
  for (const char* gone : {"plain.config", "outside.config", "broken.config"}) {
    fs::remove(cfg_ / gone);
  }
  CMultiPluginDlg dlg(task_, kSection, readSubTasks(task_, kSection), port_, stageProbe);
  CPluginCatalog catalog(stagePlugins, "ENU");
  dlg.fillBasedOn(cfg_.string() + "/", catalog);
  bool offered = false;
  for (size_t i = 0; i < dlg.basedOnRows().rowCount(); ++i) {
    const std::string& data = dlg.basedOnRows().GetRow(static_cast<int>(i))->data;
    EXPECT_EQ(data.find("ztopMultiPlugin"), std::string::npos) << data;
    EXPECT_EQ(data.find("ztopAutoHtml"), std::string::npos) << data;
    offered = offered || data.find("ztopAutoCopy") != std::string::npos;
  }
  EXPECT_TRUE(offered);

  MultiPluginView view(dlg, port_);
  EXPECT_EQ(ui::findControl<QComboBox>(view, 1007)->currentIndex(), 1);
  QTableWidget* list = ui::findControl<QTableWidget>(view, 1000);
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->rowCount(), 3);
  EXPECT_EQ(list->item(2, 2)->text(), "X");
  EXPECT_EQ(list->item(1, 4)->text(), "");
  EXPECT_TRUE(list->item(0, 0)->isSelected());
  auto* name = ui::findControl<QLineEdit>(view, 1026);
  auto* add = ui::findControl<QPushButton>(view, 1006);
  name->setFocus();
  name->setText("Scans");
  EXPECT_FALSE(add->isEnabled());
  const int copyRow = row(dlg, std::string("ztopAutoCopy") + os::kModuleSuffix);
  ASSERT_GE(copyRow, 0);
  ui::findControl<QComboBox>(view, 1005)->setCurrentIndex(copyRow);
  EXPECT_EQ(dlg.basedOn, copyRow);
  name->setText("back+up");
  EXPECT_EQ(name->text(), "backup");
  EXPECT_EQ(dlg.name, "backup");
  EXPECT_TRUE(add->isEnabled());
  EXPECT_EQ(view.basedOn()->closedText().toStdString(), "New - " + catalog.shortDescriptions[0]);
  list->selectRow(2);
  EXPECT_EQ(dlg.selected, 2);
  EXPECT_FALSE(ui::findControl<QPushButton>(view, 1002)->isEnabled());
  ui::findControl<QPushButton>(view, 1001)->click();
  EXPECT_EQ(dlg.subtasks()[1].name, "notify");
  EXPECT_EQ(list->item(1, 0)->text(), "notify");
  EXPECT_TRUE(list->item(1, 0)->isSelected());
  EXPECT_FALSE(test::renderForReview(view, "MultiPlugin").empty());

  // The drop-down list as it opens: its size and columns, drawn again on
  // its own, since the popup has no window of its own to grab.
  view.show();
  view.basedOn()->showPopup();
  QApplication::processEvents();
  auto* opened = dynamic_cast<QTreeView*>(view.basedOn()->view());
  ASSERT_NE(opened, nullptr);
  QTreeView popup;
  popup.setHeaderHidden(true);
  popup.setRootIsDecorated(false);
  popup.setModel(view.basedOn()->model());
  for (int c = 0; c < 2; ++c) popup.setColumnWidth(c, opened->columnWidth(c));
  // More rows than the 12 it shows: the opened list scrolls.
  EXPECT_EQ(opened->verticalScrollBar()->isVisible(), opened->model()->rowCount() > 12);
  if (opened->verticalScrollBar()->isVisible()) {
    popup.setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  }
  popup.setWindowTitle(QString::fromUtf8(LaGetStr("Create new SubTask based on")));
  popup.setFixedSize(opened->window()->size());
  view.basedOn()->hidePopup();
  EXPECT_FALSE(test::renderForReview(popup, "MultiPluginBasedOn").empty());

  // Cancel of dialog 1001 leaves the subtask as it was.
  const SubTaskSettings before = dlg.subtasks()[1];
  QTimer::singleShot(0, [] {
    auto* settings = dynamic_cast<ui::DialogView*>(QApplication::activeModalWidget());
    ASSERT_NE(settings, nullptr);
    ui::findControl<QLineEdit>(*settings, 1024)->setText("*.doc");
    ui::findControl<QCheckBox>(*settings, 1028)->click();
    settings->reject();
  });
  ui::findControl<QPushButton>(view, 1009)->click();
  EXPECT_EQ(dlg.subtasks()[1].masks, before.masks);
  EXPECT_EQ(dlg.subtasks()[1].reversed, before.reversed);

  // Add opens dialog 1001 on the new subtask; its OK stores what was typed.
  QTimer::singleShot(0, [] {
    auto* settings = dynamic_cast<ui::DialogView*>(QApplication::activeModalWidget());
    ASSERT_NE(settings, nullptr);
    EXPECT_EQ(ui::findControl<QLineEdit>(*settings, 1013)->text(), "backup");
    ui::findControl<QLineEdit>(*settings, 1014)->setText("Keep a second copy on the NAS");
    ui::findControl<QLineEdit>(*settings, 1024)->setText("*.pdf;*.tif");
    ui::findControl<QLineEdit>(*settings, 1023)->setText("3");
    EXPECT_FALSE(test::renderForReview(*settings, "MultiPluginSubTaskSettings").empty());
    settings->okButton()->click();
  });
  add->click();
  ASSERT_EQ(dlg.subtasks().size(), 4u);
  EXPECT_EQ(dlg.subtasks()[3].masks, "*.pdf;*.tif");
  EXPECT_EQ(dlg.subtasks()[3].retries, 3);
  EXPECT_EQ(dlg.subtasks()[3].pluginName, "ztopAutoCopy");
  EXPECT_EQ(list->item(3, 1)->text(), "*.pdf;*.tif");
  EXPECT_EQ(name->text(), "");
  // Next writes the list.
  view.okButton()->click();
  EXPECT_EQ(key(kSection, "subtasks"), "scans#notify#invoices#backup#");
}

}  // namespace
}  // namespace zt
